// The water budget of whole runs written for the tests: snow that falls on
// warm bare ground and leaves as outflow, a sand surface that dries under
// strong evaporation, a deep snowy season whose column grows past 200 nodes,
// the node-count stop of the time loop, and a flat site in the south.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "model/budget.h"
#include "run/talvern.h"
#include "tests/support/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

// The figures of the budget line the run writes to the console (kg/m^2).
struct BudgetLine {
  bool found = false;
  double prcp = 0.0, outflow = 0.0, vapour = 0.0, change = 0.0, residual = 0.0;
};

BudgetLine budget_line(const std::string& console) {
  BudgetLine b;
  const auto p = console.find(" Water budget (kg/m2): ");
  if (p == std::string::npos) return b;
  const std::string line = console.substr(p, console.find('\n', p) - p);
  int used = 0;
  const int got = std::sscanf(line.c_str(),
                              " Water budget (kg/m2): precipitation %lf, base outflow %lf, vapour"
                              " loss %lf, storage change %lf, residual %lf%n",
                              &b.prcp, &b.outflow, &b.vapour, &b.change, &b.residual, &used);
  // The line ends at the residual.
  b.found = got == 5 && used == static_cast<int>(line.size());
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

// Occurrences of `what` in `text`.
int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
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

// Water still held by the whole column, ice and liquid (kg/m^2), and the
// budget's residual as the closing line computes it, unrounded.
double residual(const Model& m) {
  return m.budget.prcp + m.budget.base - m.budget.vapour - (column_water(m.col) - m.budget.w0);
}

// A parameter file with instruments 10 m above the ground, so that a deep
// pack stays below them; otherwise as column_file.
std::string tall_column(int nsoil, const std::string& nodes) {
  std::string s = column_file(nsoil, 0, nodes);
  const auto p = s.find("2.0 2.0 2.0\n");
  s.replace(p, 12, "10.0 10.0 10.0\n");
  return s;
}

TEST(WaterBudget, DeepSnowySeasonGrowsPastTwoHundredNodes) {
  // Eighteen days of 4 mm/h of snow for 12 hours a day at 263 K (896 kg/m^2,
  // some 2 m of new snow at 100 kg/m^3) build a pack of well over 200 nodes;
  // four warm, sunny days with afternoon rain follow, wetting the top of the
  // pack. The run must reach the end of its met file with finite fields and
  // a budget that closes, and the report's node numbers keep their columns.
  const std::string met = met_hours(24 * 22, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 9) / 12.0);
    const int d = h / 24, hh = h % 24;
    r.rh = 85.0;
    if (d < 18) {
      r.tkair = 263.0 + 3.0 * day;
      r.qli = 230.0;
      if (hh >= 1 && hh < 13) {
        r.prcp = 0.004;
        r.iptype = 2;
      }
    } else {
      r.tkair = 283.0 + 4.0 * day;
      r.qsi = day > 0.0 ? 800.0 * day : 0.0;
      r.qli = 320.0;
      if (hh >= 14 && hh < 18) {
        r.prcp = 0.002;
        r.iptype = 1;
      }
    }
  });
  ModelRun run("deepseason", tall_column(6, soil_nodes(6, 0.2, 275.0, 272.0, 150.0)), met);
  Model& m = *run.m;
  int nmax = 0;
  PassResult r;
  while ((r = pass(m)) != PassResult::End) nmax = std::max(nmax, m.col.n);
  closing(m);
  const Column& c = m.col;
  EXPECT_GT(nmax, 200);
  EXPECT_LE(nmax, 999);
  EXPECT_EQ(m.st.iper, 24 * 22 + 1);  // every record read, then the end
  for (int i = 1; i <= c.n; ++i) {
    ASSERT_TRUE(std::isfinite(c.to(i)) && std::isfinite(c.bwo(i)) && std::isfinite(c.dzo(i)))
        << "node " << i;
    EXPECT_GT(c.dzo(i), 0.0) << "node " << i;
  }
  EXPECT_NEAR(m.budget.prcp, 18 * 12 * 4.0 + 4 * 4 * 2.0, 1e-9);
  // What remains is made by the splits: each divides a node 2:1 by factors
  // held in single precision, whose sum exceeds 1 by 3e-8, and so makes 3e-8
  // of the water of the node split, a top or second node below 0.0333 m of
  // this cold pack, far lighter than 900 kg/m^3: at most 30 kg/m^2.
  const int splits = count(run.dir.read("report.out"), "Subdivided");
  EXPECT_GT(splits, 0);
  EXPECT_NEAR(residual(m), 0.0, splits * 3e-8 * 30.0 + 1e-9 * m.budget.prcp);
  const BudgetLine b = budget_line(run.console.str());
  ASSERT_TRUE(b.found) << run.console.str();
  EXPECT_NEAR(b.residual, 0.0, 1e-9);
  // A node number of three digits still fills the report's I4 field.
  EXPECT_NE(run.dir.read("report.out").find("New element  201 has been added"), std::string::npos);
}

