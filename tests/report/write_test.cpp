// Full printed report: run header, profile table, time-series lines.
// Expected texts are laid out by hand from the field widths; the arithmetic
// of every derived number is shown beside it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/write.h"
#include "tests/support/column.h"

namespace talvern {
namespace {

// Checks the text that write() produces by filling the model's records with hand-picked values and
// comparing the output with texts laid out column by column. Two fixtures fill the records in
// their constructors: one stands at period 1, where the run header is printed, the other at period
// 2, where a profile table and a time-series line follow. A test may change single fields before
// it calls run(), which computes the period diagnostics and returns the report as one string. That
// string is then split into lines for comparison or searched for fragments. The last test calls
// the print-time rule directly, without a report.
std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Splits at each '\n' and keeps blank lines as empty strings, so positions in the result match
// lines of the report. Empty text gives an empty vector, which is why callers check the size
// before they use back() or count from the end.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    if (ch == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  // Text after the last '\n' stays in cur and is not returned. Without this check a missing final
  // line end would show up only as one line too few.
  EXPECT_TRUE(cur.empty()) << "output does not end with a line end";
  return out;
}

// Compares the lines both sides have before it compares the counts. With EXPECT rather than
// ASSERT, a missing or extra line still leaves the differing lines in the log, and the first of
// them shows where the texts drift apart. Trailing blanks count in the comparison.
void expectLines(const std::vector<std::string>& want, const std::string& got) {
  const std::vector<std::string> have = lines(got);
  const std::size_t m = std::min(want.size(), have.size());
  for (std::size_t k = 0; k < m; ++k) EXPECT_EQ(want[k], have[k]) << "line " << k + 1;
  EXPECT_EQ(want.size(), have.size());
}

// ---------------------------------------------------------------- header
// Two sand nodes under one snow node whose grain size was estimated.
struct HeaderCase : test::ReportRecords {
  // The values differ from one another where a mix-up would otherwise go unseen: the two layer
  // types have emissivities 0.97 and 0.5, and the three instrument heights are 2.0, 1.5 and 10.25.
  // Node and type accessors count from 1, with node 3 at the surface.
  HeaderCase() {
    c.n = 3;
    c.nsoil = 2;
    lt.ln = 2;
    c.ltype(1) = 1;
    c.ltype(2) = 1;
    c.ltype(3) = 2;
    c.layername(1) = "   Sand   ";
    c.layername(2) = "   Sand   ";
    c.layername(3) = "   Snow";  // short label: padded on the right like a fixed-length name
    c.to(1) = 273.5;  c.dzo(1) = 0.5;  c.bwo(1) = 250.5; c.d(1) = 0.0001;
    c.to(2) = 272.0;  c.dzo(2) = 0.1;  c.bwo(2) = 300.0; c.d(2) = 0.0001;
    c.to(3) = 265.0;  c.dzo(3) = 0.05; c.bwo(3) = 150.0; c.d(3) = 0.000123;
    // Marks the grain diameter of node 3 as estimated. The first echo then prints "na" in place of
    // 0.000123 and resets the mark to 0, so a second echo of the same column prints the number.
    c.dest(3) = 999.0;
    lt.em(2) = 0.97;
    lt.z0(2) = 0.001;  // 0.10 cm
    lt.Cd(2) = 0.00254;
    lt.cdch(2) = 1.0;
    lt.cdce(2) = 1.25;
    lt.cwsen(2) = 2.0;
    lt.cwlat(2) = 2.7;
    lt.em(1) = 0.5;  // the bottom type must not be echoed
    cfg.pinv = 24.0;
    // The leading 0.0 is not printed. The heights for air temperature, wind speed and humidity sit
    // at indices 1 to 3.
    cfg.hgt = {0.0, 2.0, 1.5, 10.25};
    cfg.dtmin = 10.0;
    cfg.dtmax = 900.0;
    cfg.dtsmin = 5.0;
    cfg.dtssmax = 600.0;
    cfg.dssallowed = 0.01;
    cfg.errtallowd = 0.1;
    cfg.ngoodmin = 4;
    cfg.isolar = 2;
    cfg.ilwrad = 3;
    cfg.islope = 1;
    cfg.slope = 30.0;
    cfg.azim = 180.0;
    cfg.bp = 1000.0;
    cfg.bext = 400.0;
    cfg.ssrsnow = 0.04;
    // An albedo of exactly 1.0 selects an "estimated" wording instead of a printed number.
    // Together with islope 1 and the 30 degree slope it gives the "sloped surfaces" line; a value
    // such as 0.78 would be printed as it is.
    cfg.albedo = 1.0;
    cfg.rhonew = 100.0;
    cfg.rhocmax = 250.0;
    cfg.Eta0 = 3.6e6;
    cfg.istab = 0;
    // The names are longer and shorter than their print fields on purpose. The first is cut to 14
    // characters in the initial-conditions title and to 12 in the file list, while "met.in" is
    // padded to 12.
    cfg.fname = {"", "talvern_param.dat", "met.in", "tm.in", "report.out", "budget.out",
                 "outflow_table.out"};
    st.iper = 1;
  }
  // Not repeatable in general: write() changes the column by clearing the estimated-diameter mark,
  // so a second call on the same fixture may return different text.
  std::string run() {
    std::ostringstream os;
    write(os, c, lt, cfg, met, st, rs, period_diagnostics(c, rs));
    return os.str();
  }
};

TEST(TalvernWriteHeader, GoldenFirstPeriod) {
  HeaderCase h;
  const std::vector<std::string> want = {
      "",
      "WARNING: DID YOU CONVERT PRECIP IN YOUR OLD MET FILES TO SNOW WATER EQUIV (M/HR)",
      "",
      "",
      sp(20) + "Results of ZOLAN Snow Temperature Model:REV4",
      "",
      "  Input Data for This Run:",
      "",
      "     Number of Nodes n=  3",
      "     Number of Layer Types ln=   2",
      "     Major Print-Out Interval pinv=  24.0 (hr)",
      "     Met Instrument Height above Surface ",
      "          Air Temperature     2.00 (m)",
      "          Wind Speed          1.50 (m)",
      "          Relative Humidity  10.25 (m)",
      "     Minimum Time Step dtmin=   10.0 (s) ",
      "     Maximum Time Step dtmax=  900.0 (s)",
      "     Minimum Time Step if Water Flow Present dtsmin=    5.0 (s)",
      "     Maximum Time Step for Saturation Criteria dtssmax=  600.0 (s)",
      "     Max. Allowed Nodal Change in Saturation ",
      "          per Time Step dssallowed= 1.0000E-02",
      "     Maximum Allowed Error in Temperature Estimation ",
      "          per Time Step errtallowd= 1.0000E-01",
      "     Number of Consecutive Satisfactory Iterations Before ",
      "          Time Step Increase ngoodmin=    4",
      "      Solar Radiation is Measured",       // isolar 2 < 3
      "      Longwave Radiation is Estimated",   // ilwrad 3 >= 3
      "     Radiation adjusted for slope of elevation of 30. degrees, at an",
      "       azimuthal angle of180. degrees counterclockwise from North.",
      "     Barometric Pressure (mb) bp=1000.0",
      "     Surface Node Extinction Coefficient bext=400.00 (1/m)",
      "     Surface Emissivity em=     0.9700",  // em of the top node's type
      "     Residual Saturation for Snow is 0.040",
      "     Surface Albedo is estimated for sloped surfaces",
      "       WARNING:ESTIMATED ALBEDOS ARE ONLY VALID FOR CLEAR SKIES",
      "     New Snow Density has a Fixed Value of100.(kg/m3)",
      "     Upper Limit on Destructive Metamorphism Compaction is250.(kg/m3)",
      "     The Viscosity Coefficient Eta0 Is 0.3600E+07(kg-s/m2)",  // 3.6e6 >= 10^4: E form
      "      Stability Correction for Stable Conditions is On.",
      "      Corrections are Computed in ZUDOR3 (Nov, 1996)",
      "     Rougnhness length and Cd are 0.10 (cm) and 0.00254",  // 100*0.001 = 0.10 cm
      "     Ratio Cd/Ch is 1.00",
      "     Ratio Cd/Ce is 1.25",
      "     Windless Convection Coefficent for Sensible Heat is 2.00 (J/K m3)",
      "     Windless Convection Coefficent for Latent Heat is 2.70 (W/m2 mb)",
      "",
      "     LEGEND : ",
      sp(15) + "P = Nodal Phase where ",
      sp(20) + "T = Thaw",
      sp(20) + "M = Melt",
      sp(20) + "F = Frozen ",
      sp(15) + "dz = Nodal Thickness (m) ",
      sp(15) + "z = Distance From Nodal Mid-Point to Ground Surface",
      sp(15) + "t = Nodal Temperature (K)",
      sp(15) + "bt = Nodal Bulk Total Density (kg/m^3)",
      sp(15) + "bw = Nodal Bulk Water Density (kg/m^3)",
      sp(15) + "bl = Nodal Bulk Liquid Density (kg/m^3)",
      sp(15) + "ct = Nodal Effective Specific Heat (J/kg-K)",
      sp(15) + "thk = Nodal Effective Thermal Conductivity (W/m-K)",
      sp(15) + "tm = Measured Surface Temperature (K) (if Available)",
      sp(15) + "t(n) = Predicted Surface Temperature (K)",
      sp(15) + "tmsg = Measured Snow/Ground Interface Temperature  (K)(if Available)",
      sp(15) + "t(sg) = Predicted Snow/Ground Interface Temperature (K) ",
      sp(15) + "tkair = Air Temperature (K)",
      sp(15) + "rms error is based on t(n)-tm ",
      "",
      "     NOTE : Nodes Numbered in Decreasing Order from Surface",
      "",
      "",
      "",
      "          INITIAL CONDITIONS FROM FILE :talvern_param.",  // first 14 characters
      "",
      "           Temperature    Nodal Thickness Bulk Water Density  Grain Diameter    Layer Type",
      "               (k)              (m)           (kg/m^3)            (mm)      ",
      "",
      //   i       to(i)             dzo(i)            bwo(i)   d(i) or na            name
      "       3      265.0            0.050           150.00             na              Snow   ",
      "       2      272.0            0.100           300.00          0.000100           Sand   ",
      "       1      273.5            0.500           250.50          0.000100           Sand   ",
      "",
      " I/O File Names: ",
      "",
      "          talvern_para",
      "          met.in      ",
      "          tm.in       ",
      "          report.out  ",
      "          budget.out  ",
      "          outflow_tabl",
  };
  // Must come before the check of dest(3), because it is this run that clears the mark.
  expectLines(want, h.run());
  EXPECT_EQ(0.0, h.c.dest(3));  // the mark is cleared as it is printed

  // Echoed again, the estimated diameter now shows its value.
  const std::string again = h.run();
  EXPECT_NE(std::string::npos,
            again.find("       3      265.0            0.050           150.00          0.000123"));
  // The blanks on both sides restrict the search to the table entry, so "na" inside a longer word
  // would not count.
  EXPECT_EQ(std::string::npos, again.find(" na "));
}

// The option-dependent lines of the header, one case per wording.
TEST(TalvernWriteHeader, OptionWordings) {
  // The setter is a plain function pointer, so the lambdas in the table cannot capture anything.
  // Each one changes a freshly built HeaderCase, and fields it leaves alone keep the values of
  // that constructor.
  struct Case {
    const char* what;
    void (*set)(RunConfig&);
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"measured albedo, no slope line, metfile density, stability off",
       [](RunConfig& r) {
         // Both radiation codes are turned round from the golden header: 3 now makes solar
         // "Estimated" and 2 makes longwave "Measured". A rhonew of 0 means that the density comes
         // from the met file.
         r.albedo = 0.78; r.islope = 0; r.rhonew = 0.0; r.istab = 1; r.isolar = 3; r.ilwrad = 2;
       },
       {"     Surface Albedo=     0.7800\n", "      New Snow Density is Input From Metfile\n",
        "      Stability Correction for Stable Conditions is Off.\n",
        "      Solar Radiation is Estimated\n", "      Longwave Radiation is Measured\n"},
       {"WARNING:ESTIMATED", "Radiation adjusted"}},
      {"estimated albedo for bad data points",
       [](RunConfig& r) { r.albedo = 1.0; r.islope = 0; r.isolar = 2; },
       {"     Surface Albedo is estimated for bad data points\n"
        "       WARNING:ESTIMATED ALBEDOS ARE ONLY VALID FOR CLEAR SKIES\n"},
       {"Radiation adjusted"}},
      {"plain estimated albedo, estimated density, stability minimum",
       [](RunConfig& r) {
         // An albedo above 1.0 drops the "bad data points" ending that exactly 1.0 gives without a
         // slope. The density 951 lies just past the limit: it is reported as estimated from
         // temperature, while 950 in the next case is still printed as a fixed value.
         r.albedo = 1.5; r.islope = 0; r.isolar = 1; r.rhonew = 951.0; r.istab = 2;
       },
       {"     Surface Albedo is estimated\n       WARNING:",
        "      New Snow Density is Estimated from Temperature\n",
        "      Stability Correction for Stable Conditions has a minimum.\n"},
       {}},
      {"slope option without a slope prints no slope lines",
       [](RunConfig& r) { r.islope = 1; r.slope = 0.0; r.rhonew = 950.0; },
       {"     New Snow Density has a Fixed Value of950.(kg/m3)\n"},
       {"Radiation adjusted", "azimuthal"}},
  };
  for (const Case& k : cases) {
    HeaderCase h;
    k.set(h.cfg);
    const std::string out = h.run();
    for (const std::string& s : k.present)
      EXPECT_NE(std::string::npos, out.find(s)) << k.what << ": missing " << s;
    for (const std::string& s : k.absent)
      EXPECT_EQ(std::string::npos, out.find(s)) << k.what << ": unexpected " << s;
  }
}

