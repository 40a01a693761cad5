#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Notices of a step that fails at the minimum length may still be printed in
// this met period (re-armed at the first step of every period).
struct ConvergeSaved {
  bool msgt = true;  // temperature-criterion notice
  bool msgs = true;  // saturation-criterion notice
  // The step just judged failed at the minimum length and was accepted
  // anyway (for the energy budget; not carried from one run to the next).
  bool forced = false;
};

// Judges the step just computed by the energy balance of every node and the
// change of its liquid saturation; accepts it or restores the old level, and
// chooses the length of the next step so that the last step of a met period
// ends at the period's end. Writes st (dt, dto, nstep, outcome, ngood, dtsum,
// pdone, rejected_by), the old level of c on a rejection, and saved; reads
// the step limits of cfg (ngoodmin, dssallowed, errtallowd, dtmin, dtmax,
// dtssmax, dtmet). A step accepted unconverged at the minimum length is
// recorded in `events`, once a period for each criterion.
void converge(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const RunConfig& cfg, StepCtl& st, ConvergeSaved& saved, Events& events);

}  // namespace talvern
