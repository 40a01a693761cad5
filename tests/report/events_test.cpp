// The lines of the events a pass records: each kind's text and stream, laid
// out from the field widths (the node and convergence lines as the station
// winter's report shows them), and the order of a pass's events.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/events.h"

namespace talvern {
namespace {

struct Printed {
  std::string report, console;
};

Printed print(const Events& events) {
  std::ostringstream report, console;
  print_events(events, report, console);
  return {report.str(), console.str()};
}

TEST(ReportEvents, EachKindPrintsItsLineOnItsStream) {
  struct Case {
    Event event;
    const char* report;
    const char* console;
  };
  const std::vector<Case> cases = {
      {{EventKind::NodeAdded, 83}, " New element  83 has been added\n", ""},
      {{EventKind::TopNodeSplit, 22}, " Subdivided Top Node :  22\n", ""},
      {{EventKind::NodeSplit, 21}, " Subdivided Node :  21\n", ""},
      {{EventKind::NodesCombined, 4, 3}, " Nodes    4 AND   3 combined into   3\n", ""},
      {{EventKind::NodeMeltedOut, 4, 3}, " Node    4 is totally melted and combined into node   3\n",
       ""},
      {{EventKind::SnowGone}, " All snow is gone\n", ""},
      // The four pieces of the notice are written with no blank between them.
      {{EventKind::NewSnowVanishing},
       " New snow is evaporating ormelting faster than it is accumulating.  Increase the "
       "snowfallrate until this no longer happens, set to 0 or combine with neighboring time "
       "hack\n",
       ""},
      {{EventKind::StepForced, 0, 0, 5.0},
       "\n***convergence not obtained for time step of  5.0000E+00sec in CONVERGE ***\n\n", ""},
      {{EventKind::StepForcedHeat, 82, 0, 9.8416e-2, 5e-2},
       "   at node=  82 error in temperature est=  9.8416E-02 >  allowed=  5.0000E-02\n", ""},
      {{EventKind::StepForcedWater, 7, 0, 6.25e-2, 5e-2},
       "   at node=   7 change in saturation=  6.2500E-02 >  allowed=  5.0000E-02\n", ""},
      {{EventKind::TurbulenceUnconverged}, " Convergence problem in QTURB\n", ""},
      {{EventKind::PhaseUnconverged}, "", " ** Warning it > 200 in ftemp **\n"},
      {{EventKind::InstrumentsBuried}, "", "   **Met Instruments Are Not Above Snow!!**\n"},
      {{EventKind::GrainSizeInvalid, 4}, "", " node =  4\n"},
  };
  for (const Case& k : cases) {
    Events events;
    const Event& e = k.event;
    events.add(e.kind, e.node, e.other, e.value, e.limit);
    const Printed p = print(events);
    EXPECT_EQ(p.report, k.report) << static_cast<int>(e.kind);
    EXPECT_EQ(p.console, k.console) << static_cast<int>(e.kind);
  }
}

// A pass's events come out in the order recorded, each stream in its order;
// a cleared list prints nothing and records anew.
TEST(ReportEvents, APassPrintsInTheOrderRecorded) {
  Events events;
  events.add(EventKind::NodeAdded, 9);
  events.add(EventKind::PhaseUnconverged);
  events.add(EventKind::NodesCombined, 9, 8);
  events.add(EventKind::InstrumentsBuried);
  events.add(EventKind::SnowGone);
  const Printed p = print(events);
  EXPECT_EQ(p.report,
            " New element  9 has been added\n"
            " Nodes    9 AND   8 combined into   8\n"
            " All snow is gone\n");
  EXPECT_EQ(p.console,
            " ** Warning it > 200 in ftemp **\n"
            "   **Met Instruments Are Not Above Snow!!**\n");
  events.clear();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(print(events).report, "");
  events.add(EventKind::TopNodeSplit, 5);
  EXPECT_EQ(print(events).report, " Subdivided Top Node :  5\n");
}

}  // namespace
}  // namespace talvern
