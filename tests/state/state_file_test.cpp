// State files of the station winter: read back and written again they are
// the same bytes; a damaged or mismatched state stops the real program with
// one line naming the file, the line and the field, status 2, before any
// output is touched; a saved profile starts a new case.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "run/talvern.h"
#include "state/state_file.h"
#include "tests/support/casedir.h"

namespace talvern::test {
namespace {

const std::filesystem::path kWinter =
    std::filesystem::path(TALVERN_SOURCE_DIR) / "examples/col-de-porte-2005";
constexpr int kSplit = 1478;  // a dry day in late November, some 30 nodes, 20 of them snow

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + '\n';
  return s;
}

// The winter's case with the met records [from, to).
void make_case(const CaseDir& dir, int from, int to) {
  dir.copy_from(kWinter);
  static const std::vector<std::string> met = lines_of(dir.read("met.in"));
  dir.write("met.in", joined({met.begin() + from, met.begin() + to}));
}

// The state at the end of period kSplit and the text of its file, made once.
const std::string& winter_state() {
  static const std::string text = [] {
    CaseDir dir("state-make");
    make_case(dir, 0, kSplit);
    StateOptions o;
    o.save_state = dir.path() / "winter.state";
    std::ostringstream console;
    EXPECT_EQ(run_talvern(dir.path(), console, o), 0) << console.str();
    return dir.read("winter.state");
  }();
  return text;
}

// Nodes of the winter state, and of its snow.
int state_nodes(const char* name) {
  for (const auto& l : lines_of(winter_state())) {
    if (l.rfind(name, 0) == 0) {
      std::istringstream in(l.substr(l.find('=') + 1));
      std::vector<int> v;
      int x = 0;
      while (in >> x) v.push_back(x);
      return v.back();
    }
  }
  return -1;
}
int nodes() { return state_nodes("col.n = "); }
int snow_nodes() { return state_nodes("lt.nnode = "); }

// "{n}", "{n+1}", "{n-1}" and "{n-2}" of a message word stand for the node counts.
std::string with_counts(std::string w) {
  const int n = nodes();
  for (const auto& [key, v] : {std::pair<std::string, int>{"{n}", n}, {"{n+1}", n + 1},
                               {"{n-1}", n - 1}, {"{n-2}", n - 2}}) {
    for (auto p = w.find(key); p != std::string::npos; p = w.find(key))
      w.replace(p, key.size(), std::to_string(v));
  }
  return w;
}

TEST(StateFile, WrittenReadAndWrittenAgainIsTheSameBytes) {
  const std::string& text = winter_state();
  CaseDir dir("state-roundtrip");
  dir.write("a.state", text);
  const StateFile sf = read_state(dir.path() / "a.state");
  auto m = std::make_unique<Model>();
  load_state(sf, *m);
  std::ostringstream again;
  write_state(*m, again, {sf.paramsum, sf.season});
  EXPECT_TRUE(again.str() == text);
  const int n = m->col.n;
  EXPECT_GT(m->lt.nnode(2), 10);  // a snow cover of many nodes
  // 17 digits carry every bit: the thickness of the top node reads back exact.
  const auto l = lines_of(text);
  const auto at = std::find(l.begin(), l.end(), "table dz " + std::to_string(n + 1));
  ASSERT_NE(at, l.end());
  double top = 0.0;
  std::sscanf((at + n)->c_str(), "%*d %lf", &top);
  EXPECT_EQ(m->col.dz(n), top);
  EXPECT_GT(top, 0.0);
}

TEST(StateFile, TheTwoRejectionFlagsGiveTheStepOutcome) {
  // The outcome of the last step is kept as the two flags files have always
  // had: a file written with either flag set reads back as that rejection and
  // is written again as it was. Both set (a step-control rejection whose
  // retry the heat solver then rejected) is a step-control rejection.
  struct Case { const char* repeat; const char* retry; StepOutcome outcome; bool same; };
  const Case cases[] = {
      {"0", "0", StepOutcome::accepted, true},
      {"1", "0", StepOutcome::rejected_by_convergence, true},
      {"0", "1", StepOutcome::rejected_by_solver, true},
      {"1", "1", StepOutcome::rejected_by_convergence, false},
  };
  const std::string& text = winter_state();
  ASSERT_NE(text.find("\nst.repeat = 0\n"), std::string::npos);
  ASSERT_NE(text.find("\nsolver_retry = 0\n"), std::string::npos);
  CaseDir dir("state-outcome");
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.repeat) + k.retry);
    std::string t = text;
    t.replace(t.find("\nst.repeat = 0\n"), 15, std::string("\nst.repeat = ") + k.repeat + "\n");
    t.replace(t.find("\nsolver_retry = 0\n"), 18,
              std::string("\nsolver_retry = ") + k.retry + "\n");
    dir.write("a.state", t);
    const StateFile sf = read_state(dir.path() / "a.state");
    auto m = std::make_unique<Model>();
    load_state(sf, *m);
    EXPECT_EQ(m->st.outcome, k.outcome);
    std::ostringstream again;
    write_state(*m, again, {sf.paramsum, sf.season});
    EXPECT_EQ(again.str() == t, k.same);
  }
}

