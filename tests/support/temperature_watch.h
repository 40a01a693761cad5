// An observer of a whole run that keeps the range of the column's
// temperatures at every period end, and whether each was finite: a run on
// valid records must stay within what its forcing allows.
#pragma once

#include <algorithm>
#include <cmath>

#include "model/observer.h"

namespace talvern::test {

struct TemperatureWatch : RunObserver {
  double tmin = 1e9, tmax = -1e9;
  bool finite = true;
  void period_end(const Model& m) override {
    for (int i = 1; i <= m.col.n; ++i) {
      const double t = m.col.t(i);
      finite = finite && std::isfinite(t);
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
  }
};

}  // namespace talvern::test
