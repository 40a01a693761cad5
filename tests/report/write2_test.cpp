// Compact period report: the period line with the snow totals and the
// profile of print times. Expected values worked out by hand below.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/write2.h"
#include "tests/support/column.h"

namespace talvern {
namespace {

// Two soil nodes (type 1) under two snow nodes (type 2). The old level is
// filled with 999 so that any use of it instead of the new level shows.
struct CompactCase : test::ReportRecords {
  CompactCase() {
    // type, name, t, dz, z, bt, bw, bl, ct, thk, d
    test::sand_under_snow(c, lt, 2, 0.7,
        {{1, "   Sand   ", 275.0, 0.5, 0.25, 1800.0, 250.0, 250.0, 1000.0, 1.5, 0.0001},
         {1, "   Sand   ", 271.0, 0.2, 0.6, 1700.0, 200.0, 12.5, 1100.0, 1.2, 0.0001},
         {2, "   Snow   ", 263.15, 0.1, 0.75, 310.0, 300.0, 0.0, 2000.0, 0.3, 0.0015},
         {2, "   Snow   ", 270.0, 0.05, 0.825, 110.0, 100.0, 0.0, 2100.0, 0.1, 0.0008}},
        test::WaterLevel::new_level);
    cfg.pinv = 24.0;
    cfg.ioutfmt = 2;
    met.iyear = 98; met.jday = 3; met.ihour = 7; met.imin = 30;
    met.tkair = 268.4;
    met.snowrateo = 1e-7;
    met.rainrateo = 2e-7;
    st.iper = 2;
    st.iter = 77;
    rs.uflow = -1.2346;
  }
  std::string run() const {
    std::ostringstream os;
    write2(os, c, lt, cfg, met, st, period_diagnostics(c, rs));
    return os.str();
  }
};

// tsg = (t(2)*dz(3) + t(3)*dz(2))/(dz(3)+dz(2)) = (271*0.1 + 263.15*0.2)/0.3
//     = (27.1 + 52.63)/0.3 = 265.7667
// swe = 0.1*300 + 0.05*100 = 35;  hs = 0.1 + 0.05 = 0.15;  outflow = 1.2346
// cc  = (273.1499938964844 - 263.15)*300*0.1*2000 + (273.1499938964844 - 270)*100*0.05*2100
//     = 9.9999938964844*60000 + 3.1499938964844*10500
//     = 599999.6338 + 33074.9359 = 633074.5697   (with 273.15 exactly it would be 633075.0)
const std::string kLine =
    "98   3   7 30      270.000    265.767    268.400     4 F     77 R|     35.000      0.150"
    "      1.235     633074.6\n";
// z - zsoil: 0.825-0.7 = 0.125, 0.75-0.7 = 0.05, 0.6-0.7 = -0.1, 0.25-0.7 = -0.45
const std::string kRow4 =
    "  4 F    0.05000    0.12500     270.000    110.0000    100.0000      0.0000     2100.0"
    "    0.10000 0.000800   Snow   \n";
// Columns after the node number and its F/T state: dz, height above zsoil, t, bt, bw, bl, ct, thk,
// d and layer name. State F here because 263.15 is below tfrz(2) = 273.0.
const std::string kRow3 =
    "  3 F    0.10000    0.05000     263.150    310.0000    300.0000      0.0000     2000.0"
    "    0.30000 0.001500   Snow   \n";
const std::string kRow2 =  // 271 < tfrz 272: frozen
    "  2 F    0.20000   -0.10000     271.000   1700.0000    200.0000     12.5000     1100.0"
    "    1.20000 0.000100   Sand   \n";
const std::string kRow1 =  // 275 > tthaw 273.10: thawed
    "  1 T    0.50000   -0.45000     275.000   1800.0000    250.0000    250.0000     1000.0"
    "    1.50000 0.000100   Sand   \n";

// Rows are joined from node 4 downwards because the profile prints top first. Style 2 stops at
// node 2, the top soil node; style 3 goes on to node 1.
TEST(TalvernWrite2, PeriodsReportedAndProfileExtent) {
  struct Case { const char* what; int ioutfmt; double pinv; int iper; std::string want; };
  const std::vector<Case> cases = {
      {"style 2 at a print time: snow and the top soil node", 2, 24, 2,
       kLine + "+\n" + kRow4 + kRow3 + kRow2 + "\n"},
      {"style 2 between print times: nothing", 2, 24, 3, ""},
      {"style 2 at a multiple of pinv", 2, 24, 48, kLine + "+\n" + kRow4 + kRow3 + kRow2 + "\n"},
      {"style 3 between print times: the line only", 3, 24, 3, kLine},
      {"style 3 at a print time: all nodes", 3, 24, 24,
       kLine + "+\n" + kRow4 + kRow3 + kRow2 + kRow1 + "\n"},
      {"style 4 behaves like 3", 4, 24, 1, kLine},
      {"pinv 0, period 2: line without profile", 2, 0, 2, kLine},
      {"pinv 0, later period: nothing", 2, 0, 5, ""},
      {"pinv 99: every period is a print time", 3, 99, 7,
       kLine + "+\n" + kRow4 + kRow3 + kRow2 + kRow1 + "\n"},
  };
  for (const Case& k : cases) {
    CompactCase w;
    w.cfg.ioutfmt = k.ioutfmt;
    w.cfg.pinv = k.pinv;
    w.st.iper = k.iper;
    EXPECT_EQ(k.want, w.run()) << k.what;
  }
}

TEST(TalvernWrite2, PrecipitationFlagRainWins) {
  struct Case { double snow, rain; char flag; };
  const Case cases[] = {{1e-7, 2e-7, 'R'}, {1e-7, 0, 'S'}, {0, 2e-7, 'R'}, {0, 0, ' '}};
  for (const Case& k : cases) {
    CompactCase w;
    // Style 3 in period 3, between print times, gives the line alone, so the whole output can be
    // compared with an edited kLine.
    w.cfg.ioutfmt = 3;
    w.st.iper = 3;
    w.met.snowrateo = k.snow;
    w.met.rainrateo = k.rain;
    std::string want = kLine;
    // The flag is the character just before the only bar in the line; with both rates zero it is a
    // blank.
    want[want.find('|') - 1] = k.flag;
    EXPECT_EQ(want, w.run()) << k.snow << " " << k.rain;
  }
}

TEST(TalvernWrite2, SnowFreeColumn) {
  CompactCase w;
  // ltype still marks nodes 3 and 4 as snow, so this also shows that nsoil, not the type, decides
  // what enters the totals.
  w.c.nsoil = 4;  // every node counted as soil: no snow totals, t(sg) = t(n)
  w.cfg.ioutfmt = 3;
  w.st.iper = 3;
  // Zero outflow has to print as 0.000; a bare negation of 0.0 would give -0.000.
  w.rs.uflow = 0.0;
  EXPECT_EQ("98   3   7 30      270.000    270.000    268.400     4 F     77 R|      0.000"
            "      0.000      0.000          0.0\n",
            w.run());
}

TEST(TalvernWrite2, NoSoilNodeProfileStartsAtNodeOne) {
  CompactCase w;
  w.c.nsoil = 0;
  for (int i = 1; i <= 4; ++i) w.c.ltype(i) = 2;
  // The first 48 characters end after the third temperature, leaving out the snow totals, which
  // change once all four nodes count as snow.
  const std::string out = w.run();
  // t(sg) falls back to t(1) = 275
  EXPECT_EQ("98   3   7 30      270.000    275.000    268.400", out.substr(0, 48));
  // The leading newline ties the match to the start of a row, so a 1 inside another column cannot
  // satisfy it.
  const std::size_t last = out.rfind("\n  1 ");
  ASSERT_NE(std::string::npos, last);
  EXPECT_EQ(std::string::npos, out.find("\n  0 "));
  EXPECT_EQ("\n\n", out.substr(out.size() - 2));
}

}  // namespace
}  // namespace talvern