// ------------------------------------------------------ profile and series
// Two soil nodes (type 1) under two snow nodes (type 2); the temperatures
// put one node above the thaw limit, two exactly on the melt-zone limits
// and one below the freezing limit.
struct ProfileCase : test::ReportRecords {
  // Nodes are listed from the bottom up, and z is the height of each mid-point above the column
  // base. For node 3 that is 0.5 + 0.1 + 0.04/2 = 0.62. The 0.6 is the top of the soil, which the
  // report subtracts, so soil nodes print negative heights.
  ProfileCase() {
    // type, name, t, dz, z, bt, bw, bl, ct, thk, d; the temperatures are
    // T, M (= tfrz), M (= tthaw), F
    test::sand_under_snow(c, lt, 2, 0.6,
        {{1, "   Sand   ", 274.0, 0.5, 0.25, 1800.0, 250.0, 250.0, 1000.0, 1.5, 0.0001},
         {1, "   Sand   ", 272.0, 0.1, 0.55, 1750.5, 200.25, 20.125, 1200.0, 1.25, 0.0001},
         {2, "   Snow   ", 273.14, 0.04, 0.62, 300.0, 300.0, 15.5, 2500.0, 0.2, 0.0012},
         {2, "   Snow   ", 260.5, 0.06, 0.67, 150.0, 150.0, 0.0, 1900.0, 0.08, 0.0005}},
        test::WaterLevel::old_level);  // the full report shows the old level
    cfg.pinv = 24.0;
    met.iyear = 97; met.jday = 45; met.ihour = 13; met.imin = 0;
    met.tkair = 265.25;
    // Both rates are above zero so that the flag has to choose: snow wins and the line ends in S,
    // not R.
    met.snowrateo = 1e-7;
    met.rainrateo = 2e-7;
    st.iper = 2;
    st.iter = 1234;
  }
  std::string run() {
    std::ostringstream os;
    write(os, c, lt, cfg, met, st, rs, period_diagnostics(c, rs));
    return os.str();
  }
};

