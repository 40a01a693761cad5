/*
 * Writes the water state of one wet stretch, a line per node from the top down.
 */
#include "report/outfiltrate.h"

#include "textio/fixedwrite.h"
#include "water/fa.h"

namespace talvern {

void outfiltrate(std::ostream& outflow, int& ifout, const FlowSegs& fs, const Column& c,
                 const LayerTypes& lt, int ihour, double dtsum, int k, int jday) {
  // nlim is indexed from 1, so k must be checked before the limits are read.
  if (k < 1 || k > nsegmax) return;
  const int top = fs.nlim[k][1];
  const int bottom = fs.nlim[k][2];
  if (bottom < 1 || top < bottom) return;

  if (ifout == 1)
    fwrite(outflow,
           "('day hour dtsum  rainrate node    sso       ss         u',"
           "'        bw        fl      ak        d'/)");
  // Cleared only past the checks above, so the header waits for the first call with a stretch to
  // print.
  ifout = 0;

  for (int i = top; i >= bottom; --i) {
    const double ak = fa(c.d(i), c.bi(i), lt.rhodry(c.ltype(i)), c.sso(i));
    fwrite(outflow, "(I3,I3,F8.1,1X,E9.3,1X,I3,4(1X,E9.3),1X,F7.3,2(1X,E9.3)/)",
           {jday, ihour, dtsum, c.u(c.n + 1), i, c.sso(i), c.ss(i), c.u(i), c.bw(i), c.fl(i),
            ak, c.d(i)});
  }
}

}  // namespace talvern
