#pragma once

#include "column/state.h"

namespace talvern {

// Clock of the synthetic record: whole seconds of the day.
struct MetcalcSaved {
  int tsec = 0;
};

// Fills the met record with the built-in test sequence: rain at 0.036 m/h on
// a melting snow cover at 0 C, 100 % humidity, under an overcast sky, for the
// periods up to 3 h after the start. Sets jday, ihour, imin, tkair, rh, wnsp,
// prcp, iptype, dnsnow, cloud and icltyp of `met`; init = 1 marks the first
// call. Returns false, with nothing more set, on the call whose clock passes
// 20000 s: the sequence is over and the run ends as at the end of a met file.
bool metcalc(MetState& met, int init, double dtmet, MetcalcSaved& saved);

}  // namespace talvern