// tsg = (t(2)*dz(3) + t(3)*dz(2))/(dz(3) + dz(2))
//     = (272*0.04 + 273.14*0.1)/0.14 = (10.88 + 27.314)/0.14 = 272.8143
const char* const kSeriesLine =
    "97 45  13  0      260.500    272.814    265.250     4 F   1234 S";

TEST(TalvernWriteProfile, ProfileTableThenHeadingThenLine) {
  ProfileCase p;
  // Rows run from the surface node down. Of the three blank lines after them, one closes the table
  // and two belong to the series heading.
  const std::vector<std::string> want = {
      "",
      "  i P     dz(i)       z(i)       t(i)        bt(i)       bw(i)       bl(i)       ct(i)"
      "     thk(i)     d(i)   layer",
      "           (m)        (m)        (K)        (kg/m^3)    (kg/m^3)    (kg/m^3)   (J/kg-K)"
      "   (W/m-K)     (m)  ",
      "",
      // z - zsoil: 0.67-0.6 = 0.07, 0.62-0.6 = 0.02, 0.55-0.6 = -0.05, 0.25-0.6 = -0.35
      "  4 F    0.06000    0.07000     260.500    150.0000    150.0000      0.0000     1900.0"
      "    0.08000 0.000500   Snow   ",
      "  3 M    0.04000    0.02000     273.140    300.0000    300.0000     15.5000     2500.0"
      "    0.20000 0.001200   Snow   ",
      "  2 M    0.10000   -0.05000     272.000   1750.5000    200.2500     20.1250     1200.0"
      "    1.25000 0.000100   Sand   ",
      "  1 T    0.50000   -0.35000     274.000   1800.0000    250.0000    250.0000     1000.0"
      "    1.50000 0.000100   Sand   ",
      "",
      "",
      "",
      "  date-time         t(n)       t(sg)      tkair     nodes calc-iter",
      "",
      kSeriesLine,
  };
  expectLines(want, p.run());
}

