// Precipitation entering the top of the column.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Feeds precipitation of rate `rate` (m/s of water; `rateo` at the start of
// the step) into the top node as a mass source dmdt and a thickness growth
// dzdt, or starts a new top node for it: when st.newnode is set, or when
// precipitation has just begun (met.ionset = 1) and the step is not a repeat
// (st.repeat, a rejection by the step control).
// The new material has bulk density rhonw and liquid density rholnw; rholnw
// of 900 or more makes it a node of water. A top node counts as full (sets
// st.newnode) once its thickness reaches dzthr, and a water-fed one at once.
// A new node is recorded in `events` and sets st.inew = 1.
void newsnow(Column& c, LayerTypes& lt, const PhysConst& pc, MetState& met, StepCtl& st,
             Events& events, double rate, double rateo, double dzthr, double rhonw,
             double ssnw, double dnw, double ssrnw, double rholnw);

}  // namespace talvern
