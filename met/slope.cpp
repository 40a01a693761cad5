#include "met/slope.h"

#include <algorithm>
#include <cmath>

#include "met/metsaved.h"

namespace talvern {

namespace {
constexpr double pi = 3.1415927;
}

void slope(const RunConfig& cfg, const MetState& met, double cosz, double albs, double& q,
           MetSaved& sv) {
  const double qdir = sv.qdir, qdif = sv.qdif, hang = sv.hang, sind = sv.sind, cosd = sv.cosd;
  const double fm = sv.fm, fh = sv.fh;
  double& sinz = sv.sinz;
  double& dazim = sv.dazim;
  double& cosdaz = sv.cosdaz;
  double& coss = sv.coss;
  double& sins = sv.sins;
  double& qdirs = sv.qdirs;
  double& qdifs = sv.qdifs;
  double& qref = sv.qref;
  if (q <= 0.0) {
    q = 0.0;
    qdirs = 0.0;
    qref = 0.0;
    return;
  }
  sinz = std::sqrt(std::max(1.0 - cosz * cosz, 0.0));  // no NaN from cosz rounded past 1
  // Anisotropy of the clear-sky diffuse radiation (circumsolar brightening).
  const double kan = 1.0 + 0.5 * sinz + 4.0 * sinz * cosz;
  coss = std::cos(pi * cfg.slope / 180.0);
  sins = std::sin(pi * cfg.slope / 180.0);
  const double phi = pi * cfg.xlat / 180.0;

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
  dazim = std::fabs(std::fabs(pi * cfg.azim / 180.0 - psi) - pi);
  cosdaz = std::cos(dazim);

  qdirs = (sinz * sins * cosdaz / cosz + coss) * qdir;
  if (qdirs < 0.0) qdirs = 0.0;

  // Clear-sky diffuse: anisotropic, brighter toward the sun.
  const double dc =
      ((pi - dazim) * (kan + coss) + (kan * coss + 1.0) * dazim) * qdif / ((kan + 1.0) * pi);
  qref = (1.0 - coss) * q * albs / 2.0;

  if (met.fclear > 0.95) {
    qdifs = dc;
    q = qdifs + qdirs + qref;
    return;
  }
  const double di = (coss + 1.0) * qdif / 2.0;  // isotropic diffuse
  if (met.icltyp[3] == 1) {
    sv.slope.dh = dc;
  } else if (met.icltyp[3] == 2) {
    sv.slope.dh = di;
  }
  const double clm = met.cloud[1] + fm;  // low and middle cover
  if (clm > 0.95) qdirs = 0.0;
  qdifs = sv.slope.dh * fh + clm * di + (1.0 - clm - fh) * dc;
  q = qdirs + qdifs + qref;
}

}  // namespace talvern
