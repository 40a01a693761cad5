/*
 * Works in two stages: day terms kept in MetSaved, then the hour angle of each call, so newday = 1
 * must come before other calls unless sv already holds them.
 */
#include "met/zen.h"

#include <cmath>

#include "met/metsaved.h"

namespace talvern {

namespace {
constexpr double deg2rad = 0.017453292;
}

void zen(const RunConfig& cfg, const MetState& met, double h, MetSaved& sv) {
  const int jday = met.jday;
  double& sind = sv.sind;
  double& cosd = sv.cosd;
  double& tnoon = sv.tnoon;
  if (met.newday == 1) {
    // Day angle and the low-order Fourier series of the solar longitude and
    // the equation of time.
    const double d = (jday - 1) * 360.0 / 365.242;
    const double a = deg2rad * d;
    const double s = std::sin(a);
    const double c = std::cos(a);
    const double s2 = 2.0 * s * c;
    const double c2 = 2.0 * c * c - 1.0;
    const double sunlong =
        d + 279.9348 + 1.914827 * s - 0.079525 * c + 0.019938 * s2 - 0.001639 * c2;
    sind = 0.39785 * std::sin(deg2rad * sunlong);
    // The positive root is right because declination stays within about 23.4 degrees of the
    // equator.
    cosd = std::sqrt(1.0 - sind * sind);
    tnoon = 12.0 + 0.12357 * s - 0.004289 * c + 0.153809 * s2 + 0.060783 * c2;
  }
  // Zero at solar noon, negative before; with xlongc 0, three hours after tnoon gives 45 degrees.
  sv.hang = deg2rad * ((h - tnoon) * 15.0 - cfg.xlongc);
  const double phi = deg2rad * cfg.xlat;
  sv.cosz = std::sin(phi) * sind + std::cos(phi) * cosd * std::cos(sv.hang);
}

}  // namespace talvern
