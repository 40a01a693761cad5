#include "water/nlimit.h"

#include "textio/stop.h"

namespace talvern {

void nlimit(const Column& c, FlowSegs& fs) {
  for (auto& lim : fs.nlim) lim = {0, 0, 0};
  fs.nseg = 0;
  if (c.n <= c.nsoil) return;  // no snow

  bool inside = false;
  for (int i = c.n; i >= c.nsoil + 1; --i) {
    const bool wet = c.sso(i) > 0.0;
    if (!inside && wet) {
      ++fs.nseg;
      if (fs.nseg > nsegmax)
        stop("**execution halted in nlimit. dimensions on bounds exceeded 15 and must be "
             "increased.**");
      fs.nlim[fs.nseg][1] = i;
      if (i == c.nsoil + 1) fs.nlim[fs.nseg][2] = i;
      inside = true;
    } else if (inside && !wet) {
      fs.nlim[fs.nseg][2] = i + 1;  // the stretch ends at the node above
      inside = false;
    } else if (inside && i == c.nsoil + 1) {
      fs.nlim[fs.nseg][2] = i;  // the stretch reaches the lowest snow node
    }
  }
}

}  // namespace talvern