TEST(TalvernWriteProfile, PrintTimesFollowTheInterval) {
  // Period 1 is the header; 2 and multiples of pinv carry a profile; every
  // later period carries its series line; pinv = 0 never prints a profile.
  struct Case { double pinv; int iper; bool profile; };
  // An interval of 99 prints a profile in periods that are not its multiples, as period 7 shows.
  // With pinv 0 the report has no profile even at period 2, although isprinttime(0, 2) is true, so
  // write() does not follow that function alone.
  const Case cases[] = {{24, 2, true},  {24, 3, false}, {24, 24, true}, {24, 48, true},
                        {24, 25, false}, {99, 7, true},  {0, 2, false},  {0, 5, false}};
  for (const Case& k : cases) {
    ProfileCase p;
    p.cfg.pinv = k.pinv;
    p.st.iper = k.iper;
    const std::string out = p.run();
    // The series heading and the first table row are checked separately, since they must appear
    // together or not at all.
    EXPECT_EQ(k.profile, out.find("calc-iter") != std::string::npos)
        << "pinv " << k.pinv << " iper " << k.iper;
    EXPECT_EQ(k.profile, out.find("  4 F    0.06000") != std::string::npos);
    const std::vector<std::string> ls = lines(out);
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(kSeriesLine, ls.back());
    // Outside print times the output is the series line alone, with no blank line or heading
    // around it.
    if (!k.profile) {
      EXPECT_EQ(1u, ls.size());
    }
  }
}

