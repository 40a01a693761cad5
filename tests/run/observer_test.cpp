// The observer interface of a run: when each observer is told, what it sees
// at the end of a period, and how a stop is told.
#include "model/observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "structure/period_diagnostics.h"
#include "run/talvern.h"
#include "tests/support/casedir.h"

namespace talvern {
namespace {

struct Recorder : RunObserver {
  std::vector<std::string> calls;
  std::vector<int> periods;  // iper seen at each period end
  std::vector<double> swe;
  void run_start(const Model& m) override {
    calls.push_back("start");
    EXPECT_EQ(m.st.iper, 0);  // no met record read yet
  }
  void period_end(const Model& m) override {
    if (calls.back() != "period") calls.push_back("period");
    periods.push_back(m.st.iper);
    swe.push_back(snowtotals(m.col).swe);
  }
  void run_end(const Model&) override { calls.push_back("end"); }
  void run_stopped(const Model&) noexcept override { calls.push_back("stopped"); }
};

const std::filesystem::path small_case =
    std::filesystem::path(TALVERN_SOURCE_DIR) / "examples" / "small";

TEST(RunObserver, ToldAtTheStartEveryPeriodEndAndTheEnd) {
  test::CaseDir dir("observer");
  dir.copy_from(small_case);
  Recorder rec;
  std::ostringstream console;
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.observers = {&rec};
  ASSERT_EQ(run_talvern(dir.path(), setup), 0) << console.str();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"start", "period", "end"}));
  // One period end per met record, in order.
  std::istringstream met(dir.read("met.in"));
  int records = 0;
  for (std::string line; std::getline(met, line);)
    records += line.find_first_not_of(' ') != std::string::npos;
  ASSERT_EQ(static_cast<int>(rec.periods.size()), records);
  for (std::size_t i = 0; i < rec.periods.size(); ++i)
    EXPECT_EQ(rec.periods[i], static_cast<int>(i) + 1);
  // The case has a snowfall: the observer sees the snow come.
  EXPECT_EQ(rec.swe.front(), 0.0);
  EXPECT_GT(*std::max_element(rec.swe.begin(), rec.swe.end()), 1.0);
  // Observers leave the model's own outputs as they are.
  test::CaseDir plain("observer-plain");
  plain.copy_from(small_case);
  std::string out;
  ASSERT_EQ(plain.run(out), 0);
  for (const char* f : {"report.out", "budget.out", "outflow.out"}) {
    EXPECT_EQ(dir.read(f), plain.read(f)) << f;
  }
}

TEST(RunObserver, AStopIsToldAndTheRunDoesNotEnd) {
  test::CaseDir dir("observer-stop");
  dir.copy_from(small_case);
  // A negative cloud cover in the second record stops the run in its second
  // period (the met file is read in full before the first).
  std::string met = dir.read("met.in");
  const std::size_t second = met.find('\n') + 1;
  std::size_t at = second;
  for (int field = 0; field < 14; ++field) {  // the low cloud cover is field 15
    at = met.find_first_not_of(' ', at);
    at = met.find(' ', at);
  }
  met.replace(at + 1, met.find(' ', at + 1) - at - 1, "-0.5");
  dir.write("met.in", met);
  Recorder rec;
  std::ostringstream console;
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.observers = {&rec};
  EXPECT_EQ(run_talvern(dir.path(), setup), 1);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"start", "period", "stopped"}));
}

// The last guard: a non-finite value in the column at a period end stops the
// run with one line naming the period, the node and the field, before the
// period is printed; the run never ends normally over it.
TEST(RunObserver, ANonFiniteColumnStopsAtThePeriodEnd) {
  test::CaseDir dir("observer-nan");
  dir.copy_from(small_case);
  Recorder rec;
  std::ostringstream console;
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.observers = {&rec};
  // A thickness that no input can give: the guard, not a reader, must see it.
  setup.after_startup = [](Model& m) { m.col.dzo(3) = std::numeric_limits<double>::quiet_NaN(); };
  EXPECT_EQ(run_talvern(dir.path(), setup), 1);
  const std::string out = console.str();
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
            "Non-finite result at the end of period 1 (met record 06 080 00 00): the thickness "
            "dz of node 3 is not a finite number\n")
      << out;
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"start", "stopped"}));
  EXPECT_EQ(out.find("Completed"), std::string::npos);
}

}  // namespace
}  // namespace talvern
