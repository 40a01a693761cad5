#include "met/metcalc.h"

namespace talvern {

bool metcalc(MetState& met, int init, double dtmet, MetcalcSaved& saved) {
  if (init == 1) {
    met.jday = 36;
    met.ihour = 0;
    met.imin = 0;
    saved.tsec = 0;
  } else {
    saved.tsec += static_cast<int>(dtmet);
    if (saved.tsec > 86399) saved.tsec = 0;  // the day number is not advanced
    met.ihour = saved.tsec / 3600;
    met.imin = (saved.tsec - 3600 * met.ihour) / 60;
  }
  met.tkair = 273.15;
  met.rh = 100.0;
  met.wnsp = 0.0;
  met.prcp = 0.036;
  if (init == 1 || saved.tsec >= 10800) met.prcp = 0.0;
  // The end of the synthetic sequence is the normal end of such a run, as the
  // end of a met file is (a stop without a message would read as a failure).
  if (saved.tsec > 20000) return false;
  met.iptype = 1;
  met.dnsnow = 0.0;
  met.cloud[1] = met.cloud[2] = met.cloud[3] = 1.0;
  met.icltyp[1] = 4;
  met.icltyp[2] = 3;
  met.icltyp[3] = 2;
  return true;
}

}  // namespace talvern
