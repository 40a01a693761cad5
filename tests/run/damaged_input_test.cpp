// Damaged met files and file lists through the real program: each stops with
// its status and its one message before the first pass, or, where the damage
// is only a form the reader accepts, runs as the undamaged case does. A
// damaged input that ends with status 0 fails its row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSmall = fs::path(TALVERN_SOURCE_DIR) / "examples" / "small";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string join(const std::vector<std::string>& v, const char* end = "\n") {
  std::string s;
  for (const auto& l : v) s += l + end;
  return s;
}

// The fields of a met line, and the line with field k (1-based) replaced.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

std::string with_field(const std::string& line, std::size_t k, const std::string& value) {
  auto f = fields(line);
  f[k - 1] = value;
  std::string s;
  for (const auto& w : f) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The example's record fields from the air temperature on, after a date.
std::string dated(int yy, int day, int hour, const std::string& model) {
  auto f = fields(model);
  std::string s = std::to_string(yy) + " " + std::to_string(day) + " " + std::to_string(hour) + " 0";
  for (std::size_t i = 4; i < f.size(); ++i) s += " " + f[i];
  return s;
}

struct Row {
  const char* name;
  // Changes the example's met lines (and may write further files).
  std::function<std::string(std::vector<std::string>, const CaseDir&)> met;
  int status;
  std::string message;  // the whole last line of the output; "" for a normal end
  std::string filename = "";  // FILENAME, when not the example's
};

const std::string kNames = "'column.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n";

// Turns on the measured-temperature comparison of the example.
void measured(const CaseDir& dir) {
  std::string col = dir.read("column.in");
  auto ls = lines_of(col);
  ls[0] = with_field(ls[0], 10, "1");  // itm
  dir.write("column.in", join(ls));
}

// A measured-temperature line of the free layout for each met line.
std::string measured_lines(const std::vector<std::string>& met) {
  std::string s;
  for (const auto& l : met) {
    const auto f = fields(l);
    s += f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " -5.0 -5.0\n";
  }
  return s;
}

std::vector<std::string> wrap(int yy_before, int yy_after, int last_day, bool skip_hour) {
  const std::string model = lines_of(
      [] {
        std::ifstream f(kSmall / "met.in");
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
      }())[0];
  std::vector<std::string> v;
  for (int h = 20; h < 24; ++h) v.push_back(dated(yy_before, last_day, h, model));
  for (int h = 0; h < 4; ++h)
    if (!(skip_hour && h == 1)) v.push_back(dated(yy_after, 1, h, model));
  return v;
}

const char* kPeriod = "not one met period of 3600 s";

std::vector<Row> rows() {
  using V = std::vector<std::string>;
  return {
      {"a dropped line",
       [](V v, const CaseDir&) { v.erase(v.begin() + 49); return join(v); }, 2,
       "Error in file \"met.in\": the record of line 50 (06 082 02 00) comes 7200 s after the "
       "record of line 49 (06 082 00 00), " + std::string(kPeriod) + " (records missing)"},
      {"a duplicated line",
       [](V v, const CaseDir&) { v.insert(v.begin() + 49, v[49]); return join(v); }, 2,
       "Error in file \"met.in\": the record of line 51 (06 082 01 00) comes 0 s after the "
       "record of line 50 (06 082 01 00), " + std::string(kPeriod) + " (a repeated date)"},
      {"two lines swapped",
       [](V v, const CaseDir&) { std::swap(v[49], v[50]); return join(v); }, 2,
       "Error in file \"met.in\": the record of line 50 (06 082 02 00) comes 7200 s after the "
       "record of line 49 (06 082 00 00), " + std::string(kPeriod) + " (records missing)"},
      {"a line far out of place",
       [](V v, const CaseDir&) { std::swap(v[49], v[150]); return join(v); }, 2,
       "Error in file \"met.in\": the record of line 50 (06 086 06 00) comes 367200 s after the "
       "record of line 49 (06 082 00 00), " + std::string(kPeriod) + " (records missing)"},
      // The record takes its last field from the next line and ignores the
      // rest of that line: one record is gone without a trace but the dates.
      {"a line missing its last field",
       [](V v, const CaseDir&) {
         v[49] = v[49].substr(0, v[49].find_last_not_of(' ') - 1);
         return join(v);
       },
       2,
       "Error in file \"met.in\": the record of line 52 (06 082 03 00) comes 7200 s after the "
       "record of line 50 (06 082 01 00), " + std::string(kPeriod) +
           " (records missing); the record of line 50 took its last field from line 51"},
      {"a file cut inside its last record",
       [](V v, const CaseDir&) { v.resize(60); return join(v) + " 6  82 12  0  262.1 70.0"; }, 2,
       "Error reading file \"met.in\" at line 61: end of file while reading wind speed (the "
       "file ends inside the record of line 61)"},
      {"an empty file", [](V, const CaseDir&) { return std::string(); }, 2,
       "Error reading file \"met.in\": it holds no met record"},
      {"blank lines only", [](V, const CaseDir&) { return std::string("\n  \n\t\n"); }, 2,
       "Error reading file \"met.in\": it holds no met record"},
      {"a folder as the met file", [](V v, const CaseDir&) { return join(v); }, 2,
       "talvern: Input file \"sub\" is a directory, not a regular file",
       "'column.in' 'sub' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n"},
      {"a long unreadable value, cut in the message",
       [](V v, const CaseDir&) {
         v[49] = with_field(v[49], 5, std::string(30, 'x') + std::string(30, 'y'));
         return join(v);
       },
       1,
       "Error reading file \"met.in\" at line 50: expected a real number for air temperature, "
       "found \"" + std::string(30, 'x') + std::string(10, 'y') + "...\""},
      {"a minute of 60",
       [](V v, const CaseDir&) { v[49] = with_field(v[49], 4, "60"); return join(v); }, 1,
       "Bad value in file \"met.in\" at line 50: minute 60 is outside 0 to 59"},
      {"a minute far out of range",
       [](V v, const CaseDir&) { v[49] = with_field(v[49], 4, "999999999"); return join(v); }, 1,
       "Bad value in file \"met.in\" at line 50: minute 999999999 is outside 0 to 59"},
      // The measured temperatures are read along the records before the first pass.
      {"measured temperatures out of step",
       [](V v, const CaseDir& d) {
         measured(d);
         auto tm = lines_of(measured_lines(v));
         tm[2] = with_field(tm[2], 3, "5");
         d.write("measured.in", join(tm));
         return join(v);
       },
       2, "** file of measured values out of sync with met data**"},
      {"measured temperatures that end early",
       [](V v, const CaseDir& d) {
         measured(d);
         d.write("measured.in", measured_lines(V(v.begin(), v.begin() + 100)));
         return join(v);
       },
       2,
       "Error reading file \"measured.in\" at line 100: end of file while reading the measured "
       "temperatures of day 84 hour 4 minute 0"},
      // Across the end of a year the year stays or advances by one; a
      // missing record there is missing all the same.
      {"a year that stays at its end",
       [](V, const CaseDir&) { return join(wrap(6, 6, 365, false)); }, 0, ""},
      {"a year that advances at its end",
       [](V, const CaseDir&) { return join(wrap(6, 7, 365, false)); }, 0, ""},
      {"a leap year that advances at its end",
       [](V, const CaseDir&) { return join(wrap(8, 9, 366, false)); }, 0, ""},
      {"a leap year whose last day is missing",
       [](V, const CaseDir&) { return join(wrap(8, 9, 365, false)); }, 2,
       "Error in file \"met.in\": the record of line 5 (09 001 00 00) comes 90000 s after the "
       "record of line 4 (08 365 23 00), " + std::string(kPeriod) + " (records missing)"},
      {"a record missing after the new year",
       [](V, const CaseDir&) { return join(wrap(6, 7, 365, true)); }, 2,
       "Error in file \"met.in\": the record of line 6 (07 001 02 00) comes 7200 s after the "
       "record of line 5 (07 001 00 00), " + std::string(kPeriod) + " (records missing)"},
      // The file list.
      {"a name given twice in FILENAME", [](V v, const CaseDir&) { return join(v); }, 1,
       "FILENAME names \"budget.out\" as file 3 and as file 5; the six files need six names",
       "'column.in' 'met.in' 'budget.out' 'report.out' 'budget.out' 'outflow.out'\n"},
      {"a report in a missing folder", [](V v, const CaseDir&) { return join(v); }, 1,
       "Cannot create output file \"no/such/report.out\": no folder \"no/such\"",
       "'column.in' 'met.in' 'measured.in' 'no/such/report.out' 'budget.out' 'outflow.out'\n"},
      {"a long missing name, cut in the message", [](V v, const CaseDir&) { return join(v); }, 1,
       "Cannot open input file \"met-of-a-station-whose-name-runs-on-and-...\"",
       "'column.in' 'met-of-a-station-whose-name-runs-on-and-on-and-on.in' 'measured.in' "
       "'report.out' 'budget.out' 'outflow.out'\n"},
  };
}

TEST(DamagedInput, EachStopsWithItsStatusAndMessageBeforeTheFirstPass) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    CaseDir dir("damaged");
    dir.copy_from(kSmall);
    fs::create_directory(dir.path() / "sub");
    if (!row.filename.empty()) dir.write("FILENAME", row.filename);
    dir.write("met.in", row.met(lines_of(dir.read("met.in")), dir));
    std::string out;
    const int status = dir.run_program(out, 60, "--no-progress --csv run.csv --netcdf run.nc");
    EXPECT_EQ(status, row.status) << out;
    const auto said = lines_of(out);
    if (row.status == 0) {
      EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;
      continue;
    }
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), row.message);
    // Refused before the first pass: no period in the outputs, no CSV or
    // NetCDF file at all.
    for (const char* name : {"report.out", "budget.out"}) {
      if (dir.exists(name)) {
        EXPECT_EQ(dir.read(name), "") << name;
      }
    }
    EXPECT_FALSE(dir.exists("run.csv"));
    EXPECT_FALSE(dir.exists("run.nc"));
  }
}

