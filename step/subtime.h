#pragma once

#include "column/state.h"

namespace talvern {

// Interpolates the met values linearly through the period: at the first step
// of a period the rates of change are computed from the new record and its
// old-level copies (a retry of a rejected step, st.outcome, keeps them); every
// call then sets the values for the end of the step.
void subtime(MetState& met, const StepCtl& st, const RunConfig& cfg);

}  // namespace talvern
