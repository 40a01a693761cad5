// A wet May afternoon of a perturbed station winter, restarted from its state
// at noon: within the first hours a thin, almost dry snow node is given an
// outflow of 2.9 kg/m^2/s that it cannot hold, and is emptied. It keeps its
// water and passes on what it received; the heat balance must then see it
// lose nothing, and the next step must not take the outflow that never left
// it. Otherwise the node is frozen to a deep cold, the node below it is
// flagged as melted and merged into a pool of pure water, and the column
// fills with absurd temperatures until the merge's root finder stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "model/observer.h"
#include "run/talvern.h"
#include "tests/support/casedir.h"
#include "tests/support/temperature_watch.h"

namespace talvern {
namespace {

const std::filesystem::path emptied_case =
    std::filesystem::path(TALVERN_SOURCE_DIR) / "tests" / "run" / "data" / "emptied-node";

using test::TemperatureWatch;

TEST(EmptiedNode, WetMayAfternoonRunsWithPhysicalTemperaturesAndItsWater) {
  test::CaseDir dir("emptied-node");
  dir.copy_from(emptied_case);
  TemperatureWatch watch;
  std::ostringstream console;
  RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  setup.observers = {&watch};
  setup.state.restart = dir.path() / "start.state";
  ASSERT_EQ(run_talvern(dir.path(), setup), 0) << console.str();
  const std::string out = console.str();
  EXPECT_NE(out.find("** Execution Completed ** "), std::string::npos) << out;
  // Melting snow on warm soil: nothing colder than the morning's air, no
  // node above the warmest soil.
  EXPECT_TRUE(watch.finite);
  EXPECT_GT(watch.tmin, 265.0);
  EXPECT_LT(watch.tmax, 290.0);
  // The afternoon's water: 10.9 kg/m^2 of rain, drained at the base or held.
  const auto at = out.find("residual ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::fabs(std::stod(out.substr(at + 9))), 0.01) << out;
}

}  // namespace
}  // namespace talvern
