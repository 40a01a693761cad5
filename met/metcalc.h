#pragma once

#include "run/state.h"

namespace talvern {

// Clock of the synthetic record: whole seconds of the day.
struct MetcalcSaved {
  int tsec = 0;
};

// Fills the met record with the built-in test sequence: rain at 0.036 m/h on
// a melting snow cover at 0 C, 100 % humidity, under an overcast sky, for the
// periods up to 3 h after the start. Sets jday, ihour, imin, tkair, rh, wnsp,
// prcp, iptype, dnsnow, cloud and icltyp of `met`; init = 1 marks the first
// call. The sequence ends the run (a silent RunStop with status 0) on the
// call whose clock passes 20000 s.
void metcalc(MetState& met, int init, double dtmet, MetcalcSaved& saved);

}  // namespace talvern
