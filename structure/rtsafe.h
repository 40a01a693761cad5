// Safeguarded Newton-Raphson root finder.
#pragma once

namespace talvern {

// A function of x with three parameters, returning its value and derivative.
using RootFunction = void (*)(double c1, double c2, double c3, double x, double& f, double& df);

// Root of func(c1, c2, c3, .) between x1 and x2: Newton steps kept inside the
// bracket, bisection where Newton would leave it or converge too slowly.
// Returns once a step is below 1e-5 or below xacc; stops the run after 100
// iterations.
double rtsafe(RootFunction func, double x1, double x2, double xacc, double c1, double c2,
              double c3);

}  // namespace talvern
