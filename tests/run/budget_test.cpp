// The water budget of whole runs written for the tests: snow that falls on
// warm bare ground and leaves as outflow, a sand surface that dries under
// strong evaporation, a deep snowy season whose column grows past 200 nodes,
// the node-count stop of the time loop, and a flat site in the south.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

#include "run/talvern.h"
#include "tests/run/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

// The figures of the budget line the run writes to the console (kg/m^2).
struct BudgetLine {
  bool found = false;
  double prcp = 0.0, outflow = 0.0, vapour = 0.0, change = 0.0, residual = 0.0;
};

BudgetLine budget_line(const std::string& console) {
  static const std::regex re(
      " Water budget \\(kg/m2\\): precipitation (\\S+), base outflow (\\S+), vapour loss (\\S+),"
      " storage change (\\S+), residual (\\S+)\n");
  std::smatch mt;
  BudgetLine b;
  if (!std::regex_search(console, mt, re)) return b;
  b.found = true;
  b.prcp = std::stod(mt[1]);
  b.outflow = std::stod(mt[2]);
  b.vapour = std::stod(mt[3]);
  b.change = std::stod(mt[4]);
  b.residual = std::stod(mt[5]);
  return b;
}

// Sum of the outflow column (the third figure after '|') of the compact
// report's period lines (kg/m^2).
double report_outflow(const std::string& report) {
  double sum = 0.0;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    double swe, hs, out;
    if (std::sscanf(line.c_str() + bar + 1, "%lf %lf %lf", &swe, &hs, &out) == 3) sum += out;
  }
  return sum;
}

struct CaseRun {
  CaseDir dir;
  std::string console;
  int status = -1;
  CaseRun(const std::string& tag, const std::string& column, const std::string& met) : dir(tag) {
    dir.standard_filename();
    dir.write("column.in", column);
    dir.write("met.in", met);
    status = dir.run_program(console);
  }
};

TEST(WaterBudget, SnowOnWarmBareGroundLeavesAsOutflow) {
  // Six hours of wet snowfall, 1 mm/h at 274.5 K, on sand at 280 K: every
  // node the snow starts melts on the warm ground and is removed again (" All
  // snow is gone"), so all of the 6 kg/m^2 that does not evaporate leaves at
  // the base of the snow, and the compact report's outflow column shows it.
  std::string column = column_file(8, 0, soil_nodes(8, 0.05, 281.0, 280.0, 150.0), 31);
  const std::string met = met_hours(12, [](int h, MetRec& r) {
    r.tkair = 276.0;
    r.rh = 95.0;
    r.qli = 320.0;
    if (h >= 2 && h < 8) {
      r.tkair = 274.5;
      r.prcp = 0.001;
      r.iptype = 2;
    }
  });
  CaseRun run("warmground", column, met);
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string report = run.dir.read("report.out");
  EXPECT_NE(report.find(" All snow is gone"), std::string::npos);
  const BudgetLine b = budget_line(run.console);
  ASSERT_TRUE(b.found) << run.console;
  EXPECT_NEAR(b.prcp, 6.0, 1e-9);
  EXPECT_NEAR(b.residual, 0.0, 1e-9);  // printed as 0.000
  // The soil holds no more water at the end than at the start (it only
  // exchanges vapour), so what fell left as outflow or vapour.
  EXPECT_GT(b.outflow, 5.5);
  EXPECT_NEAR(b.outflow, b.prcp - b.vapour - b.change, 0.0015);
  // 12 period lines each rounded to 0.0005.
  EXPECT_NEAR(report_outflow(report), b.outflow, 12 * 0.0005 + 0.0005);
}

struct ModelRun {
  CaseDir dir;
  std::ostringstream console;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  ModelRun(const std::string& tag, const std::string& column, const std::string& met) : dir(tag) {
    dir.standard_filename();
    dir.write("column.in", column);
    dir.write("met.in", met);
    m->files.console = &console;
    startup(*m, dir.path());
  }
};

TEST(WaterBudget, BareSandDriesToItsBoundWaterAndThenThaws) {
  // Sand (bound water bwmin = 0.75 * 1600 * 0.05 = 60 kg/m^3) whose top node
  // of 0.002 m holds 61 kg/m^3. Three hot, dry, windy and sunny days dry it:
  // each step then takes several tenths of a kg/m^3, more than the 0.1 above
  // bwmin at which the latent rule stops, so the last one would overshoot.
  // Three still days at 271 K bring the node slowly into its melt zone, and
  // three days at 280 K over ground at 280-285 K must thaw it again. A node
  // dried below bwmin could not leave its melt zone: it would stay at
  // 273.137 K and swallow the heat.
  std::string nodes = soil_nodes(9, 0.1, 280.0, 285.0, 150.0);
  nodes += "285.0 0.002 61.0 0.\n";
  const std::string column = column_file(10, 0, nodes);
  const std::string met = met_hours(24 * 9, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 6) / 12.0);
    const int d = h / 24;
    r.rh = 20.0;
    r.qsi = 0.0;
    if (d < 3) {
      r.tkair = 303.0 + 5.0 * day;
      r.rh = 10.0;
      r.wnsp = 6.0;
      r.qsi = day > 0.0 ? 800.0 * day : 0.0;
      r.qli = 330.0;
    } else if (d < 6) {
      r.tkair = 271.0;
      r.wnsp = 1.0;
      r.qli = 290.0;
    } else {
      r.tkair = 280.0;
      r.qli = 320.0;
    }
  });
  ModelRun run("drysand", column, met);
  Model& m = *run.m;
  const Column& c = m.col;
  double bwlow = 1e9;
  bool froze = false;
  while (pass(m) != PassResult::End) {
    bwlow = std::min(bwlow, c.bwo(c.n));
    if (c.melt(c.n) == 1) froze = true;
  }
  EXPECT_NEAR(bwlow, 60.0, 1e-9);  // dried to its bound water, not below
  EXPECT_TRUE(froze);
  EXPECT_EQ(c.melt(c.n), 0);
  EXPECT_GT(c.to(c.n), 276.0);
  EXPECT_LT(c.to(c.n), 285.0);
}

}  // namespace
}  // namespace talvern::test
