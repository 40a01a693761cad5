// Start-up of a run through the real program: the file list, its checks, and
// the stops that end a run before the time loop.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/support/cases.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

const char* kFiles = "'column.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n";

std::string soil_case() { return column_file(4, 0, soil_nodes(4, 0.1, 280.0, 279.0, 100.0)); }

std::string two_hours() {
  return met_hours(2, [](int, MetRec& r) { r.tkair = 280.0; });
}

struct StopCase {
  const char* name;
  std::string filename;  // content of FILENAME ("" = no FILENAME at all)
  bool with_met;
  std::string console;   // expected standard output, whole
};

class RunStartupStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(RunStartupStops, EndWithTheMessageAndNonZeroStatus) {
  const StopCase& k = GetParam();
  CaseDir dir(k.name);
  if (!k.filename.empty()) dir.write("FILENAME", k.filename);
  dir.write("column.in", soil_case());
  if (k.with_met) dir.write("met.in", two_hours());
  std::string out;
  EXPECT_EQ(dir.run_program(out), 1);
  EXPECT_EQ(out, k.console);
  EXPECT_FALSE(dir.exists("report.out") && !dir.read("report.out").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunStartupStops,
    ::testing::Values(
        StopCase{"repeated", "'column.in' 'met.in' 'a' 'report.out' 'a' 'outflow.out'\n", true,
                 "   **WRITE:_I/O File name repeated.**\n"
                 "**Error in I/O file names. Execution Terminated **\n"
                 "FILENAME names \"a\" as file 3 and as file 5; the six files need six names\n"},
        StopCase{"nofilename", "", true,
                 "Cannot open input file \"FILENAME\"\n"},
        StopCase{"fivenames", "'column.in' 'met.in' 'm' 'r' 'b'\n", true,
                 "Error reading file \"FILENAME\" at line 1: end of file while reading file name 6\n"},
        StopCase{"nomet", kFiles, false, "Cannot open input file \"met.in\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });


// Stops of the parameter file and the met file, driven through the real
// program: the exact message on standard output, a non-zero status.
struct InputStop {
  const char* name;
  std::string column;
  std::string met;
  std::string console;
};

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

class RunInputStops : public ::testing::TestWithParam<InputStop> {};

TEST_P(RunInputStops, EndWithTheMessage) {
  const InputStop& k = GetParam();
  CaseDir dir(k.name);
  dir.write("FILENAME", kFiles);
  dir.write("column.in", k.column);
  dir.write("met.in", k.met);
  std::string out;
  EXPECT_NE(dir.run_program(out), 0);
  EXPECT_EQ(out, k.console);
}

const std::string kSoil = soil_case();
const std::string kMet = two_hours();
// The same soil column with estimated solar radiation, which reads the site.
const std::string kSite =
    replace_once(replace_once(kSoil, "850. 0 0 0 0", "850. 1 0 0 0"), "0.05 0.05\n",
                 "0.05 0.05\n45.0 0. 0. 0. 0\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, RunInputStops,
    ::testing::Values(
        InputStop{"dtsmin", replace_once(kSoil, "3 5. 5. 900.", "3 5. 10.5 900."), kMet,
                  "**Max allowable DTSMIN is 10 sec**\n"},
        InputStop{"nodes", column_file(1000, 0, soil_nodes(1000, 0.01, 280.0, 279.0, 100.0)), kMet,
                  "Array size (nd)is less than node number (n)+1\n"},
        InputStop{"south", replace_once(replace_once(kSite, "850. 1 0 0 0", "850. 1 0 1 0"),
                                        "45.0 0.", "-45.0 0."),
                  kMet,
                  "Slope opt. not implemented for S. Hemisph.\n"},
        InputStop{"nodegroup", kSoil.substr(0, kSoil.rfind("279.0")), kMet,
                  "ERROR: End of data list found in layer.in file.\n"},
        InputStop{"snowcd", replace_once(kSoil, "0 1 0.0 0.001 999.", "0 1 0.0 0.001 1.5"), kMet,
                  "Bad input value for Cd\n"},
        InputStop{"prcpstart", kSoil,
                  met_hours(2, [](int, MetRec& r) { r.prcp = 0.001; r.iptype = 2; }),
                  "** Execution Stopped. Precipitation at Start. **\n"},
        InputStop{"soiltop",
                  "1 24.0 1 850. 0 0 0 0 400. 0 0 3600. 0 0.78 0.04 100. 150. 0 0 3.67e5\n"
                  "2.0 2.0 2.0\n4 3 0.5 0.01 999. 1.0 1.0 1.0 1.0 1.0\n3 5. 5. 900. 300. 0.05 0.05\n" +
                      soil_nodes(4, 0.1, 280.0, 279.0, 100.0),
                  met_hours(2, [](int h, MetRec& r) { if (h == 1) { r.prcp = 0.001; r.iptype = 2; } }),
                  "If precipitaion occurs, you must initailze a null top layer with type code = 1\n"},
        InputStop{"solar", kSoil, met_hours(2, [](int, MetRec& r) { r.qsi = 9999.0; }),
                  "Incoming solar radiation is out of bounds.  If a 9999. flag is used, you must use "
                  "the solar cal-culation option.\n"},
        InputStop{"badvalue", kSoil, "90 1 0 0 abc 80 2 0 9999. 250 0 0 0.\n",
                  "Error reading file \"met.in\" at line 1: expected a real number for air "
                  "temperature, found \"abc\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunStartup, SyntheticRecordRunsToItsEnd) {
  // The built-in sequence: rain on melting snow for the periods ending at 1
  // and 2 h, then dry periods until the clock passes 20000 s, which ends the
  // run normally. The met file is connected but not read.
  CaseDir dir("synthetic");
  dir.write("FILENAME", kFiles);
  std::string column = column_file(
      4, 3, soil_nodes(4, 0.1, 274.0, 273.5, 100.0) + "273.1 0.03 300. 0.0005\n"
                                                      "273.1 0.03 300. 0.0005\n"
                                                      "273.1 0.015 300. 0.0005\n");
  column = replace_once(column, "3600. 0 0.78", "3600. 1 0.78");
  column = replace_once(column, "0.05 0.05\n", "0.05 0.05\n45.0 0. 0. 0. 0\n");
  dir.write("column.in", column);
  dir.write("met.in", "");
  std::string out;
  EXPECT_EQ(dir.run_program(out), 0) << out;
  EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;
  // Six periods: 0 h, then 1 to 5 h.
  EXPECT_NE(dir.read("report.out").find(" 36   5  0"), std::string::npos);
}


TEST(RunStartup, MeasuredSurfaceTemperaturesAreComparedEachPeriod) {
  // Twelve hours over bare soil with a measured surface temperature each
  // period (in Celsius, converted at reading) and one missing value (999.9).
  // The closing line's rms error must follow from the printed series: the
  // root of the summed squares of t(n) - tm over the periods from the second
  // on, divided by the number of records read.
  CaseDir dir("measured");
  dir.write("FILENAME", kFiles);
  dir.write("column.in", replace_once(soil_case(), "400. 0 0 3600.", "400. 1 0 3600."));
  std::string met = met_hours(12, [](int h, MetRec& r) {
    r.tkair = 278.0 + 0.5 * h;
    r.qli = 300.0;
  });
  // Free-format measured records go with a year other than 87 and 90.
  for (std::size_t p = 0; p < met.size();) {
    met.replace(p, 2, "95");
    const std::size_t nl = met.find('\n', p);
    if (nl == std::string::npos) break;
    p = nl + 1;
  }
  dir.write("met.in", met);
  std::string tm;
  for (int h = 0; h < 12; ++h) {
    const double value = h == 5 ? 999.9 : 5.0 + 0.3 * h;
    tm += "95 1 " + std::to_string(h) + " 0 4.0 " + std::to_string(value) + "\n";
  }
  dir.write("measured.in", tm);
  std::string out;
  ASSERT_EQ(dir.run_program(out), 0) << out;

  // Series lines: date (4 fields), tm, t(n), tmsg, t(sg), tkair, t(n)-tm, rms, ...
  std::istringstream rep(dir.read("report.out"));
  std::string line;
  double sum = 0.0, rms_printed = -1.0;
  int periods = 1;  // the first record has no series line
  while (std::getline(rep, line)) {
    std::istringstream f(line);
    int yy, jd, hh, mm;
    double tmv, tn, tmsg, tsg, tair, terr, rms;
    if (!(f >> yy >> jd >> hh >> mm >> tmv >> tn >> tmsg >> tsg >> tair >> terr >> rms)) continue;
    if (yy != 95) continue;
    ++periods;
    EXPECT_NEAR(tmsg, 277.15, 1e-9);  // 4.0 C
    if (tmv < 373.15) sum += (tn - tmv) * (tn - tmv);
    rms_printed = rms;
  }
  EXPECT_EQ(periods, 12);
  const double rms = std::sqrt(sum / periods);
  EXPECT_NEAR(rms_printed, rms, 0.002);  // printed to 3 decimals
  const std::string report = dir.read("report.out");
  const auto at = report.rfind("root mean square error of surface temp = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(report.substr(at + 41, 10)), rms, 0.002);
}

TEST(RunStartup, NamesDifferingOnlyInCaseAreDifferentFiles) {
  CaseDir dir("case");
  dir.write("FILENAME", "'column.in' 'met.in' 'm.in' 'report.out' 'M.in' 'outflow.out'\n");
  dir.write("column.in", soil_case());
  dir.write("met.in", two_hours());
  std::string out;
  EXPECT_EQ(dir.run_program(out), 0);
  EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;
  EXPECT_TRUE(dir.exists("M.in"));
}

TEST(RunStartup, SingleMetRecordPrintsTheInitialStateAndEnds) {
  CaseDir dir("single");
  dir.write("FILENAME", kFiles);
  dir.write("column.in", soil_case());
  dir.write("met.in", met_hours(1, [](int, MetRec& r) { r.tkair = 280.0; }));
  std::string out;
  EXPECT_EQ(dir.run_program(out), 0);
  // The water budget of a run without precipitation or outflow is all zero.
  EXPECT_EQ(out,
            " Water budget (kg/m2): precipitation 0.000, base outflow 0.000, vapour loss 0.000,"
            " storage change 0.000, residual 0.000\n"
            " Energy budget (MJ/m2): heat content change 0.000; surface 0.000, precipitation"
            " 0.000, base outflow 0.000, linearised surface flux 0.000, new snow's liquid frozen"
            " 0.000, vapour from the ice of a melting top node 0.000, last period's rain heat in a"
            " first step 0.000, melt-zone temperatures from the curve 0.000, bottom node held"
            " 0.000, thin top node 0.000, last snow node dropped 0.000, merges and splits 0.000,"
            " unconverged steps 0.000; residual 0.000 (0.000 % of the largest term)\n"
            "** Execution Completed ** \n");
  const std::string report = dir.read("report.out");
  EXPECT_NE(report.find("INITIAL CONDITIONS FROM FILE"), std::string::npos);
  // No time-series line: the first period only prints the header.
  EXPECT_EQ(report.find("calc-iter"), std::string::npos);
}

// The print option's two digits, decoded once at start-up: the tens digit
// chooses the report (0 full, 1 none, 3 a line every period), the units digit
// the energy-budget table (0 none, 1 full with its heading, 2 compact without
// one); the option itself stays as read, as the saved state's checksum of
// the parameter file reads it.
TEST(RunStartup, PrintOptionDigitsChooseTheReportAndTheBudgetTable) {
  struct Case {
    int iprint, ioutfmt, ibudget;
    const char* report;  // "full", "none" or "compact"
  };
  const Case cases[] = {
      {0, 0, 0, "full"}, {1, 0, 1, "full"},    {12, 1, 2, "none"},
      {31, 3, 1, "compact"}, {32, 3, 2, "compact"}, {30, 3, 0, "compact"},
  };
  for (const Case& k : cases) {
    const std::string column =
        column_file(4, 0, soil_nodes(4, 0.1, 280.0, 279.0, 100.0), k.iprint);
    {
      ModelRun started("print-option", column, two_hours());
      EXPECT_EQ(started.m->cfg.iprint, k.iprint);
      EXPECT_EQ(started.m->cfg.ioutfmt, k.ioutfmt) << k.iprint;
      EXPECT_EQ(started.m->cfg.ibudget, k.ibudget) << k.iprint;
    }
    CaseDir dir("print-option");
    dir.standard_filename();
    dir.write("column.in", column);
    dir.write("met.in", two_hours());
    std::string console;
    ASSERT_EQ(dir.run(console), 0) << k.iprint << ": " << console;
    const std::string budget = dir.read("budget.out");
    const std::string report = dir.read("report.out");
    switch (k.ibudget) {
      case 0: EXPECT_EQ(budget, "") << k.iprint; break;
      case 1: EXPECT_NE(budget.find("change in"), std::string::npos) << k.iprint; break;
      default:
        // One line per period, from the decimal day 1.0 on, and no heading.
        EXPECT_TRUE(budget.starts_with("  1.0000 ")) << k.iprint << ":\n" << budget;
        EXPECT_EQ(budget.find("change in"), std::string::npos) << k.iprint;
    }
    const bool table = report.find("dz(i)") != std::string::npos;
    const bool lines = report.find('|') != std::string::npos;
    EXPECT_EQ(table, std::string(k.report) == "full") << k.iprint << ":\n" << report;
    EXPECT_EQ(lines, std::string(k.report) == "compact") << k.iprint << ":\n" << report;
  }
}

}  // namespace
}  // namespace talvern::test