// A stop whose message names a file the user does not have: its
// second line says what happened here, by how much and when.
TEST(DamagedInput, BuriedInstrumentsSayByHowMuchAndWhen) {
  CaseDir dir("buried");
  dir.copy_from(kSmall);
  auto col = lines_of(dir.read("column.in"));
  col[1] = with_field(col[1], 1, "0.3");  // the thermometer 0.3 m up: the snowfall reaches it
  dir.write("column.in", join(col));
  std::string out;
  EXPECT_EQ(dir.run_program(out, 60, "--no-progress"), 1) << out;
  EXPECT_TRUE(out.ends_with(
      "**Error in Layer.in, Line 3.  Execution Terminated**\n"
      "The snow, 0.301 m deep, is 0.001 m above the lowest instrument (heights hgt 0.3, 2, 2 m) "
      "in period 20 (met record 06 080 19 00)\n"))
      << out;
}

// The lines of the pass that stops come out before the stop: the snowfall
// of 06:00 starts node 9, whose top reaches the instruments 0.02 m up in the
// same pass. The report ends with the new node after the last whole period
// (8 nodes), the console with the warning, then the stop.
TEST(DamagedInput, TheStoppingPassPrintsItsLinesFirst) {
  CaseDir dir("buried-lines");
  dir.copy_from(kSmall);
  auto col = lines_of(dir.read("column.in"));
  col[1] = with_field(with_field(with_field(col[1], 1, "0.02"), 2, "0.02"), 3, "0.02");
  dir.write("column.in", join(col));
  std::string out;
  EXPECT_EQ(dir.run_program(out, 60, "--no-progress"), 1) << out;
  EXPECT_TRUE(out.ends_with(
      "   **Met Instruments Are Not Above Snow!!**\n"
      "**Error in Layer.in, Line 3.  Execution Terminated**\n"
      "The snow, 0.020 m deep, is 0.000 m above the lowest instrument (heights hgt 0.02, 0.02, "
      "0.02 m) in period 7 (met record 06 080 06 00)\n"))
      << out;
  EXPECT_TRUE(dir.read("report.out")
                  .ends_with(" 6 80   5  0      268.992    268.992    269.130     8 F    161  \n"
                             " New element  9 has been added\n"))
      << dir.read("report.out");
}