// Runs the real program in `dir` with `args`; standard output and error.
int run_program(const CaseDir& dir, const std::string& args, std::string& out) {
  return dir.run_program(out, 120, args);
}

// A damaged state: how its lines are changed, and the line (1-based, 0: the
// last line of the file) and words the message must name.
struct BadState {
  const char* what;
  std::function<int(std::vector<std::string>&)> edit;  // returns the line to be named
  std::vector<std::string> words;
};

std::size_t find_line(const std::vector<std::string>& l, const std::string& start) {
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].rfind(start, 0) == 0) return i;
  ADD_FAILURE() << "no line starting with " << start;
  return 0;
}

// Replaces the value of row `row` of node table `name`; returns its line.
int set_row(std::vector<std::string>& l, const std::string& name, int row, const std::string& v) {
  const std::size_t i = find_line(l, "table " + name + " ") + static_cast<std::size_t>(row);
  l[i] = std::to_string(row) + " " + v;
  return static_cast<int>(i) + 1;
}

int set_value(std::vector<std::string>& l, const std::string& name, const std::string& v) {
  const std::size_t i = find_line(l, name + " = ");
  l[i] = name + " = " + v;
  return static_cast<int>(i) + 1;
}

const BadState kBad[] = {
    {"truncated inside a table",
     [](auto& l) {
       l.resize(find_line(l, "table bw ") + 5);
       return static_cast<int>(l.size());
     },
     {"field bw", "truncated"}},
    {"truncated after the last table",
     [](auto& l) {
       l.pop_back();
       return static_cast<int>(l.size());
     },
     {"end of state", "truncated"}},
    {"unknown version", [](auto& l) { return set_value(l, "format", "7"); },
     {"field format", "version 7"}},
    {"field missing",
     [](auto& l) {
       l.erase(l.begin() + static_cast<long>(find_line(l, "st.dt = ")));
       return static_cast<int>(l.size());
     },
     {"field st.dt missing"}},
    {"field repeated",
     [](auto& l) {
       const std::size_t i = find_line(l, "met.tkair = ");
       l.insert(l.begin() + static_cast<long>(i) + 1, l[i]);
       return static_cast<int>(i) + 2;
     },
     {"field met.tkair repeated"}},
    {"unknown field",
     [](auto& l) {
       const std::size_t i = find_line(l, "st.dto = ");
       l.insert(l.begin() + static_cast<long>(i), "st.dtt = 5");
       return static_cast<int>(i) + 1;
     },
     {"unknown field st.dtt"}},
    {"not a number in a table", [](auto& l) { return set_row(l, "t", 5, "nan"); },
     {"field t row 5", "not finite"}},
    {"infinite scalar", [](auto& l) { return set_value(l, "sf.qsen", "inf"); },
     {"field sf.qsen", "not finite"}},
    {"not a number at all", [](auto& l) { return set_value(l, "st.iter", "many"); },
     {"field st.iter", "integer"}},
    {"thickness of zero", [](auto& l) { return set_row(l, "dz", 2, "0"); },
     {"field dz row 2", "above 0"}},
    {"negative thickness", [](auto& l) { return set_row(l, "dzo", nodes() - 2, "-0.01"); },
     {"field dzo row {n-2}", "above 0"}},
    {"bulk water denser than water", [](auto& l) { return set_row(l, "bw", 3, "1000.5"); },
     {"field bw row 3", "bulk water density"}},
    {"negative bulk water density", [](auto& l) { return set_row(l, "bwo", 1, "-0.1"); },
     {"field bwo row 1", "bulk water density"}},
    {"temperature below 0 K", [](auto& l) { return set_row(l, "to", 4, "-3"); },
     {"field to row 4", "below 0 K"}},
    {"node count and tables disagree", [](auto& l) {
       set_value(l, "col.n", std::to_string(nodes() - 1));
       return static_cast<int>(find_line(l, "table ltype ")) + 1;
     },
     {"field ltype", "{n+1} rows", "col.n = {n-1}"}},
    {"a table row left out",
     [](auto& l) {
       const std::size_t i = find_line(l, "table ss ") + 7;
       l.erase(l.begin() + static_cast<long>(i));
       return static_cast<int>(i) + 1;
     },
     {"field ss", "row 8 out of order"}},
    {"layer-type counts and node count disagree",
     [](auto& l) {
       return set_value(l, "lt.nnode", std::to_string(nodes() - snow_nodes()) + " " +
                                           std::to_string(snow_nodes() + 1));
     },
     {"field lt.nnode", "{n+1} nodes", "col.n = {n}"}},
};