TEST(WaterBudget, NewSnowStopsTheRunPast999Nodes) {
  // A soil column of 998 nodes takes a new snow node (999 nodes, the most a
  // column holds) and ends normally; one of 999 would need a thousandth and
  // stops with the message of the node capacity.
  const std::string met = met_hours(2, [](int h, MetRec& r) {
    if (h == 1) {
      r.prcp = 0.001;
      r.iptype = 2;
    }
  });
  for (int nsoil : {998, 999}) {
    SCOPED_TRACE(nsoil);
    CaseRun run("capacity" + std::to_string(nsoil),
                column_file(nsoil, 0, soil_nodes(nsoil, 0.002, 275.0, 272.0, 150.0)), met);
    if (nsoil == 998) {
      EXPECT_EQ(run.status, 0) << run.console;
      EXPECT_NE(run.dir.read("report.out").find("New element  999 has been added"),
                std::string::npos);
    } else {
      EXPECT_EQ(run.status, 1);
      // The method's line, then what it means here: the count and the capacity.
      EXPECT_EQ(run.console,
                "Increase nodal array size nd in \"const\"\n"
                "New snow or rain made the column 1000 nodes; it holds at most 999 in period 2 "
                "(met record 90 001 01 00)\n");
    }
  }
}

// Net solar radiation (the first figure after '|') summed over the periods
// of the energy-budget table (W/m^2 x periods).
double net_solar(const std::string& table) {
  double sum = 0.0;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    const auto bar = line.find('|');
    double qsnet;
    if (bar != std::string::npos && std::sscanf(line.c_str() + bar + 1, "%lf", &qsnet) == 1)
      sum += qsnet;
  }
  return sum;
}

TEST(Southern, FlatSiteRunsAndSeesItsSummerSun) {
  // The same bare sand column at the December solstice (days 355 and 356)
  // under clear skies with the solar radiation estimated, at 45 N and at
  // 45 S. Above the atmosphere the daily insolation of a horizontal surface
  // goes with h0*sin(lat)*sin(dec) + cos(lat)*cos(dec)*sin(h0), cos(h0) =
  // -tan(lat)*tan(dec): with dec = -23.44 deg that is 1.153 in the southern
  // midsummer against 0.269 in the northern midwinter, 4.28 times as much.
  // The atmosphere takes a larger share of the low winter sun, so at the
  // ground the ratio is larger still. With the slope option the southern
  // site still stops at start-up.
  const std::string base = column_file(8, 0, soil_nodes(8, 0.05, 280.0, 280.0, 150.0));
  auto site = [&](const std::string& lat, int islope) {
    std::string s = base;
    s.replace(s.find("850. 0 0 0 0"), 12, "850. 1 0 " + std::to_string(islope) + " 0");
    s.replace(s.find("0.05 0.05\n"), 10, "0.05 0.05\n" + lat + " 0. 0. 0. 0\n");
    return s;
  };
  const std::string met = met_hours(48, [](int h, MetRec& r) {
    r.jday = 355 + h / 24;
    r.tkair = 280.0;
    r.cloud = 0.0;  // clear skies
  });
  CaseRun north("north", site("45.0", 0), met);
  CaseRun south("south", site("-45.0", 0), met);
  ASSERT_EQ(north.status, 0) << north.console;
  ASSERT_EQ(south.status, 0) << south.console;
  const double qn = net_solar(north.dir.read("budget.out"));
  const double qs = net_solar(south.dir.read("budget.out"));
  EXPECT_GT(qn, 0.0);
  EXPECT_GT(qs, 4.28 * qn);
  EXPECT_LT(qs, 2.0 * 4.28 * qn);
  CaseRun slope("southslope", site("-45.0", 1), met);
  EXPECT_EQ(slope.status, 1);
  EXPECT_EQ(slope.console, "Slope opt. not implemented for S. Hemisph.\n");
}

}  // namespace
}  // namespace talvern::test
