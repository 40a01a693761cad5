#pragma once

#include <array>

namespace talvern {

// Diffuse radiation of the high cloud layer on the slope from the previous
// call, kept for high-cloud types that do not define their own.
struct SlopeSaved {
  double dh = 0.0;  // W/m^2
};

// Carries the solar radiation from a horizontal surface onto a surface of
// slope angle `slope` and azimuth `azim` (degrees, counterclockwise from
// north). In: cosz, hang (radians), sind, cosd of the sun; qdir and qdif on
// the horizontal; albs the albedo of the surroundings; cloud[1] and
// icltyp[3]; fm and fh the middle and high covers seen through the layers
// below; fclear; xlat (degrees). q: in, the total on the horizontal; out, the
// total on the slope. Out: sinz, dazim (angle between the slope azimuth and
// the sun's, radians), cosdaz, coss, sins, the direct qdirs and diffuse qdifs
// on the slope and qref reflected onto it by the surroundings. When q <= 0
// only q, qdirs and qref are set (to 0). The caller guarantees cosz > 0.
void slope(double& sinz, double cosz, double& dazim, double& coss, double& q, double albs,
           double& qdifs, double& qdirs, const std::array<double, 4>& cloud,
           const std::array<int, 4>& icltyp, double fm, double fh, double fclear, double qdir,
           double qdif, double& sins, double& cosdaz, double& qref, double hang, double azim,
           double cosd, double slope, double xlat, double sind, SlopeSaved& saved);

}  // namespace talvern
