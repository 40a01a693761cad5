#include "structure/compact.h"

#include <cstddef>

#include "numerics/vexp.h"

namespace talvern {

void compact_column(Column& c, const LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
                    const StepCtl& st) {
  const int lo = c.nsoil + 1;
  const int cnt = c.n - c.nsoil;
  if (cnt <= 0) return;
  // The arguments of node lo + k at k, cnt + k and 2 cnt + k, then their exps
  // in place.
  double x[3 * nd];
  for (int k = 0; k < cnt; ++k)
    compact_exponents(c, cfg, lo + k, x[k], x[cnt + k], x[2 * cnt + k]);
  vexp(x, x, 3 * static_cast<std::size_t>(cnt));
  double ovbd = 0.0;  // mass of node i and of every node above it (kg/m^2)
  for (int i = c.n; i >= lo; --i) {
    ovbd += c.mass(i);
    if (lt.lcode(c.ltype(i)) <= 1) {
      const int k = i - lo;
      compact_rate(c, pc, cfg, st, i, ovbd, x[k], x[cnt + k], x[2 * cnt + k]);
    }
  }
}

}  // namespace talvern
