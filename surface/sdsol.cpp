#include "surface/sdsol.h"

#include <algorithm>
#include <cmath>

#include "numerics/libm.h"
#include "textio/stop.h"

namespace talvern {

namespace {
constexpr double kmass = 0.003795;  // mass extinction coefficient (m^2/kg * m^0.5)
constexpr double dzskin = 0.002;    // surface layer with the bulk extinction bext (m)
constexpr double ssol = 30.0;       // mass below which no radiation reaches (kg/m^2)
}  // namespace

void sdsol(Column& c, const LayerTypes& lt, const MetState& met, const RunConfig& cfg,
           Events& events) {
  NodeArr<double>& sabs = c.sabs;
  NodeArr<double>& strans = c.strans;
  const NodeArr<double>& d = c.d;
  const NodeArr<double>& mass = c.mass;
  const int n = c.n;
  const double qsnet = met.qsnet, bext = cfg.bext;
  const int nb = std::max(n - lt.nnode(lt.ln), 0);
  // The node below the uppermost layer type is opaque; with no such node the
  // bottom node is made opaque below instead, so no energy leaves the column.
  if (nb >= 1) strans(nb) = 0.0;

  double cum = 0.0;
  for (int i = n; i >= nb + 1; --i) {
    cum += mass(i);
    if (cum > ssol) {
      // Deep enough: this node absorbs everything that reaches it.
      for (int j = i; j >= nb + 1; --j) strans(j) = 0.0;
      break;
    }
    if (d(i) <= 0.0) {
      events.add(EventKind::GrainSizeInvalid, i);
      stop("** ERROR SDSOL: Grain Diameter <= 0.0. Execution Stopped**");
    }
    strans(i) = libm::exp(-kmass * mass(i) / std::sqrt(d(i)));
    if (i == n) strans(i) *= libm::exp(-dzskin * bext);
  }
  if (nb == 0 && n >= 1) strans(1) = 0.0;

  // Node 1 is the fixed-temperature base of the column: below a lower layer
  // type it is left as it is (what reaches it with nb = 1 is not counted);
  // only a column made wholly of the uppermost type lets it take the rest.
  const int lowest = nb == 0 ? 1 : 2;
  double q = qsnet;
  for (int i = n; i >= lowest; --i) {
    if (q > 0.0) {
      const double t = q * strans(i);
      sabs(i) = q - t;
      q = t;
    } else {
      sabs(i) = 0.0;
    }
  }
  sabs(n + 1) = 0.0;
}

}  // namespace talvern
