// The energy budget of a run on small cases: the heat content it reports
// against one worked out here from the column, the terms adding up to it, and
// the precipitation's heat against the met file's amounts.
#include "model/energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "run/talvern.h"
#include "tests/support/cases.h"

namespace talvern {
namespace {

constexpr double T0 = 273.15, LF = 333500.0, CL = 4212.7;

// Heat content of a column that holds no ice: dry solids and liquid water.
double thawed_heat(const Model& m) {
  const Column& c = m.col;
  double h = 0.0;
  for (int i = 1; i <= c.n; ++i)
    h += (m.lt.cvdry(c.ltype(i)) + CL * c.bwo(i)) * c.dzo(i) * (c.to(i) - T0);
  return h;
}

struct Capture : RunObserver {
  double h_start = 0.0, h_end = 0.0;
  EnergyTerms run;
  double snowfall = 0.0;  // kg/m^2 that fell as snow
  void run_start(const Model& m) override { h_start = thawed_heat(m); }
  void period_end(const Model& m) override {
    if (m.met.snowrate > 0.0) snowfall += m.met.snowrate * 1000.0 * m.cfg.dtmet;
  }
  void run_end(const Model& m) override {
    h_end = thawed_heat(m);
    run = m.energy.run;
  }
};

double largest(const EnergyTerms& e) {
  return std::max({std::fabs(e.dh), std::fabs(e.surface), std::fabs(e.prcp), std::fabs(e.base),
                   std::fabs(e.bottom), std::fabs(e.thin), std::fabs(e.dropped),
                   std::fabs(e.merged), std::fabs(e.unconverged)});
}

double sum_of_terms(const EnergyTerms& e) {
  return e.surface + e.prcp + e.base + e.linear + e.snow_liquid + e.vapour_ice + e.rain_first +
         e.conversion + e.bottom + e.thin + e.dropped + e.merged + e.unconverged + e.residual;
}

Capture run_case(const std::string& tag, const std::string& column, const std::string& met,
                 std::string* console_out = nullptr) {
  test::CaseDir dir(tag);
  dir.standard_filename();
  dir.write("column.in", column);
  dir.write("met.in", met);
  Capture cap;
  std::ostringstream console;
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.observers = {&cap};
  EXPECT_EQ(run_talvern(dir.path(), setup), 0) << console.str();
  if (console_out) *console_out = console.str();
  return cap;
}

// Warm bare sand under sun and wind for two days, its bottom node warmer:
// nothing freezes, the heat capacities are constant, and the budget has
// nothing to leave but round-off.
TEST(EnergyBudget, WarmBareGroundClosesToRoundOff) {
  // Thin top nodes, so that the ground is not subdivided.
  const double dz[] = {0.5, 0.3, 0.2, 0.1, 0.06, 0.04, 0.025, 0.012};
  std::string nodes;
  for (int i = 0; i < 8; ++i)
    nodes += std::to_string(292.0 - 0.75 * i) + " " + std::to_string(dz[i]) + " 200. 0.\n";
  const std::string column = test::column_file(8, 0, nodes);
  const std::string met = test::met_hours(48, [](int h, test::MetRec& r) {
    r.tkair = 288.0 + 4.0 * std::sin(h * 0.2618);
    r.rh = 60.0;
    r.wnsp = 3.0;
    r.qsi = std::max(0.0, 600.0 * std::sin((h % 24 - 6) * 0.2618));
    r.qli = 300.0;
  });
  std::string console;
  const Capture c = run_case("energy-warm", column, met, &console);
  const EnergyTerms& e = c.run;
  EXPECT_NEAR(e.dh, c.h_end - c.h_start, 1e-9 * largest(e));
  EXPECT_NEAR(e.residual, 0.0, 1e-10 * largest(e));
  EXPECT_NEAR(sum_of_terms(e), e.dh, 1e-9 * largest(e));
  EXPECT_GT(std::fabs(e.surface), 1e5);
  EXPECT_GT(e.bottom, 0.0);   // heat comes up from the warm bottom node
  EXPECT_EQ(e.prcp, 0.0);
  EXPECT_EQ(e.base, 0.0);
  EXPECT_EQ(e.thin + e.dropped + e.merged, 0.0);
  // The console line, after the water budget.
  const auto water = console.find(" Water budget (kg/m2): ");
  const auto energy = console.find(" Energy budget (MJ/m2): heat content change ");
  ASSERT_NE(water, std::string::npos);
  ASSERT_NE(energy, std::string::npos);
  EXPECT_LT(water, energy);
  EXPECT_NE(console.find("residual 0.000 (0.000 % of the largest term)"), std::string::npos)
      << console;
}

// Snow on cold snow: the new snow brings its latent deficit, -lf per kg and
// the cold of its ice; the budget closes to the step control's allowance.
TEST(EnergyBudget, SnowfallBringsItsLatentDeficit) {
  std::string nodes = test::soil_nodes(4, 0.25, 271.0, 270.0, 200.0);
  for (int i = 0; i < 6; ++i) nodes += "265.0 0.02 150. 0.0005\n";
  const std::string column = test::column_file(4, 6, nodes);
  const std::string met = test::met_hours(30, [](int h, test::MetRec& r) {
    r.tkair = 263.0;
    r.rh = 100.0;
    r.wnsp = 1.0;
    r.qli = 230.0;
    if (h >= 4 && h < 14) {
      r.prcp = 0.002;  // 2 mm of water an hour as snow
      r.iptype = 2;
    }
  });
  const Capture c = run_case("energy-snow", column, met);
  const EnergyTerms& e = c.run;
  ASSERT_NEAR(c.snowfall, 20.0, 1e-9);
  // 20 kg of ice at about 263 K: -lf and ci (T - T0) per kg, ci near 2 kJ/kg/K.
  const double expected = c.snowfall * (-LF - 2040.0 * (T0 - 263.0));
  EXPECT_NEAR(e.prcp, expected, 0.01 * std::fabs(expected));
  EXPECT_NEAR(sum_of_terms(e), e.dh, 1e-9 * largest(e));
  EXPECT_LT(std::fabs(e.residual), 1e-3 * largest(e));
}

}  // namespace
}  // namespace talvern