TEST(TalvernWriteSeries, PrecipitationFlagAndInterfaceTemperature) {
  struct Case { double snow, rain; int nsoil; const char* line; };
  const Case cases[] = {
      {1e-7, 2e-7, 2, "97 45  13  0      260.500    272.814    265.250     4 F   1234 S"},
      {0.0, 2e-7, 2, "97 45  13  0      260.500    272.814    265.250     4 F   1234 R"},
      {0.0, 0.0, 2, "97 45  13  0      260.500    272.814    265.250     4 F   1234  "},
      // no snow: nsoil = n, t(sg) is the surface node's temperature
      {0.0, 0.0, 4, "97 45  13  0      260.500    260.500    265.250     4 F   1234  "},
      // no soil node at all: t(1)
      {0.0, 0.0, 0, "97 45  13  0      260.500    274.000    265.250     4 F   1234  "},
  };
  for (const Case& k : cases) {
    ProfileCase p;
    // Period 3 is no print time for the interval of 24, so the whole output is one line and can be
    // compared as a complete string. This also pins the blank that stands in for the flag when
    // nothing falls.
    p.st.iper = 3;
    p.met.snowrateo = k.snow;
    p.met.rainrateo = k.rain;
    // Only the soil count changes; the four nodes and their temperatures stay. With 4 there is no
    // node above the soil, so t(sg) is 260.5 from node 4. With 0 there is none below the
    // interface, so it is 274.0 from node 1.
    p.c.nsoil = k.nsoil;
    EXPECT_EQ(std::string(k.line) + "\n", p.run());
  }
}

