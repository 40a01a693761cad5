// Heat conduction against a known solution.
//
// A slab of thawed soil, its bottom node held at Tb, no flux through its
// surface, starts from the slowest mode of the slab:
//   T(x, 0) = Tb + A sin(k x),  k = pi / (2 L),
// x measured up from the centre of the bottom node and L the height of the
// surface above it. The exact solution keeps its shape and decays:
//   T(x, t) = Tb + A exp(-kappa k^2 t) sin(k x),  kappa = thk / C.
// On n nodes of thickness h = L/(n - 1/2) the centres sit at x_i = (i-1) h
// and the surface face lies h/2 above node n, so the sampled sine is an
// exact eigenvector of the three-point conduction rows (the insulated face
// mirrors node n onto itself), of eigenvalue
//   lambda_h = (4/h^2) sin^2(k h/2) = k^2 (1 - (k h)^2/12 + ...).
// Crank-Nicolson then multiplies the mode by
//   g = (1 - kappa lambda_h dt/2) / (1 + kappa lambda_h dt/2)
// at every step: after m steps the nodes hold Tb + A g^m sin(k x_i) exactly.
// Its error against the exact solution is, to leading order,
//   A exp(-kappa k^2 t) sin(k x_i) kappa k^2 t [(k h)^2 - (kappa k^2 dt)^2] / 12:
// the grid slows the decay (second order: a quarter of the error for half
// the spacing), the time stepping hastens it by a far smaller amount here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "heat/fbb.h"
#include "heat/thermal.h"
#include "heat/thparam.h"
#include "tests/support/column.h"
#include "tests/support/event_text.h"

using namespace talvern;

namespace {

struct SlabResult {
  double vs_discrete = 0.0;  // largest |T - discrete closed form| (K)
  double vs_exact = 0.0;     // largest |T - exact solution| (K)
  double predicted = 0.0;    // leading-order error at the surface node (K)
};

constexpr double Tb = 283.0;    // bottom temperature (K)
constexpr double A = 5.0;       // amplitude of the initial mode (K)
constexpr double L = 1.0;       // bottom-node centre to surface (m)
constexpr double thk = 1.5;     // conductivity (W/m-K)
constexpr double bw = 300.0;    // bulk water, all liquid (kg/m^3)
constexpr double dt = 3600.0;   // step (s)
constexpr int steps = 168;      // one week

SlabResult run_slab(int n) {
  PhysConst pc;
  LayerTypes lt;
  lt.ln = 1;
  test::soil_type(lt, 1, pc, 0.2);
  Column c;
  c.n = c.nold = c.nsoil = n;
  const double h = L / (n - 0.5);
  const double k = std::numbers::pi / (2.0 * L);
  for (int i = 1; i <= n; ++i)
    test::set_node(c, lt, i, 1, Tb + A * std::sin(k * (i - 1) * h), bw, h, thk);
  MetState met;
  SfcFlux sf;  // qtop0 = qtop1 = 0: an insulated surface
  StepCtl st;
  st.dt = dt;
  RunConfig cfg;  // the step at its minimum: never shortened
  cfg.dtmin = dt;
  cfg.errtallowd = 0.05;
  Events events;

  for (int m = 0; m < steps; ++m) {
    thparam(c, lt, pc, st);
    double qnbot = 0.0;
    fbb(c, Level::old_level, 0.0, qnbot);
    EXPECT_EQ(thermal(c, lt, pc, cfg, met, sf, st, events), 0);
    for (int i = 1; i <= n; ++i) c.to(i) = c.t(i);
  }

  // Volumetric heat capacity of the wet soil as the model takes it.
  const double C = pc.cl * bw + lt.cvdry(1);
  const double kappa = thk / C;
  const double t = steps * dt;
  const double s = std::sin(k * h / 2.0);
  const double lam = 4.0 * s * s / (h * h);
  const double g = (1.0 - kappa * lam * dt / 2.0) / (1.0 + kappa * lam * dt / 2.0);
  const double decay = std::exp(-kappa * k * k * t);
  SlabResult r;
  for (int i = 1; i <= n; ++i) {
    const double mode = A * std::sin(k * (i - 1) * h);
    r.vs_discrete = std::max(r.vs_discrete, std::abs(c.t(i) - (Tb + std::pow(g, steps) * mode)));
    r.vs_exact = std::max(r.vs_exact, std::abs(c.t(i) - (Tb + decay * mode)));
  }
  const double z = kappa * k * k * dt;
  r.predicted =
      A * std::sin(k * (n - 1) * h) * decay * kappa * k * k * t * ((k * h) * (k * h) - z * z) / 12.0;
  return r;
}

TEST(HeatConduction, DecayingModeOfSlabMatchesKnownSolution) {
  const int grids[] = {11, 21, 41};
  double previous = 0.0;
  for (const int n : grids) {
    const SlabResult r = run_slab(n);
    // The solver is exactly Crank-Nicolson on this grid.
    EXPECT_LT(r.vs_discrete, 1e-9) << n << " nodes";
    // The error against the exact solution is the one worked out above.
    EXPECT_NEAR(r.vs_exact, r.predicted, 0.01 * r.predicted) << n << " nodes";
    EXPECT_GT(r.vs_exact, 1e-4) << n << " nodes";  // well above round-off
    // Second order: about (20.5/10.5)^2 = 3.81 and (40.5/20.5)^2 = 3.90 smaller
    // (3.82 and 3.97 with the time error).
    if (previous > 0.0) {
      const double ratio = previous / r.vs_exact;
      EXPECT_GT(ratio, 3.6) << n << " nodes";
      EXPECT_LT(ratio, 4.1) << n << " nodes";
    }
    previous = r.vs_exact;
  }
}

}  // namespace
