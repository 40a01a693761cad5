// Whole runs through typical situations of a winter: soil that freezes and
// thaws, a cold dry snow cover through a month, a ripe snow cover melting in
// spring sun, and rain on cold snow. Each must run to the end of its met file,
// and each is checked against what physics says must happen.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "run/talvern.h"
#include "tests/support/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

// Occurrences of `what` in `text`.
int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// Water (ice and liquid) held by the snow nodes, old level (kg/m^2).
double snow_water(const Column& c) {
  double w = 0.0;
  for (int i = c.nsoil + 1; i <= c.n; ++i) w += c.bwo(i) * c.dzo(i);
  return w;
}

// Snow node groups: n nodes of bulk water bw at temperature t, the lower ones
// 0.03 m thick and the top one 0.015 m (the surface node is split above
// 0.0167 m), grain diameter 0.5 mm.
std::string snow_nodes(int n, double t, double bw) {
  std::string s;
  char buf[200];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.1f 0.0005\n", t, i == n ? 0.015 : 0.03, bw);
    s += buf;
  }
  return s;
}

// Water balance of the snow along a run, accepted step by accepted step:
// what the met file brought, and what the run books (for its budget line) as
// crossing the base of the snow and as lost to the air as vapour. While snow
// covers the ground the soil exchanges no vapour, so all of it is the snow's.
// The books are checked against the water the snow nodes hold.
// A saturated node balances its water with the new-level fluxes of its faces
// while its neighbours (and the base outflow) take the mean of the old and
// new level; where a node is saturated the books can therefore differ by half
// the change of the net flux of that node over the step. `satbound` sums
// that half change over the nodes saturated at the start of each step.
struct SnowWater {
  double w0 = 0.0, prcp = 0.0, base = 0.0, vapour = 0.0, gross = 0.0, satbound = 0.0;
};

SnowWater run_and_book(Model& m) {
  SnowWater b;
  Column& c = m.col;
  for (;;) {
    const int iper = m.st.iper;
    const NodeArr<double> uo_prev = c.uo;
    const NodeArr<double> sso_prev = c.sso;
    const int n_prev = c.n;
    const double booked_base = m.budget.base + m.rs.uflow;
    const double booked_vapour = m.budget.vapour;
    const PassResult r = pass(m);
    if (r == PassResult::End) break;
    if (m.st.iper != iper) b.prcp += m.met.prcp * 1000.0 * m.cfg.dtmet / 3600.0;
    if (r == PassResult::Initial) b.w0 = snow_water(c);
    if (r != PassResult::Accepted) continue;
    const double v = m.budget.vapour - booked_vapour;
    b.vapour += v;
    const double q = (m.budget.base + m.rs.uflow) - booked_base;
    b.base += q;
    b.gross += std::fabs(q) + std::fabs(v);
    for (int i = c.nsoil + 1; i < std::min(c.n, n_prev); ++i) {
      if (sso_prev(i) < 1.0) continue;
      const double dnet = (c.uo(i + 1) - uo_prev(i + 1)) - (c.uo(i) - uo_prev(i));
      b.satbound += 0.5 * std::fabs(dnet) * m.st.dto;
    }
  }
  return b;
}

TEST(RunSeasons, SoilFreezesAndThawsThroughAWeek) {
  // Sand holding 150 kg/m^3 of water, 60 of it bound to the grains, so that
  // freezing follows the bound-water curve and the temperature of a partly
  // frozen node is found by Newton iteration.
  const std::string column = column_file(8, 0, soil_nodes(8, 0.05, 277.0, 275.0, 150.0));
  const std::string met = met_hours(24 * 7, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 9) / 12.0);
    r.tkair = 268.0 + 9.0 * day;  // -14 C at night to +4 C by day
    r.rh = 70.0;
    r.wnsp = 3.0;
    r.qsi = day > -0.5 ? 250.0 * (day + 0.5) : 0.0;
    r.qli = 230.0 + 40.0 * day;
  });
  ModelRun run("freeze", column, met);
  Model& m = *run.m;
  double tmin = 1e9, tmax = -1e9;
  bool froze = false;
  while (pass(m) != PassResult::End) {
    const Column& c = m.col;
    tmin = std::min(tmin, c.to(c.n));
    tmax = std::max(tmax, c.to(c.n));
    if (c.bl(c.n) < c.bw(c.n) - 1.0) froze = true;
  }
  EXPECT_TRUE(froze);                 // the surface node held ice
  EXPECT_LT(tmin, 268.0);             // frozen well below the melting point
  EXPECT_GT(tmax, 273.15);            // and thawed again
  EXPECT_EQ(m.col.to(1), 277.0);      // the bottom node is held
  for (int i = 1; i <= m.col.n; ++i) EXPECT_TRUE(std::isfinite(m.col.to(i)));
}

