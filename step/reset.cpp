#include "step/reset.h"

#include "structure/density.h"

namespace talvern {

void reset(Column& c, const LayerTypes& lt, const StepCtl& st) {
  c.n = c.nold;  // nodes created during the rejected step are dropped
  // A node created in this pass (inew = 1) stays as the new-snow routine left it.
  for (int i = 1; i <= c.n - st.inew; ++i) {
    const int k = c.ltype(i);
    c.idel(i) = 0;
    c.ithin(i) = 0;
    density_old(c, lt, i);
    c.melt(i) = nmelt(c.to(i), lt.tthaw(k), lt.tfrz(k));
  }
}

}  // namespace talvern
