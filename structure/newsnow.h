// Precipitation entering the top of the column.
#pragma once

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// What falls on the column in a step, and the node it builds.
struct Precip {
  double rate = 0.0;    // water rate at the end of the step (m/s)
  double rateo = 0.0;   // water rate at the start of the step (m/s)
  double dzthr = 0.0;   // thickness at which the top node is full (m)
  double rhonw = 0.0;   // bulk density of the new material (kg/m^3)
  double rholnw = 0.0;  // its liquid density (kg/m^3); 900 or more makes it water
  double ssnw = 0.0;    // effective saturation of a new snow node
  double ssrnw = 0.0;   // residual saturation of a new snow node
  double dnw = 0.0;     // grain diameter of a new node (m)
};

// The period's snowfall: met.snowrate of the new snow of met (bnsnow, blsnow,
// dnsnow), full at pc.dznew, dry (lt.ssdry) with the snow's cfg.ssrsnow.
Precip snowfall(const MetState& met, const LayerTypes& lt, const PhysConst& pc,
                const RunConfig& cfg);
// Rain on saturated snow: met.rainrate as a node of water (1000 kg/m^3, a
// grain of 1 mm) full at 0.01 m.
Precip ponding_rain(const MetState& met, const LayerTypes& lt);

// Feeds precipitation p of rate p.rate (m/s of water; p.rateo at the start of
// the step) into the top node as a mass source dmdt and a thickness growth
// dzdt, or starts a new top node for it: when st.newnode is set, or when
// precipitation has just begun (met.ionset = 1) and the step is not a repeat
// of a step the step control rejected (st.outcome; a rejection by the heat
// solver alone does not count).
// A top node counts as full (sets st.newnode) once its thickness reaches
// p.dzthr, and a water-fed one at once.
// A new node is recorded in `events` and sets st.inew = 1.
void newsnow(Column& c, LayerTypes& lt, const PhysConst& pc, MetState& met, StepCtl& st,
             Events& events, const Precip& p);

}  // namespace talvern
