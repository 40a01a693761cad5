/*
 * Turns the events recorded in a pass into message lines. print_events walks the list in order and
 * print_event chooses the text and the stream by kind. The fields node, other, value and limit
 * mean what the kind makes of them, so each case reads just those its message needs.
 */
#include "report/events.h"

#include "textio/fixedwrite.h"

namespace talvern {

namespace {

void step_forced(std::ostream& report, double dt) {
  fwrite(report,
         "(/,'***convergence not obtained for time step of ',1P,E11.4,'sec in CONVERGE ***',/)",
         {dt});
}

// The switch has no default: a kind without a case here prints nothing.
void print_event(const Event& e, std::ostream& report, std::ostream& console) {
  switch (e.kind) {
    case EventKind::NodeAdded:
      freewrite(report, {"New element ", e.node, " has been added"});
      break;
    case EventKind::TopNodeSplit:
      freewrite(report, {"Subdivided Top Node : ", e.node});
      break;
    case EventKind::NodeSplit:
      freewrite(report, {"Subdivided Node : ", e.node});
      break;
    case EventKind::NodesCombined:
      // The joined node carries the number in other, hence its second use: nodes 7 and 6 give
      // "combined into 6".
      fwrite(report, "(' Nodes ',I4,' AND',I4,' combined into',I4)", {e.node, e.other, e.other});
      break;
    case EventKind::NodeMeltedOut:
      fwrite(report, "(' Node ',I4,' is totally melted and combined into',' node',I4)",
             {e.node, e.other});
      break;
    case EventKind::SnowGone:
      fwrite(report, "(' All snow is gone')");
      break;
    case EventKind::NewSnowVanishing:
      freewrite(report, {"New snow is evaporating or",
                         "melting faster than it is accumulating.  Increase the snowfall",
                         "rate until this no longer happens, set to 0 or",
                         " combine with neighboring time hack"});
      break;
    case EventKind::StepForced:
      // For this kind value is the length of the time step in seconds.
      step_forced(report, e.value);
      break;
    case EventKind::StepForcedHeat:
      // Here value is the estimated temperature error and limit the bound it is compared with. 1P
      // puts one digit before the point, so 0.05 prints as 5.0000E-02.
      fwrite(report,
             "('   at node=',I4,' error in temperature est= ',1P,E11.4,' > ',' allowed= ',1P,"
             "E11.4)",
             {e.node, e.value, e.limit});
      break;
    case EventKind::StepForcedWater:
      fwrite(report,
             "('   at node=',I4,' change in saturation= ',1P,E11.4,' > ',' allowed= ',1P,E11.4)",
             {e.node, e.value, e.limit});
      break;
    case EventKind::TurbulenceUnconverged:
      freewrite(report, {"Convergence problem in QTURB"});
      break;
    case EventKind::PhaseUnconverged:
      // std::endl flushes, so the warning is out even if the run stops soon after.
      console << " ** Warning it > 200 in ftemp **" << std::endl;
      break;
    case EventKind::InstrumentsBuried:
      freewrite(console, {"  **Met Instruments Are Not Above Snow!!**"});
      break;
    case EventKind::GrainSizeInvalid:
      freewrite(console, {"node = ", e.node});
      break;
  }
}

}  // namespace

void print_events(const Events& events, std::ostream& report, std::ostream& console) {
  for (const Event& e : events) print_event(e, report, console);
}

}  // namespace talvern
