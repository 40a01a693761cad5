// A season run in two pieces, the second restarted from the state the first
// saved, against the season run in one piece on the shipped station winter:
// from the split on, the report, the budget table and the outflow table have
// the same bytes, and the two pieces' water budgets add up to the whole's.
// The split points are periods picked from the winter's met file and compact
// report; each one's state is checked to be the case it stands for.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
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

std::vector<std::string> met_lines() {
  std::ifstream f(kWinter / "met.in");
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(f, l)) lines.push_back(l);
  return lines;
}

// The winter's case with the outflow table on, the full report when asked,
// and the met records [from, to).
void make_case(const CaseDir& dir, int from, int to, bool full = false) {
  dir.copy_from(kWinter);
  std::string column = dir.read("column.in");
  const std::string off = " 400. 0 0 3600.", on = " 400. 0 1 3600.";  // bext itm ioutfl dtmet
  column.replace(column.find(off), off.size(), on);
  if (full) column.replace(column.find("2 24.0 31 "), 10, "2 24.0 01 ");  // iprint
  dir.write("column.in", column);
  static const std::vector<std::string> met = met_lines();
  std::string text;
  for (int i = from; i < to; ++i) text += met[static_cast<std::size_t>(i)] + '\n';
  dir.write("met.in", text);
}

// The first line where two texts differ, for a short failure message.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ga = static_cast<bool>(std::getline(x, la)), gb = static_cast<bool>(std::getline(y, lb));
    if (!ga && !gb) return "no difference";
    if (!ga || !gb || la != lb) {
      return "line " + std::to_string(line) + ": \"" + (ga ? la : "<end>") + "\" against \"" +
             (gb ? lb : "<end>") + "\"";
    }
  }
}

struct Outputs {
  std::string report, budget, outflow, console;
  int status = -1;
};

Outputs run(const CaseDir& dir, const StateOptions& o) {
  std::ostringstream console;
  Outputs out;
  out.status = run_talvern(dir.path(), console, o);
  out.console = console.str();
  out.report = dir.read("report.out");
  out.budget = dir.read("budget.out");
  out.outflow = dir.read("outflow.out");
  return out;
}

// precipitation, base outflow, vapour loss, storage change, residual
std::array<double, 5> water_budget(const std::string& console) {
  std::array<double, 5> v{};
  const auto p = console.find("Water budget (kg/m2):");
  EXPECT_NE(p, std::string::npos) << console;
  if (p == std::string::npos) return v;
  std::sscanf(console.c_str() + p,
              "Water budget (kg/m2): precipitation %lf, base outflow %lf, vapour loss %lf,"
              " storage change %lf, residual %lf",
              &v[0], &v[1], &v[2], &v[3], &v[4]);
  return v;
}

// The budget-table heading: its first six lines.
std::string budget_heading(const std::string& budget) {
  std::size_t p = 0;
  for (int k = 0; k < 6; ++k) p = budget.find('\n', p) + 1;
  return budget.substr(0, p);
}

struct Split {
  const char* what;
  // The first piece ends with this period of the met file (1-based), or the
  // one nearest to it, within a day, whose state is the case it stands for
  // (so that a change of the physics moves the split, not the case).
  int period;
  // 0: both runs start at the beginning of the season. Otherwise, to keep the
  // test short, both start from the state of this period, spun up once from
  // the beginning of the season without the outflow table.
  int start;
  bool full;  // the full report instead of the compact one
  // The state at the end of the split period, and of the period after it,
  // are the case the split stands for.
  bool (*holds)(const Model& state, const Model& next);
};

const Split kSplits[] = {
    {"bare autumn ground in rain, the day's last period", 504, 0, false,
     [](const Model& s, const Model&) {
       return s.col.nosnow == 1 && s.met.rainrate > 0.0 && s.met.ihour == 23;
     }},
    {"during a snowfall, full report", 1328, 0, true,
     [](const Model& s, const Model& next) {
       return s.col.nosnow == 0 && s.met.snowrate > 0.0 && s.met.isnowp > 1 &&
              next.met.snowrate > 0.0;
     }},
    {"rain on snow", 2188, 2188 - 7 * 24, false,
     [](const Model& s, const Model& next) {
       return s.col.nosnow == 0 && s.met.rainrate > 0.0 && s.met.rainrateo > 0.0 &&
              next.met.rainrate > 0.0;
     }},
    {"dry days after a snowfall that left the top node full", 2218, 2218 - 7 * 24, false,
     [](const Model& s, const Model& next) {
       return s.col.nosnow == 0 && s.met.prcp == 0.0 && s.met.prcpo == 0.0 && s.st.newnode &&
              next.met.prcp == 0.0;
     }},
    {"the period before melt-out", 5130, 5130 - 7 * 24, false,
     [](const Model& s, const Model& next) { return s.col.nosnow == 0 && next.col.nosnow == 1; }},
};

constexpr int kWindow = 24;  // periods the split may move either way

void PrintTo(const Split& s, std::ostream* os) { *os << s.what << " (period " << s.period << ")"; }

MetDate date_of(int period) {
  std::istringstream in(met_lines()[static_cast<std::size_t>(period - 1)]);
  MetDate d;
  in >> d.iyear >> d.jday >> d.ihour >> d.imin;
  return d;
}

constexpr int kAfter = 7 * 24;  // periods run on after the split

class SplitRun : public ::testing::TestWithParam<Split> {};

