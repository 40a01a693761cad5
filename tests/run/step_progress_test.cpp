// Valid records on which the step control once looped for ever or the run
// stopped in the node merge's root finder, and the bound that stops a step
// control which cannot advance.
//
// - Rain of 1 or 0.5 m/h in one hour of the example: the top node is closed
//   for every rain step, no node starts while the snow below is not ponded,
//   and each retry was set back to the minimum length just rejected.
// - Two snow nodes given at exactly the melting point: snow there holds no
//   ice, and the density routine emptied the nodes before they had a mass.
// - Rain of 0.1 m/h on the station's February snow (a state saved just
//   before it): water refreezing in cold snow warms nodes across their melt
//   zone at the shortest step; carried across, each was taken for snow
//   without ice and melted out, its water flooding the next cold node, until
//   several nodes melted in one pass, one merge per pass left the others a
//   vanishing thickness, and the column filled with temperatures below 0 K.
// - Six hours of June melt on a high-alpine pack (a state saved just before
//   it): a nearly solid snow node with full pores drained in two steps almost
//   all its mass at the rate of a wet node, with the latent heat of ice it
//   did not hold, and went to -141 K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "cli/progress.h"
#include "model/observer.h"
#include "run/talvern.h"
#include "tests/support/cases.h"
#include "tests/support/casedir.h"
#include "tests/support/temperature_watch.h"
#include "textio/stop.h"

namespace talvern {
namespace {

const std::filesystem::path source = TALVERN_SOURCE_DIR;

using test::TemperatureWatch;

// The number after `key` in the console's water budget line.
double budget_term(const std::string& out, const std::string& key) {
  const auto at = out.find(key + " ");
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + key.size() + 1));
}

// Line `lineno` (1-based) of a text, changed by `edit`.
std::string edit_line(const std::string& text, int lineno,
                      const std::function<std::string(const std::string&)>& edit) {
  std::istringstream in(text);
  std::string line, out;
  for (int k = 1; std::getline(in, line); ++k) out += (k == lineno ? edit(line) : line) + "\n";
  return out;
}

// A met record with fields 11 (precipitation, m/h) and 12 (type) replaced.
std::function<std::string(const std::string&)> rain(const std::string& rate) {
  return [rate](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    f[10] = rate;
    f[11] = "1";
    std::string s;
    for (const auto& w : f) s += (s.empty() ? "" : " ") + w;
    return s;
  };
}

struct ValidCase {
  const char* name;
  std::function<void(test::CaseDir&, RunSetup&)> make;
  double tmin, tmax;  // bounds of every period's temperatures (K)
  double max_outflow; // water below the snow the forcing can give (kg/m^2)
  const char* said = "";  // a console line the run must write
  double max_residual = 0.01;  // of the console's water budget (kg/m^2)
};

