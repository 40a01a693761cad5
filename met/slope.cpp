#include "met/slope.h"

#include <algorithm>
#include <cmath>

namespace talvern {

namespace {
constexpr double pi = 3.1415927;
}

void slope(double& sinz, double cosz, double& dazim, double& coss, double& q, double albs,
           double& qdifs, double& qdirs, const std::array<double, 4>& cloud,
           const std::array<int, 4>& icltyp, double fm, double fh, double fclear, double qdir,
           double qdif, double& sins, double& cosdaz, double& qref, double hang, double azim,
           double cosd, double slope, double xlat, double sind, SlopeSaved& saved) {
  if (q <= 0.0) {
    q = 0.0;
    qdirs = 0.0;
    qref = 0.0;
    return;
  }
  sinz = std::sqrt(std::max(1.0 - cosz * cosz, 0.0));  // no NaN from cosz rounded past 1
  // Anisotropy of the clear-sky diffuse radiation (circumsolar brightening).
  const double kan = 1.0 + 0.5 * sinz + 4.0 * sinz * cosz;
  coss = std::cos(pi * slope / 180.0);
  sins = std::sin(pi * slope / 180.0);
  const double phi = pi * xlat / 180.0;

  // Solar azimuth from north.
  double psi;
  if (sinz == 0.0) {
    psi = pi;
  } else {
    // Rounding can push the sine a hair beyond 1 when the sun is due east or west.
    const double a = std::asin(std::clamp(std::sin(hang) * cosd / sinz, -1.0, 1.0));
    if (sind - std::sin(phi) * cosz > 0.0) {
      psi = hang > 0.0 ? 2.0 * pi - a : -a;
    } else {
      psi = a + pi;
    }
  }
  dazim = std::fabs(std::fabs(pi * azim / 180.0 - psi) - pi);
  cosdaz = std::cos(dazim);

  qdirs = (sinz * sins * cosdaz / cosz + coss) * qdir;
  if (qdirs < 0.0) qdirs = 0.0;

  // Clear-sky diffuse: anisotropic, brighter toward the sun.
  const double dc =
      ((pi - dazim) * (kan + coss) + (kan * coss + 1.0) * dazim) * qdif / ((kan + 1.0) * pi);
  qref = (1.0 - coss) * q * albs / 2.0;

  if (fclear > 0.95) {
    qdifs = dc;
    q = qdifs + qdirs + qref;
    return;
  }
  const double di = (coss + 1.0) * qdif / 2.0;  // isotropic diffuse
  if (icltyp[3] == 1) {
    saved.dh = dc;
  } else if (icltyp[3] == 2) {
    saved.dh = di;
  }
  const double clm = cloud[1] + fm;  // low and middle cover
  if (clm > 0.95) qdirs = 0.0;
  qdifs = saved.dh * fh + clm * di + (1.0 - clm - fh) * dc;
  q = qdirs + qdifs + qref;
}

}  // namespace talvern