TEST(TalvernWriteSeries, MeasuredTemperatureLayout) {
  ProfileCase p;
  // Switches the series to the wider layout with measured temperatures and error columns.
  p.cfg.itm = 1;
  p.met.tm = 268.0;
  p.met.tmsg = 271.5;
  // Set by hand and not consistent with the temperatures: 260.5 - 268.0 would be -7.5, yet -0.500
  // is expected. The line therefore has to print the stored error and not work it out again.
  p.rs.terr = -0.5;
  p.rs.rmserr = 1.25;
  const std::vector<std::string> ls = lines(p.run());
  // The period is a print time, so heading, blank line and series line end the output. The guard
  // keeps size() - 3 from wrapping round below zero.
  ASSERT_GE(ls.size(), 3u);
  EXPECT_EQ("  date-time         tm         t(n)      tmsg       t(sg)      tkair"
            "     t(n)-tm    rms error nodes calc-iter",
            ls[ls.size() - 3]);
  EXPECT_EQ("", ls[ls.size() - 2]);
  EXPECT_EQ("97 45  13  0      268.000    260.500    271.500    272.814    265.250"
            "    -0.500       1.250     4 F   1234 S",
            ls.back());
}

TEST(TalvernWriteProfile, TwoBlankLinesAfterRow102) {
  ProfileCase p;
  p.c.n = 104;
  // With every node counted as soil there is no snow, and the 104 rows are two more than the 102
  // after which the table is broken.
  p.c.nsoil = 104;
  for (int i = 1; i <= 104; ++i) {
    p.c.ltype(i) = 1;
    p.c.layername(i) = "   Sand   ";
    p.c.t(i) = 274.0;
  }
  const std::vector<std::string> ls = lines(p.run());
  // blank, two heading lines, blank, then rows for nodes 104..3 (102 rows)
  ASSERT_GT(ls.size(), 110u);
  // Four lines precede the table, so row k is at index 4 + k - 1 until the break. Row 102 is node
  // 104 - 101 = 3, at index 105. The first five characters hold just the node number and phase, so
  // unset fields of the added nodes do not matter.
  EXPECT_EQ("  3 T", ls[4 + 101].substr(0, 5));
  EXPECT_EQ("", ls[4 + 102]);
  EXPECT_EQ("", ls[4 + 103]);
  EXPECT_EQ("  2 T", ls[4 + 104].substr(0, 5));
  EXPECT_EQ("  1 T", ls[4 + 105].substr(0, 5));
  EXPECT_EQ("", ls[4 + 106]);
  EXPECT_EQ("", ls[4 + 107]);  // first of the heading's two blank lines
}

TEST(TalvernPrintTime, IntervalRule) {
  struct Case { double pinv; int iper; bool due; };
  // The interval need not be whole: 3 is two intervals of 1.5 and is due, 4 is not. Period 1 is
  // not due, period 2 is due even for an interval of 24 or 0, and 99 makes period 5 due without
  // being a divisor of it.
  const Case cases[] = {{24, 1, false}, {24, 2, true},   {24, 3, false}, {24, 24, true},
                        {24, 72, true}, {24, 73, false}, {99, 5, true},  {0, 2, true},
                        {0, 5, false},  {0.5, 3, true},  {1.5, 3, true}, {1.5, 4, false},
                        {1, 7, true}};
  for (const Case& k : cases)
    EXPECT_EQ(k.due, isprinttime(k.pinv, k.iper)) << k.pinv << " " << k.iper;
}

}  // namespace
}  // namespace talvern
