// The time loop on small columns whose behaviour follows from physics rather
// than from the lines of the code: conservation of heat in a closed column, a
// column in equilibrium that stays so, and the steady conduction profile.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "run/talvern.h"
#include "tests/support/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

constexpr double sigma = 5.669e-8;

struct ModelRun {
  CaseDir dir;
  std::ostringstream console;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  explicit ModelRun(const std::string& tag, const std::string& column, const std::string& met)
      : dir(tag) {
    dir.standard_filename();
    dir.write("column.in", column);
    dir.write("met.in", met);
    m->files.console = &console;
    startup(*m, dir.path());
  }
};

// Heat content of nodes 2..n of an unfrozen soil column (J/m^2), relative to
// 0 K: (cl*bw + cvdry)*dz*T. Node 1 is held at its temperature.
double heat_content(const Model& m) {
  const Column& c = m.col;
  double h = 0.0;
  for (int i = 2; i <= c.n; ++i) {
    const int k = c.ltype(i);
    h += (m.pc.cl * c.bwo(i) + m.lt.cvdry(k)) * c.dzo(i) * c.to(i);
  }
  return h;
}

// A closed soil column (no precipitation, no vapour exchange) warmed by sun and
// air by day and cooled at night. Its heat content changes by the time
// integral of the surface flux, the absorbed solar radiation and the flux from
// the fixed bottom node. The scheme solves each step with the surface flux
// linearised about the old surface temperature but books the flux evaluated
// at the new one; the heat balance is therefore exact up to that
// linearisation error, dt*|qtop0 + qtop1*T - qsurf| per step, which the test
// accumulates and allows, and which must itself stay below 0.5 % of the
// energy exchanged.
TEST(RunTimeloopPhysics, ClosedSoilColumnConservesHeat) {
  // Sand at its bound water, 60 kg/m^3 (+0.05): the bare-soil rule switches
  // evaporation off, so no water leaves the column.
  const std::string column = column_file(10, 0, soil_nodes(10, 0.05, 285.0, 287.0, 60.05));
  const std::string met = met_hours(72, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 6) / 12.0);
    r.tkair = 285.0 + 6.0 * day;
    r.rh = 30.0;
    r.wnsp = 3.0;
    r.qsi = day > 0.0 ? 600.0 * day : 0.0;
    r.qli = 280.0;
  });
  ModelRun run("heat", column, met);
  Model& m = *run.m;
  Column& c = m.col;

  double e_in = 0.0, gross = 0.0, lin_err = 0.0;
  double h0 = 0.0;
  NodeArr<double> to_prev, sabs_prev;
  double qsurf_prev = 0.0;
  for (;;) {
    to_prev = c.to;
    sabs_prev = c.sabs;  // absorbed solar radiation of the previous step
    const PassResult r = pass(m);
    if (r == PassResult::End) break;
    if (r == PassResult::Initial) {
      h0 = heat_content(m);
      qsurf_prev = m.sf.qsurf;
      continue;
    }
    if (r != PassResult::Accepted) continue;
    ASSERT_EQ(m.sf.hlat, 0.0);
    const double dt = m.st.dto;
    double solar = 0.0;
    for (int i = 2; i <= c.n; ++i) solar += 0.5 * (c.sabs(i) + sabs_prev(i));
    // Conduction from node 1 into node 2, mean of both levels (akn is halved).
    const double bottom = c.akn(2) * ((c.to(1) - c.to(2)) + (to_prev(1) - to_prev(2)));
    const double surface = m.sf.qsurf + qsurf_prev;
    e_in += dt * (surface + solar + bottom);
    gross += dt * (std::fabs(surface) + solar + std::fabs(bottom));
    lin_err += dt * std::fabs(m.sf.qtop0 + m.sf.qtop1 * c.to(c.n) - m.sf.qsurf);
    qsurf_prev = m.sf.qsurf;
  }
  const double dh = heat_content(m) - h0;
  EXPECT_NEAR(dh, e_in, lin_err + 1e-9 * gross);
  EXPECT_LT(lin_err, 0.005 * gross);
  EXPECT_GT(gross, 1e6);  // the column really exchanged energy
}

// Equilibrium: node temperatures, air and sky all at T0 with saturated air and
// no sun. Every flux is zero, so the column keeps its temperatures.
TEST(RunTimeloopPhysics, ColumnInEquilibriumStaysUniform) {
  const double t0 = 280.0;
  const std::string column = column_file(6, 0, soil_nodes(6, 0.1, t0, t0, 100.0));
  const std::string met = met_hours(24, [t0](int, MetRec& r) {
    r.tkair = t0;
    r.rh = 100.0;
    r.wnsp = 2.0;
    r.qli = sigma * t0 * t0 * t0 * t0;  // the surface emits what the sky sends
  });
  ModelRun run("uniform", column, met);
  Model& m = *run.m;
  while (pass(m) != PassResult::End) {
  }
  for (int i = 1; i <= m.col.n; ++i) EXPECT_NEAR(m.col.to(i), t0, 1e-6) << "node " << i;
}

// Steady conduction: with constant forcing the column settles to a constant
// flux through every face; for equal nodes of equal conductivity that is a
// temperature profile linear in height between the bottom node and the
// surface node.
TEST(RunTimeloopPhysics, SoilColumnTendsToTheLinearProfile) {
  // Sand at its bound water under dry air: no evaporation, no condensation,
  // so the water content and with it the conductivity stay the same.
  const std::string column = column_file(10, 0, soil_nodes(10, 0.05, 283.0, 283.0, 60.05));
  const std::string met = met_hours(24 * 12, [](int, MetRec& r) {
    r.tkair = 293.0;
    r.rh = 30.0;
    r.wnsp = 3.0;
    r.qli = 330.0;
  });
  ModelRun run("steady", column, met);
  Model& m = *run.m;
  while (pass(m) != PassResult::End) {
  }
  const Column& c = m.col;
  const double slope = (c.to(c.n) - c.to(1)) / (c.z(c.n) - c.z(1));
  ASSERT_GT(c.to(c.n) - c.to(1), 2.0);  // the surface is well above the bottom
  for (int i = 2; i < c.n; ++i) {
    EXPECT_NEAR(c.to(i), c.to(1) + slope * (c.z(i) - c.z(1)), 1e-4) << "node " << i;
  }
}

}  // namespace
}  // namespace talvern::test
