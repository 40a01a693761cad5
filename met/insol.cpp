#include "met/insol.h"

#include <algorithm>
#include <cmath>

#include "met/metsaved.h"
#include "met/zen.h"

namespace talvern {

namespace {

constexpr double pi = 3.1415927;

// Weight of the thick-cloud part by cloud type 1..4:
// W = c*(w0 + w1*mu + w2*c + w3*mu*c + w4*mu^2 + w5*c^2).
constexpr double wk[4][6] = {
    {0.675000011920929, -3.431999921798706, 1.9290000200271606, 0.8420000076293945,
     2.693000078201294, -1.3539999723434448},
    {1.5520000457763672, -1.9570000171661377, -1.7619999647140503, 2.066999912261963,
     0.4480000138282776, 0.9319999814033508},
    {1.4290000200271606, -1.2070000171661377, -2.007999897003174, 0.8529999852180481,
     0.3240000009536743, 1.5820000171661377},
    {1.5119999647140503, -1.1759999990463257, -2.1600000858306885, 1.4199999570846558,
     -0.03200000151991844, 1.4220000505447388},
};

// Thick-cloud reflectivity (r0..r3) and transmissivity (t0..t3), cubic in mu,
// by cloud type 1..4.
constexpr double rtk[4][8] = {
    {0.256740003824234, -0.18076999485492706, -0.21961000561714172, 0.2527199983596802,
     0.6354699730873108, 0.35229000449180603, 0.08709000051021576, -0.22901999950408936},
    {0.42111000418663025, -0.04002000018954277, -0.5183299779891968, 0.40540000796318054,
     0.4356200098991394, 0.26093998551368713, 0.36427998542785645, -0.385560005903244},
    {0.6139400005340576, -0.014689999632537365, -0.17399999499320984, 0.14214999973773956,
     0.23864999413490295, 0.20142999291419983, -0.011830000206828117, -0.07891999930143356},
    {0.6914299726486206, -0.1441899985074997, -0.050999999046325684, 0.06682000309228897,
     0.1578499972820282, 0.32409998774528503, -0.14458000659942627, 0.014569999650120735},
};

// Thin-cloud (and clear-layer) reflectivity and transmissivity by layer
// position, top down: high, middle, low.
constexpr double rtn[3][8] = {
    {0.12394999712705612, -0.3476499915122986, 0.3947800099849701, -0.1462700068950653,
     0.7697700262069702, 0.49406999349594116, -0.4464699923992157, 0.1155799999833107},
    {0.15324999392032623, -0.3962000012397766, 0.4209499955177307, -0.1420000046491623,
     0.6931800246238708, 0.6822699904441833, -0.6428899765014648, 0.17910000681877136},
    {0.15945999324321747, -0.4218499958515167, 0.4880000054836273, -0.18491999804973602,
     0.6867899894714355, 0.7101200222969055, -0.7146300077438354, 0.22338999807834625},
};

// a0 + a1*mu + a2*mu^2 + a3*mu^3, summed term by term in that order.
double cubic(const double* a, double mu) {
  return a[0] + a[1] * mu + a[2] * (mu * mu) + a[3] * (mu * mu * mu);
}

}  // namespace

void insol(const RunConfig& cfg, const MetState& met, double albs, double h, double& q,
           MetSaved& sv) {
  const int jday = met.jday, newday = met.newday;
  double& cosz = sv.cosz;
  double& edist = sv.edist;
  double& qdir = sv.qdir;
  double& qdif = sv.qdif;
  q = 0.0;
  zen(cfg, met, h, sv);
  if (newday == 1) {
    const double f = 1.0001399 + 0.0167261 * std::cos(2.0 * pi * (jday - 2) / 365.242);
    edist = f * f;
    if (cfg.isolar == 2) return;
  }
  if (cosz <= 0.0) {  // sun below the horizon
    qdir = 0.0;
    qdif = 0.0;
    return;
  }
  const double mu = cosz;
  const double s = edist * 1369.2 * mu;  // top of the atmosphere, horizontal

  // Layers top down: high, middle, low. Precipitation means an overcast sky.
  double c[3] = {met.cloud[3], met.cloud[2], met.cloud[1]};
  int k[3] = {met.icltyp[3], met.icltyp[2], met.icltyp[1]};
  if (met.prcp > 1e-12) {
    c[0] = c[1] = c[2] = 1.0;
    k[0] = 2;
    k[1] = 3;
    k[2] = 4;
  }

  double r[3], t[3], dd[3];
  for (int j = 0; j < 3; ++j) {
    double w = 0.0, rk = 0.0, tk = 0.0, rn = 0.0, tn = 0.0;
    // A type outside 1..4 has no thick-cloud table: the layer counts as thin.
    const bool thick = k[j] >= 1 && k[j] <= 4;
    if (thick) {
      const double* a = wk[k[j] - 1];
      const double cj = c[j];
      w = cj * (a[0] + a[1] * mu + a[2] * cj + a[3] * mu * cj + a[4] * (mu * mu) +
                a[5] * (cj * cj));
      if (cj < 0.05) w = 0.0;
      if (cj > 0.95) w = 1.0;
      if (w > 0.0) {
        rk = cubic(rtk[k[j] - 1], mu);
        tk = cubic(rtk[k[j] - 1] + 4, mu);
      }
    }
    if (w < 1.0) {
      rn = cubic(rtn[j], mu);
      tn = cubic(rtn[j] + 4, mu);
    }
    r[j] = w * rk + (1.0 - w) * rn;
    t[j] = w * tk + (1.0 - w) * tn;
    dd[j] = std::max(t[j] - r[j], 0.0);  // direct-beam transmissivity
  }

  // Multiple reflection between the three layers and the ground.
  const double r1 = r[0], r2 = r[1], r3 = r[2], r4 = albs;
  const double t2 = t[1], t3 = t[2];
  const double t22 = t2 * t2, t32 = t3 * t3;
  double den = (1.0 - r1 * r2) * (1.0 - r2 * r3) - r1 * r3 * t22;
  den = (1.0 - r4 * r3) * den - (1.0 - r1 * r2) * r2 * r4 * t32;
  den = den - r4 * r1 * t22 * t32;
  q = t[0] * t[1] * t[2] * s / den;

  if (q <= 0.0) {
    q = 0.0;
    qdir = 0.0;
    qdif = 0.0;
  } else {
    qdir = dd[0] * dd[1] * dd[2] * s;
    qdif = q - qdir;
  }
}

}  // namespace talvern
