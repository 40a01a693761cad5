// Turbulent exchange of sensible and latent heat between the surface and the
// air at the instrument heights: Monin-Obukhov similarity with an iteration
// for the Obukhov length, the stable profile function of Beljaars and
// Holtslag, Businger-Dyer-Paulson unstable functions, Andreas' scalar
// roughness lengths over snow, and windless (free-convection) floors.
#pragma once

#include <array>

#include "column/events.h"
#include "column/state.h"

namespace talvern {

// Values qturb keeps from one call to the next (all 0 before the first call).
struct QturbSaved {
  double lower = 0.0;  // bracket of the stable iteration in zeta = zT/L
  double upper = 0.0;
  double zh = 0.0;     // scalar roughness lengths (m) of heat and vapour over
  double ze = 0.0;     // snow, from the last snow-surface call
};

// Exchange coefficients sf.hsen (W/m^2 per K) and sf.hlat (W/m^2 per mb) of
// the top node's surface at temperature ts (K) with saturation vapour
// pressure es (mb), for the air of met (tkair, wnsp) and sf.ea. Reads
// cfg.hgt[1..3] (heights of the temperature, wind and humidity instruments,
// m) and cfg.bp, pc.cpair and pc.rw, vliq of the top node, the snow depth
// hsnow, and the top layer type's lcode, z0, cwlat, cwsen; wnsp must be
// positive (the met reader keeps it at 0.3 m/s or more). Also sets
// sf.rhoair = 100*bp/(287*tkair) and, over snow (lcode = 1), rewrites the
// top layer type's logz0, logzh, logze (which are read otherwise). A call
// that does not converge in 50 passes records it in `events` and keeps its
// last values. An instrument at or below the snow surface stops the run,
// recorded in `events` first.
void qturb(const Column& c, LayerTypes& lt, const PhysConst& pc, const RunConfig& cfg,
           const MetState& met, SfcFlux& sf, double ts, double es, QturbSaved& saved,
           Events& events);

// Stable profile correction psi(zeta) of Beljaars and Holtslag.
double dutch(double zeta);

// The same from its decaying term decay = exp(-0.35*zeta), which the slope
// of the profile shares.
double dutch_of(double zeta, double decay);

// Unstable profile correction at height z for Obukhov length L < 0; kind 1 is
// momentum, kind 2 heat and vapour. zr (a roughness length) bounds |L| below.
double unstable(double L, double z, double zr, int kind);

// Scalar roughness lengths zh, ze of snow from the roughness Reynolds number,
// and the profile terms logzh = ln(zt/zh), logze = ln(zq/ze).
void andreas(double ustar, double z0, double tkair, double& zh, double& ze, double& logzh,
             double& logze, double zt, double zq);

// Bulk transfer coefficient of sensible heat (W/m^2 per K).
double fqsen(double logz0, double logzh, double cpair, double rhoair, double psim, double psih,
             double u);

// Bulk transfer coefficient of vapour (kg/m^2/s per mb).
double fqlat(double logz0, double logze, double rw, double tkair, double psim, double psie,
             double u);

}  // namespace talvern