TEST(RunSeasons, ColdDrySnowThroughAMonthKeepsItsWater) {
  // 8 snow nodes of 150 kg/m^3 at 262 K over frozen sand; clear and overcast
  // days alternate and the longwave radiation is estimated from the clouds.
  const std::string nodes = soil_nodes(6, 0.1, 272.0, 270.0, 100.0) + snow_nodes(8, 262.0, 150.0);
  const std::string column = column_file(6, 8, nodes, 1, 0, 1);
  const std::string met = met_hours(24 * 30, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 9) / 12.0);
    const bool cloudy = (h / 24) % 2 == 1;
    r.tkair = (cloudy ? 266.0 : 258.0) + 4.0 * day;
    r.rh = cloudy ? 90.0 : 60.0;
    r.wnsp = 2.0;
    r.qsi = day > -0.3 ? (cloudy ? 120.0 : 400.0) * (day + 0.3) : 0.0;
    r.cloud = cloudy ? 1.0 : 0.0;
  });
  ModelRun run("coldsnow", column, met);
  Model& m = *run.m;
  const double d0 = m.col.do_(m.col.nsoil + 1);
  const SnowWater b = run_and_book(m);
  const Column& c = m.col;
  ASSERT_GT(c.n, c.nsoil);
  // Dry snow: no liquid, nothing drains; the snow's water changes only by
  // what it exchanges as vapour with the air. All water fluxes enter the node
  // balances as exact differences, so the balance holds to round-off.
  EXPECT_NEAR(b.base, 0.0, 1e-12);
  EXPECT_NEAR(snow_water(c) - b.w0, -b.vapour, 1e-9 * b.w0);
  for (int i = c.nsoil + 1; i <= c.n; ++i) {
    EXPECT_LT(c.to(i), 273.0) << "node " << i;
    EXPECT_LT(c.blo(i), 1.0) << "node " << i;
  }
  // A month of metamorphism coarsens the grains of the bottom snow node.
  EXPECT_GT(c.do_(c.nsoil + 1), d0);
}

TEST(RunSeasons, RipeSnowMeltsWetsThroughAndDrains) {
  // A ripe (isothermal) cover of 0.225 m at 273.1 K under warm sunny days.
  const std::string nodes = soil_nodes(6, 0.1, 274.0, 273.2, 100.0) + snow_nodes(8, 273.1, 300.0);
  const std::string column = column_file(6, 8, nodes, 1, 1);
  const std::string met = met_hours(24 * 2, [](int h, MetRec& r) {
    const double day = std::sin(M_PI * ((h % 24) - 9) / 12.0);
    r.tkair = 281.0 + 5.0 * day;
    r.rh = 60.0;
    r.wnsp = 2.5;
    r.qsi = day > -0.5 ? 700.0 * (day + 0.5) / 1.5 : 0.0;
    r.qli = 310.0;
  });
  ModelRun run("melt", column, met);
  Model& m = *run.m;
  const SnowWater b = run_and_book(m);
  const Column& c = m.col;
  ASSERT_GT(c.n, c.nsoil);  // some snow is left
  const double w1 = snow_water(c);
  // Melt water left the base of the snow (u < 0 is downward).
  EXPECT_LT(b.base, -1.0);
  EXPECT_LT(w1, b.w0 - 1.0);
  // Water is conserved: the snow lost what drained from its base and what it
  // gave off as vapour, also through the steps in which nodes melt away and
  // are merged (an emptied node keeps its water and passes on only what it
  // received). Two effects of the scheme remain: the bookkeeping of saturated
  // nodes (satbound), and a split, which divides a node 2:1 by factors held
  // in single precision, 0.6666666865 + 0.3333333433 = 1 + 3e-8: each split
  // makes at most 3e-8 of the water of the node split, less than the snow's.
  const std::string report = run.dir.read("report.out");
  const int merges = count(report, "combined into");
  const int splits = count(report, "Subdivided");
  EXPECT_GT(merges, 0);
  const double tol = b.satbound + splits * 3e-8 * b.w0 + 1e-9 * (b.w0 + b.gross);
  EXPECT_NEAR(w1 - b.w0, b.base - b.vapour, tol);
  EXPECT_FALSE(run.dir.read("outflow.out").empty());
}

TEST(RunSeasons, RainOnColdSnowRefreezes) {
  // Rain of 1 mm/h for four hours on 67.5 kg/m^2 of snow at 255 K. Freezing
  // the 4 kg/m^2 of rain releases 4 * 333500 = 1.33 MJ/m^2, less than the
  // snow's cold content, 67.5 * 2000 * 18 = 2.4 MJ/m^2: the rain freezes in
  // the snow, its latent heat warms the snow, and the snow keeps the water.
  const std::string nodes = soil_nodes(6, 0.1, 272.0, 271.0, 100.0) + snow_nodes(8, 255.0, 300.0);
  const std::string column = column_file(6, 8, nodes);
  const std::string met = met_hours(24, [](int h, MetRec& r) {
    r.tkair = 276.0;
    r.rh = 95.0;
    r.wnsp = 2.0;
    r.qli = 300.0;
    if (h >= 2 && h < 6) {
      r.prcp = 0.001;
      r.iptype = 1;
    }
  });
  ModelRun run("rain", column, met);
  Model& m = *run.m;
  const double t0 = m.col.to(m.col.n - 2);
  const SnowWater b = run_and_book(m);
  const Column& c = m.col;
  EXPECT_NEAR(b.prcp, 4.0, 1e-9);
  // Most of the rain stays in the snow, frozen.
  EXPECT_GT(snow_water(c) - b.w0, 0.8 * b.prcp);
  double liquid = 0.0;
  for (int i = c.nsoil + 1; i <= c.n; ++i) liquid += c.blo(i) * c.dzo(i);
  EXPECT_LT(liquid, 0.2 * b.prcp);
  EXPECT_GT(c.to(c.n - 2), t0 + 1.0);  // warmed by the freezing rain
  // The surface takes the rain as the mean of the old and new flux of each
  // step, and the first step of every period starts from that period's own
  // rate: the snow takes exactly the rain of the met file, to round-off (a
  // dry step after the shower takes none of it).
  const int splits = count(run.dir.read("report.out"), "Subdivided");
  EXPECT_NEAR(snow_water(c) - b.w0, b.prcp + b.base - b.vapour,
              splits * 3e-8 * snow_water(c) + 1e-9 * (b.w0 + b.gross));
}

}  // namespace
}  // namespace talvern::test