TEST(StepProgress, ValidRecordsThatOnceLoopedOrStoppedRunToTheEnd) {
  const auto example = [](const char* rate) {
    return [rate](test::CaseDir& d, RunSetup&) {
      d.copy_from(source / "examples/small");
      d.write("met.in", edit_line(d.read("met.in"), 97, rain(rate)));
    };
  };
  const ValidCase cases[] = {
      // A whole metre of water in an hour: all of it may leave below.
      {"rain of 1 m/h on the example", example("1.000000"), 250.0, 300.0, 1e9},
      {"rain of 0.5 m/h on the example", example("0.500000"), 250.0, 300.0, 1e9},
      {"two snow nodes at the melting point",
       [](test::CaseDir& d, RunSetup&) {
         d.copy_from(source / "examples/small");
         std::string col = edit_line(d.read("column.in"), 4, [](const std::string& l) {
           return "2" + l.substr(1);  // two nodes of the snow layer type
         });
         d.write("column.in", col + "273.15 0.050 150. 0.\n273.15 0.050 150. 0.\n");
       },
       250.0, 300.0, 1e9,
       " Warning: snow node 10 is given at or above the melting point; it starts 2e-6 K below it,"
       " its water nearly all liquid\n"},
      // Seven hours with 100 kg/m^2 of rain at 275.7 K on snow at 266-273 K:
      // the rain's heat and seven hours of the surface exchange melt a few
      // tens of kg/m^2 at most, so no more than 130 kg/m^2 can leave below
      // (the pack melting out in the flood gave 373).
      {"rain of 0.1 m/h on the February snow of the station",
       [](test::CaseDir& d, RunSetup& setup) {
         d.copy_from(source / "tests/run/data/rain-on-winter-snow");
         setup.state.restart = d.path() / "start.state";
       },
       240.0, 285.0, 130.0},
      // No precipitation, air at 280-283 K: nothing colder than the snow's
      // 266 K at the start, nothing above the soil's 276 K. The melt-zone
      // steps of these hours leave 0.13 kg/m^2 out of the water budget, as
      // they did where the run went on (0.09 in the hour before).
      {"June melt of a high-alpine pack draining a nearly solid node",
       [](test::CaseDir& d, RunSetup& setup) {
         d.copy_from(source / "tests/run/data/june-melt-drain");
         setup.state.restart = d.path() / "start.state";
       },
       260.0, 285.0, 1e9, "", 0.2},
  };
  for (const auto& k : cases) {
    test::CaseDir dir("step-progress");
    TemperatureWatch watch;
    std::ostringstream console;
    RunSetup setup;
    setup.console = &console;
    setup.stops = &console;
    setup.observers = {&watch};
    k.make(dir, setup);
    ASSERT_EQ(run_talvern(dir.path(), setup), 0) << k.name << "\n" << console.str();
    const std::string out = console.str();
    EXPECT_TRUE(out.ends_with("** Execution Completed ** \n")) << k.name << "\n" << out;
    EXPECT_TRUE(watch.finite) << k.name;
    EXPECT_GT(watch.tmin, k.tmin) << k.name;
    EXPECT_LT(watch.tmax, k.tmax) << k.name;
    EXPECT_LT(std::fabs(budget_term(out, "residual")), k.max_residual) << k.name << "\n" << out;
    EXPECT_LT(budget_term(out, "base outflow"), k.max_outflow) << k.name << "\n" << out;
    EXPECT_NE(out.find(k.said), std::string::npos) << k.name << "\n" << out;
  }
}

// Every step rejected at the shortest length, never accepted: a step control
// that cannot advance. The run stops with one line, and the progress line has
// said that the period stalls.
TEST(StepProgress, AStepRejectedForEverStopsTheRunAndTheProgressLineSaysItStalls) {
  test::ModelRun r("stall", test::column_file(4, 0, test::soil_nodes(4, 0.1, 275.0, 273.5, 200.0)),
                   test::met_hours(3, [](int, test::MetRec&) {}));
  Model& m = *r.m;
  m.cfg.dtmin = -1.0;       // no step is short enough to be accepted anyway
  m.cfg.errtallowd = -1.0;  // and every step fails its energy criterion
  std::ostringstream line;
  ProgressLine progress(line);
  m.observers.push_back(&progress);
  progress.run_start(m);
  std::string message;
  long passes = 0;
  try {
    for (; passes < 3 * max_rejected_passes; ++passes) pass(m);
  } catch (const RunStop& e) {
    message = e.what();
  }
  EXPECT_LT(passes, max_rejected_passes + 10);
  EXPECT_EQ(message,
            "The time step makes no progress in period 2 (90   1 01 00): the step of 1.0000E-02 s "
            "was rejected 10000 times in a row by the step control (error of the energy balance)");
  EXPECT_NE(line.str().find("stalling: 5000 passes in this period, step 0.01 s"),
            std::string::npos)
      << line.str();
}

}  // namespace
}  // namespace talvern
