#include "structure/rtsafe.h"

#include <cmath>

#include "textio/stop.h"

namespace talvern {

namespace {
constexpr int maxit = 100;
constexpr double steptol = 1e-5;  // a step this small ends the search
}  // namespace

double rtsafe(RootFunction func, double x1, double x2, double xacc, double c1, double c2,
              double c3) {
  double f, df;
  // Orient the bracket by the sign at x1 alone, so that f(xl) < 0 <= f(xh)
  // when the interval does bracket a root.
  double fx1;
  func(c1, c2, c3, x1, fx1, df);
  double xl, xh;
  if (fx1 >= 0.0) {
    xh = x1;
    xl = x2;
  } else {
    xl = x1;
    xh = x2;
  }

  double rts = 0.5 * (x1 + x2);
  double dxold = std::fabs(x2 - x1);
  double dx = dxold;
  func(c1, c2, c3, rts, f, df);

  for (int j = 1; j <= maxit; ++j) {
    double step;  // new step dx'
    double moved; // distance actually moved
    if (std::fabs(dxold * df) < std::fabs(2.0 * f) ||
        ((rts - xh) * df - f) * ((rts - xl) * df - f) >= 0.0) {
      // Newton would leave the bracket or is not halving the error: bisect.
      step = 0.5 * (xh - xl);
      rts = xl + step;
      moved = xl - rts;
    } else {
      step = f / df;
      const double prev = rts;
      rts -= step;
      moved = prev - rts;
    }
    if (std::fabs(moved) < steptol || std::fabs(step) < xacc) return rts;
    dxold = dx;
    dx = step;
    func(c1, c2, c3, rts, f, df);
    if (f >= 0.0) {
      xh = rts;
    } else {
      xl = rts;
    }
  }
  stop("** _rtsafe exceeding maximum iterations. execution halted**");
}

}  // namespace talvern