TEST_P(SplitRun, SecondPieceRepeatsTheWholeRunByteForByte) {
  const Split& sp = GetParam();
  const int k = sp.period + kAfter;
  CaseDir spin_dir("split-spin"), whole_dir("split-whole"), first_dir("split-first"),
      second_dir("split-second");
  StateOptions wo, fo;
  if (sp.start > 0) {
    make_case(spin_dir, 0, sp.start, sp.full);
    std::string column = spin_dir.read("column.in");
    column.replace(column.find(" 400. 0 1 3600."), 15, " 400. 0 0 3600.");
    spin_dir.write("column.in", column);
    StateOptions spin;
    spin.save_state = spin_dir.path() / "spin.state";
    std::ostringstream console;
    ASSERT_EQ(run_talvern(spin_dir.path(), console, spin), 0) << console.str();
    wo.restart = fo.restart = spin.save_state;
  }
  make_case(whole_dir, sp.start, k, sp.full);

  // The whole run also saves the states around the split, as a long run would.
  wo.save_state = whole_dir.path() / "whole.state";
  for (int p = sp.period - kWindow; p <= sp.period + kWindow + 1; ++p)
    wo.save_state_at.push_back(date_of(p));
  const Outputs whole = run(whole_dir, wo);
  ASSERT_EQ(whole.status, 0) << whole.console;
  // A spun-up start was saved without the outflow table: a parameter that
  // differs is named in a warning, and the run goes on.
  EXPECT_EQ(whole.console.find("WARNING: state file") != std::string::npos, sp.start > 0)
      << whole.console;
  auto saved = [&](int p) { return whole_dir.path() / ("whole." + iso_text(date_of(p)) + ".state"); };
  int split = 0;
  for (int d = 0; d <= kWindow && split == 0; ++d) {
    for (int p : {sp.period + d, sp.period - d}) {
      auto s = std::make_unique<Model>(), next = std::make_unique<Model>();
      load_state(read_state(saved(p)), *s);
      load_state(read_state(saved(p + 1)), *next);
      if (sp.holds(*s, *next)) {
        split = p;
        break;
      }
    }
  }
  ASSERT_GT(split, 0) << sp.what << ": no period within a day of " << sp.period << " is the case";
  std::cout << "[ split    ] " << sp.what << ": period " << split << " ("
            << met_text(date_of(split)) << ")\n";

  make_case(first_dir, sp.start, split, sp.full);
  make_case(second_dir, split, k, sp.full);
  fo.save_state = first_dir.path() / "first.state";
  const Outputs first = run(first_dir, fo);
  ASSERT_EQ(first.status, 0) << first.console;

  // The end state of the first piece is the whole run's state at the split.
  const std::string state = first_dir.read("first.state");
  const std::string at_split = whole_dir.read(saved(split).filename().string());
  EXPECT_TRUE(state == at_split) << first_difference(state, at_split);

  StateOptions so;
  so.restart = fo.save_state;
  const Outputs second = run(second_dir, so);
  ASSERT_EQ(second.status, 0) << second.console;
  EXPECT_EQ(second.console.find("WARNING"), std::string::npos) << second.console;

  // Outputs: the first piece is the beginning of the whole; the second piece
  // writes the headings and then the rest of the whole.
  auto check = [&](const char* name, const std::string& w, const std::string& a,
                   const std::string& b, const std::string& heading) {
    ASSERT_TRUE(w.starts_with(a)) << name;
    const std::string rest = w.substr(a.size());
    const std::string expected = rest.starts_with(heading) ? rest : heading + rest;
    EXPECT_TRUE(b == expected) << name << ": second piece differs from the whole run after the split, "
                               << first_difference(b, expected);
  };
  if (sp.full) {
    // The full report's run header: its title, the echo of the input (of the
    // surface the column has now) and the profile the run starts from, which
    // for the second piece is that of the state.
    const auto title = whole.report.find("Number of Nodes n=");
    ASSERT_NE(title, std::string::npos);
    EXPECT_EQ(second.report.compare(0, title, whole.report, 0, title), 0);
    const std::string rest = whole.report.substr(first.report.size());
    EXPECT_TRUE(second.report.ends_with(rest)) << "report: second piece differs after the split";
    const std::string heading = second.report.substr(0, second.report.size() - rest.size());
    EXPECT_NE(heading.find(" I/O File Names: "), std::string::npos) << heading;
    EXPECT_NE(heading.find("INITIAL CONDITIONS FROM FILE"), std::string::npos) << heading;
    EXPECT_EQ(heading.find("calc-iter"), std::string::npos) << heading;
  } else {
    check("report", whole.report, first.report, second.report, "");
  }
  check("budget", whole.budget, first.budget, second.budget, budget_heading(whole.budget));
  check("outflow", whole.outflow, first.outflow, second.outflow, "");
  EXPECT_FALSE(second.report.empty());

  // Water budget: the pieces add up to the whole (each printed to 0.001).
  const auto bw = water_budget(whole.console), b1 = water_budget(first.console),
             b2 = water_budget(second.console);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(b1[i] + b2[i], bw[i], 0.0021) << "budget term " << i;
}

INSTANTIATE_TEST_SUITE_P(StationWinter, SplitRun, ::testing::ValuesIn(kSplits),
                         [](const ::testing::TestParamInfo<Split>& info) {
                           return "period" + std::to_string(info.param.period);
                         });

}  // namespace
}  // namespace talvern::test