class BadStateFile : public ::testing::TestWithParam<BadState> {};

void PrintTo(const BadState& b, std::ostream* os) { *os << b.what; }

// The outputs a refused restart must leave as they were.
const char* const kOutputs[] = {"report.out", "budget.out", "outflow.out"};

void expect_untouched(const CaseDir& dir) {
  for (const char* f : kOutputs) EXPECT_EQ(dir.read(f), "earlier run\n") << f;
  EXPECT_FALSE(dir.exists("out.csv"));
  EXPECT_FALSE(dir.exists("out.nc"));
  EXPECT_FALSE(dir.exists("end.state"));
}

TEST_P(BadStateFile, StopsWithOneLineNamingFileLineAndField) {
  const BadState& b = GetParam();
  CaseDir dir("state-bad");
  make_case(dir, kSplit, kSplit + 48);
  for (const char* f : kOutputs) dir.write(f, "earlier run\n");
  auto l = lines_of(winter_state());
  const int line = b.edit(l);
  dir.write("bad.state", joined(l));

  std::string out;
  EXPECT_EQ(run_program(dir, "--restart bad.state --save-state end.state --csv out.csv "
                             "--netcdf out.nc", out), 2);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("Error reading state file \"" + std::string("bad.state") +
                     "\" at line " + std::to_string(line) + ": "),
            std::string::npos)
      << out;
  for (const auto& w : b.words) {
    EXPECT_NE(out.find(with_counts(w)), std::string::npos) << with_counts(w) << " in " << out;
  }
  expect_untouched(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, BadStateFile, ::testing::ValuesIn(kBad));

TEST(StateRestartChecks, OtherLayerTypesOrMetFileStopBeforeAnyOutput) {
  // A parameter file with other layer types: an error, not a warning.
  {
    CaseDir dir("state-types");
    make_case(dir, kSplit, kSplit + 48);
    for (const char* f : kOutputs) dir.write(f, "earlier run\n");
    dir.write("s.state", winter_state());
    std::string column = dir.read("column.in");
    column.replace(column.find("12 3 0.5"), 8, "12 2 0.5");  // the soil type becomes clay
    dir.write("column.in", column);
    std::string out;
    EXPECT_EQ(run_program(dir, "--restart s.state --csv out.csv", out), 2);
    EXPECT_EQ(out, "State file \"" + std::string("s.state") +
                       "\" holds 2 layer types of codes 3 1, but parameter file \"column.in\" has "
                       "2 of codes 2 1\n");
    expect_untouched(dir);
  }
  // A met file that does not begin with the period after the state's.
  {
    CaseDir dir("state-metdate");
    make_case(dir, kSplit + 1, kSplit + 48);
    for (const char* f : kOutputs) dir.write(f, "earlier run\n");
    dir.write("s.state", winter_state());
    std::string out;
    EXPECT_EQ(run_program(dir, "--restart s.state --csv out.csv", out), 2);
    EXPECT_EQ(out, "Met file \"met.in\" begins at 05 335 15 00, but the state \"" +
                       std::string("s.state") +
                       "\" ends at 05 335 13 00: the met file must begin at 05 335 14 00\n");
    expect_untouched(dir);
  }
  // Other parameter values: one warning line, and the run goes on.
  {
    CaseDir dir("state-warn");
    make_case(dir, kSplit, kSplit + 48);
    dir.write("s.state", winter_state());
    std::string column = dir.read("column.in");
    column.replace(column.find(" 150. "), 6, " 160. ");  // rhocmax
    dir.write("column.in", column);
    std::string out;
    EXPECT_EQ(run_program(dir, "--restart s.state", out), 0) << out;
    EXPECT_EQ(lines_of(out).size(), 4u) << out;  // the warning, two budgets, the end
    EXPECT_EQ(out.rfind("WARNING: state file \"" + std::string("s.state") +
                            "\" was saved with parameter values fnv1a64:", 0),
              0u)
        << out;
    EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;
  }
}

