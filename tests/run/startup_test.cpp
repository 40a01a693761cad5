// Start-up of a run through the real program: the file list, its checks, and
// the stops that end a run before the time loop.
#include <gtest/gtest.h>

#include "tests/run/cases.h"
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
                 "**Error in I/O file names. Execution Terminated **\n"},
        StopCase{"nofilename", "", true,
                 "Cannot open input file \"FILENAME\"\n"},
        StopCase{"fivenames", "'column.in' 'met.in' 'm' 'r' 'b'\n", true,
                 "Error reading file \"FILENAME\" at line 1: end of file while reading file name 6\n"},
        StopCase{"nomet", kFiles, false, "Cannot open input file \"met.in\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
            " storage change 0.000, residual 0.000 (of which water of vanished snow 0.000)\n"
            "** Execution Completed ** \n");
  const std::string report = dir.read("report.out");
  EXPECT_NE(report.find("INITIAL CONDITIONS FROM FILE"), std::string::npos);
  // No time-series line: the first period only prints the header.
  EXPECT_EQ(report.find("calc-iter"), std::string::npos);
}

}  // namespace
}  // namespace talvern::test