// Forms that the reader takes as they are: the run is the undamaged one.
TEST(DamagedInput, AcceptedFormsRunAsTheUndamagedCase) {
  CaseDir ref("accepted-ref");
  ref.copy_from(kSmall);
  std::string want;
  ASSERT_EQ(ref.run_program(want, 60, "--no-progress"), 0) << want;
  const std::string report = ref.read("report.out");
  const auto met = lines_of(ref.read("met.in"));
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"blank lines at the end", join(met) + "\n   \n\n"},
      {"lines ended by a carriage return alone", join(met, "\r")},
      {"lines ended by CR LF", join(met, "\r\n")},
  };
  for (const auto& [what, text] : forms) {
    SCOPED_TRACE(what);
    CaseDir dir("accepted");
    dir.copy_from(kSmall);
    dir.write("met.in", text);
    std::string out;
    EXPECT_EQ(dir.run_program(out, 60, "--no-progress"), 0) << out;
    EXPECT_EQ(out, want);
    EXPECT_EQ(dir.read("report.out"), report);
  }
}

// A negative precipitation is none, as the model treats it: the water budget
// books what the model received, the budget table prints the record's value.
TEST(DamagedInput, NegativePrecipitationIsBookedAsNone) {
  CaseDir dir("negative-prcp");
  dir.copy_from(kSmall);
  auto met = lines_of(dir.read("met.in"));
  ASSERT_EQ(fields(met[29])[10], "0.000000");
  met[29] = with_field(met[29], 11, "-0.5");
  dir.write("met.in", join(met));
  std::string out;
  ASSERT_EQ(dir.run_program(out, 60, "--no-progress"), 0) << out;
  EXPECT_NE(out.find("precipitation 47.000,"), std::string::npos) << out;
  EXPECT_NE(out.find("residual 0.000\n"), std::string::npos) << out;
  EXPECT_NE(dir.read("budget.out").find("| -.500 "), std::string::npos);
}

}  // namespace
}  // namespace talvern::test