TEST(SaveStateOptions, DatesAndFoldersThatCannotBeSaved) {
  CaseDir dir("state-options");
  make_case(dir, 0, 48);
  std::string out;
  // A folder that does not exist is refused before the run.
  EXPECT_EQ(run_program(dir, "--save-state no/where.state", out), 2);
  EXPECT_EQ(out, "Cannot create state file \"no/where.state\": no folder \"no\"\n");
  EXPECT_FALSE(dir.exists("report.out"));
  // A date that is no period of the met file is refused before the run;
  // the run's first and last periods are saved.
  EXPECT_EQ(run_program(dir, "--save-state-at 2005-10-01T00 --save-state-at 2005-12-01T00 "
                             "--save-state s.state", out), 2);
  EXPECT_EQ(out, "--save-state-at 2005-12-01T00 (05 335 00 00): no period of met file \"met.in\" ends at "
                 "this date\n");
  EXPECT_TRUE(!dir.exists("report.out") || dir.read("report.out").empty());  // nothing run
  EXPECT_FALSE(dir.exists("s.state"));  // no empty state file left behind
  EXPECT_FALSE(dir.exists("s.2005-10-01T00.state"));
  EXPECT_EQ(run_program(dir, "--save-state-at 2005-10-01T00 --save-state-at \"05 275 23\" "
                             "--save-state s.state", out), 0)
      << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_TRUE(dir.exists("s.2005-10-01T00.state"));
  EXPECT_EQ(dir.read("s.2005-10-02T23.state"), dir.read("s.state"));
  // A date the command line cannot read is a usage error.
  EXPECT_EQ(run_program(dir, "--save-state-at 2005-13-01T00", out), 2);
  EXPECT_EQ(out.rfind("talvern: --save-state-at: \"2005-13-01T00\" is not a date of the met file", 0), 0u) << out;
}

// The INITIAL CONDITIONS rows of a full report, top node first.
std::vector<std::string> initial_rows(const std::string& report) {
  std::vector<std::string> rows;
  const auto l = lines_of(report);
  std::size_t i = 0;
  while (i < l.size() && l[i].find("INITIAL CONDITIONS FROM FILE") == std::string::npos) ++i;
  i += 5;  // the title, a blank line, two heading lines and a blank line
  for (; i < l.size() && !l[i].empty(); ++i) rows.push_back(l[i]);
  return rows;
}

TEST(SaveProfile, StartsANewCaseFromTheSavedNodes) {
  CaseDir dir("profile-save");
  make_case(dir, 0, kSplit);
  StateOptions o;
  o.save_state = dir.path() / "s.state";
  o.save_profile = dir.path() / "midwinter.in";
  std::ostringstream console;
  ASSERT_EQ(run_talvern(dir.path(), console, o), 0) << console.str();
  auto m = std::make_unique<Model>();
  load_state(read_state(o.save_state), *m);

  // The new case: the saved profile as its parameter file, with the full
  // report that echoes the profile it starts from; the next dry days.
  CaseDir next("profile-run");
  make_case(next, kSplit, kSplit + 72);
  std::string column = dir.read("midwinter.in");
  const std::string compact = "2 24.0 31 ", full = "2 24.0 01 ";
  ASSERT_EQ(column.rfind(compact, 0), 0u) << column;
  column.replace(0, compact.size(), full);
  next.write("column.in", column);
  std::string out;
  ASSERT_EQ(run_program(next, "", out), 0) << out;
  EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << out;

  const auto rows = initial_rows(next.read("report.out"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(m->col.n));
  const Column& c = m->col;
  for (int i = c.n; i >= 1; --i) {
    char want[200];
    std::snprintf(want, sizeof want, "     %3d     %6.1f          %7.3f          %7.2f          %8.6f",
                  i, c.to(i), c.dzo(i), c.bwo(i), c.do_(i));
    EXPECT_EQ(rows[static_cast<std::size_t>(c.n - i)].rfind(want, 0), 0u)
        << rows[static_cast<std::size_t>(c.n - i)] << "\nexpected " << want;
  }
  EXPECT_NE(rows.front().find("Snow"), std::string::npos) << rows.front();
}

}  // namespace
}  // namespace talvern::test
