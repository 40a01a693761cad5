// Humidity, wet-bulb, sky radiation, sun position, insolation and slope
// radiation checked against textbook values and hand-worked arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "met/fvapri.h"
#include "met/fvaprw.h"
#include "met/insol.h"
#include "met/metsaved.h"
#include "met/skyrad.h"
#include "met/slope.h"
#include "met/wetbulb.h"
#include "met/zen.h"

namespace talvern {
namespace {

constexpr double e0 = 6.1368;

// ------------------------------------------------------------ vapour pressure
TEST(MetVapour, SaturationAgainstTables) {
  // Saturation pressures (mb) from the Smithsonian tables: over water
  // 1.254 (-20 C, supercooled), 2.865 (-10 C), 23.39 (20 C), 42.47 (30 C);
  // over ice 1.032 (-20 C), 2.599 (-10 C). The Magnus fits are within 0.3 %.
  struct Case { double t, water, ice; };
  const Case cases[] = {{253.15, 1.254, 1.032}, {263.15, 2.865, 2.599},
                        {293.15, 23.39, -1}, {303.15, 42.47, -1}};
  for (const auto& k : cases) {
    EXPECT_NEAR(fvaprw(k.t, 100.0, e0), k.water, 0.004 * k.water) << k.t;
    if (k.ice > 0) {
      EXPECT_NEAR(fvapri(k.t, 100.0, e0), k.ice, 0.004 * k.ice) << k.t;
    }
  }
  // Above freezing fvapri is the water curve.
  EXPECT_DOUBLE_EQ(fvapri(293.15, 100.0, e0), fvaprw(293.15, 100.0, e0));
  // Relative humidity scales linearly.
  EXPECT_DOUBLE_EQ(fvaprw(263.15, 40.0, e0), 0.4 * fvaprw(263.15, 100.0, e0));
}

TEST(MetVapour, TriplePointAndIceWaterSwitch) {
  EXPECT_DOUBLE_EQ(fvaprw(273.16, 100.0, e0), e0);
  EXPECT_DOUBLE_EQ(fvapri(273.16, 100.0, e0), e0);
  // 273.15 exactly is above the single-precision freezing point: water branch.
  EXPECT_DOUBLE_EQ(fvapri(273.15, 100.0, e0), fvaprw(273.15, 100.0, e0));
  // Just below it the ice branch (22.452*(t-273.16)/(t-0.61)).
  const double t = 273.1499;
  EXPECT_DOUBLE_EQ(fvapri(t, 100.0, e0),
                   std::exp(22.452 * (t - 273.16) / (t - 0.61)) * e0);
  // At -10 C: 2.61 over ice against 2.87 over water.
  EXPECT_NEAR(fvapri(263.15, 100.0, e0), 2.61, 0.005);
  EXPECT_NEAR(fvaprw(263.15, 100.0, e0), 2.87, 0.005);
}

// ------------------------------------------------------------------ wet bulb
TEST(MetWetbulb, PsychrometricValues) {
  // Saturated air: the wet bulb is the air temperature.
  for (double t : {268.15, 273.15, 283.15, 298.15}) {
    const double es = 2.7489e8 * std::exp(-4278.63 / (t - 273.15 + 242.792));
    EXPECT_NEAR(wetbulb(t, es, 1013.25), t, 0.01) << t;
  }
  // Air at 20 C and 50 % at sea level: psychrometric tables give a wet bulb
  // of 13.8 C.
  EXPECT_NEAR(wetbulb(293.15, fvaprw(293.15, 50.0, e0), 1013.25) - 273.15, 13.8, 0.3);
  // Drier air and lower pressure both cool the wet bulb further.
  const double w50 = wetbulb(283.15, fvaprw(283.15, 50.0, e0), 1000.0);
  EXPECT_LT(wetbulb(283.15, fvaprw(283.15, 20.0, e0), 1000.0), w50);
  EXPECT_LT(w50, 283.15);
}

// -------------------------------------------------------------- sky radiation
TEST(MetSkyrad, ClearSkyAndCloudTerm) {
  // Clear sky at 263.15 K, ea = 2 mb:
  //   x = 0.7 + 5.95e-5*2*exp(1500/263.15) = 0.7 + 1.19e-4*298.9 = 0.735570
  //   eps = 3.161x - 0.792 - 1.573x^2 = 2.325137 - 0.792 - 0.851092 = 0.682045
  //   Lc = eps*5.67e-8*263.15^4 = 0.682045*5.67e-8*4.79530e9 = 185.443
  const std::array<double, 4> hc{0, 1, 6, 10};
  SkyradSaved sv;
  double qli = -1;
  skyrad(263.15, 2.0, hc, qli, 1.0, 1, sv);
  EXPECT_NEAR(qli, 185.443, 0.002);
  // Overcast adds 75 W/m^2 (80 - 5*ceiling of 1 km).
  skyrad(263.15, 2.0, hc, qli, 0.0, 1, sv);
  EXPECT_NEAR(qli, 185.443 + 75.0, 0.002);
  // Without a cloud switch the previous cloud term stays.
  skyrad(263.15, 2.0, hc, qli, 1.0, 0, sv);
  EXPECT_NEAR(qli, 185.443 + 75.0, 0.002);
  // Sanity against the grey body: the clear sky emits less than the air.
  EXPECT_LT(185.443, 5.67e-8 * std::pow(263.15, 4));
}

TEST(MetSkyrad, PowersEvaluatedAsWritten) {
  // eps = 3.161x - 0.792 - 1.573*x^2 and Lc = eps*5.67e-8*tkair^4 with the
  // powers formed first; (1.573*x)*x or ((eps*5.67e-8)*T^2)*T^2 differ in the
  // last bits.
  const std::array<double, 4> hc{0, 1, 6, 10};
  const double cases[][2] = {{240.0, 1.0}, {251.0, 2.0}, {263.0, 3.0}, {272.0, 5.0},
                             {281.0, 7.0}, {286.0, 1.0}};
  for (const auto& k : cases) {
    const double tk = k[0], ea = k[1];
    const double x = 0.7 + 5.95e-5 * ea * std::exp(1500.0 / tk);
    const double eps = 3.161 * x - 0.792 - 1.573 * (x * x);
    SkyradSaved sv;
    double qli = -1;
    skyrad(tk, ea, hc, qli, 1.0, 1, sv);
    EXPECT_EQ(qli, eps * 5.67e-8 * ((tk * tk) * (tk * tk))) << tk << " " << ea;
  }
}

// ---------------------------------------------------------------- sun position
struct SunCase {
  const char* name;
  int jday;
  double dec;     // declination (deg), Spencer's series
  double noon;    // local solar noon (h) on the meridian clock, Spencer's equation of time
  double daylen;  // day length (h) at 45 N, 2*acos(-tan(lat)tan(dec))/15
};

// The sun at hour h of day jday at 45 N with the longitude correction xlongc.
void sun(int jday, double h, double xlongc, int newday, MetSaved& sv) {
  RunConfig cfg;
  cfg.xlat = 45.0;
  cfg.xlongc = xlongc;
  MetState met;
  met.jday = jday;
  met.newday = newday;
  zen(cfg, met, h, sv);
}

TEST(MetZen, SolsticesAndEquinoxesAt45N) {
  const SunCase cases[] = {
      {"March equinox", 80, -0.066, 12.131, 11.99},
      {"June solstice", 172, 23.452, 12.022, 15.43},
      {"September equinox", 266, 0.249, 11.873, 12.03},
      {"December solstice", 355, -23.420, 11.964, 8.58},
      {"February EoT minimum", 42, -14.289, 12.237, 10.03},
      {"November EoT maximum", 307, -14.830, 11.727, 9.95},
  };
  const double rad = 3.14159265358979 / 180.0;
  for (const auto& k : cases) {
    MetSaved sv;
    sun(k.jday, 12.0, 0.0, 1, sv);
    EXPECT_NEAR(std::asin(sv.sind) / rad, k.dec, 0.1) << k.name;
    EXPECT_NEAR(sv.cosd, std::cos(std::asin(sv.sind)), 1e-12) << k.name;
    EXPECT_NEAR(sv.tnoon, k.noon, 0.01) << k.name;  // within 36 s
    // At solar noon the zenith angle is latitude minus declination.
    sun(k.jday, sv.tnoon, 0.0, 0, sv);
    EXPECT_NEAR(sv.hang, 0.0, 1e-12);
    EXPECT_NEAR(sv.cosz, std::cos((45.0 - k.dec) * rad), 0.002) << k.name;
    // Sunrise and sunset bracket the day length within 3 minutes.
    const double half = k.daylen / 2;
    for (double sgn : {-1.0, 1.0}) {
      sun(k.jday, sv.tnoon + sgn * (half - 0.05), 0.0, 0, sv);
      EXPECT_GT(sv.cosz, 0.0) << k.name;
      sun(k.jday, sv.tnoon + sgn * (half + 0.05), 0.0, 0, sv);
      EXPECT_LT(sv.cosz, 0.0) << k.name;
    }
  }
}

TEST(MetZen, DayQuantitiesOnlyOnNewDayAndLongitudeShift) {
  MetSaved sv;
  sv.sind = 0.1;
  sv.cosd = 0.2;
  sv.tnoon = 13.0;
  sun(172, 12.0, 0.0, 0, sv);
  EXPECT_EQ(sv.sind, 0.1);
  EXPECT_EQ(sv.cosd, 0.2);
  EXPECT_EQ(sv.tnoon, 13.0);
  EXPECT_NEAR(sv.hang, -15.0 * 0.017453292, 1e-12);
  // A longitude correction of +15 degrees moves the sun's meridian passage
  // one hour later on the clock.
  sun(172, 12.0, 0.0, 1, sv);
  const double noon = sv.tnoon;
  sun(172, noon + 1.0, 15.0, 0, sv);
  EXPECT_NEAR(sv.hang, 0.0, 1e-12);
}

// ------------------------------------------------------------------ insolation
struct Sky {
  std::array<double, 4> cloud{};
  std::array<int, 4> type{};
};

struct InsolOut {
  double q = 0, cosz = 0, qdir = -7, qdif = -7, hang = 0;
  double sind = 0, cosd = 0, tnoon = 0, edist = 0;
};

InsolOut run_insol(int jday, double h, const Sky& sky, double prcp, double albs,
                   int isolar = 1) {
  InsolOut o;
  RunConfig cfg;
  cfg.xlat = 45.0;
  cfg.xlongc = 0.0;
  cfg.isolar = isolar;
  MetState met;
  met.jday = jday;
  met.cloud = sky.cloud;
  met.icltyp = sky.type;
  met.prcp = prcp;
  met.newday = 1;
  MetSaved sv;
  sv.qdir = o.qdir;
  sv.qdif = o.qdif;
  insol(cfg, met, albs, h, o.q, sv);
  o.cosz = sv.cosz;
  o.qdir = sv.qdir;
  o.qdif = sv.qdif;
  o.hang = sv.hang;
  o.sind = sv.sind;
  o.cosd = sv.cosd;
  o.tnoon = sv.tnoon;
  o.edist = sv.edist;
  return o;
}

TEST(MetInsol, ClearSkyNoonAtEquinox) {
  // Day 80, 12:00 at 45 N: mu = 0.705070, edist = (1.0001399 +
  // 0.0167261*cos(2pi*78/365.242))^2 = 1.007889, S = edist*1369.2*mu = 972.997.
  // Clear layers take the thin coefficients of their positions, e.g. the low
  // layer T = 0.68679 + 0.71012mu - 0.71463mu^2 + 0.22339mu^3 = 0.877213.
  // Worked through the reflection formula with a ground albedo of 0.78:
  // q = 817.211, direct D1*D2*D3*S = 683.676, diffuse 133.534.
  const InsolOut o = run_insol(80, 12.0, Sky{}, 0.0, 0.78);
  EXPECT_NEAR(o.cosz, 0.705070, 1e-6);
  EXPECT_NEAR(o.edist, 1.007889, 1e-6);
  EXPECT_NEAR(o.q, 817.211, 0.002);
  EXPECT_NEAR(o.qdir, 683.676, 0.002);
  EXPECT_NEAR(o.qdif, 133.534, 0.002);
  // Physically: a clear atmosphere passes 70-90 % of the top-of-atmosphere
  // flux at this sun height, most of it as direct beam.
  EXPECT_GT(o.q / 972.997, 0.7);
  EXPECT_LT(o.q / 972.997, 0.9);
  // A darker ground reflects less back to be re-scattered down.
  EXPECT_LT(run_insol(80, 12.0, Sky{}, 0.0, 0.2).q, o.q);
}

TEST(MetInsol, PowersEvaluatedAsWritten) {
  // The cubics a0 + a1*mu + a2*mu^2 + a3*mu^3 are summed term by term with
  // the powers formed first, and T2^2, T3^2 enter the reflection
  // denominator as squares; a nested (Horner) or left-to-right product
  // differs in the last bits. Clear sky: every layer takes the thin
  // coefficients of its position (single-precision table values).
  auto cubic = [](const double a[4], double mu) {
    return a[0] + a[1] * mu + a[2] * (mu * mu) + a[3] * (mu * mu * mu);
  };
  const double rn[3][4] = {
      {0.12394999712705612, -0.3476499915122986, 0.3947800099849701, -0.1462700068950653},
      {0.15324999392032623, -0.3962000012397766, 0.4209499955177307, -0.1420000046491623},
      {0.15945999324321747, -0.4218499958515167, 0.4880000054836273, -0.18491999804973602}};
  const double tn[3][4] = {
      {0.7697700262069702, 0.49406999349594116, -0.4464699923992157, 0.1155799999833107},
      {0.6931800246238708, 0.6822699904441833, -0.6428899765014648, 0.17910000681877136},
      {0.6867899894714355, 0.7101200222969055, -0.7146300077438354, 0.22338999807834625}};
  for (const double h : {9.0, 10.0, 12.0, 14.5}) {
    const InsolOut o = run_insol(80, h, Sky{}, 0.0, 0.78);
    const double mu = o.cosz;
    const double s = o.edist * 1369.2 * mu;
    double r[3], t[3], d[3];
    for (int j = 0; j < 3; ++j) {
      r[j] = cubic(rn[j], mu);
      t[j] = cubic(tn[j], mu);
      d[j] = std::max(t[j] - r[j], 0.0);
    }
    const double r4 = 0.78, t22 = t[1] * t[1], t32 = t[2] * t[2];
    double den = (1.0 - r[0] * r[1]) * (1.0 - r[1] * r[2]) - r[0] * r[2] * t22;
    den = (1.0 - r4 * r[2]) * den - (1.0 - r[0] * r[1]) * r[1] * r4 * t32;
    den = den - r4 * r[0] * t22 * t32;
    EXPECT_EQ(o.q, t[0] * t[1] * t[2] * s / den) << h;
    EXPECT_EQ(o.qdir, d[0] * d[1] * d[2] * s) << h;
  }
}

TEST(MetInsol, CloudRules) {
  const double h = 12.0;
  const InsolOut clear = run_insol(172, h, Sky{}, 0.0, 0.8);
  // Cover below 0.05 behaves as clear whatever the type; a type of 0 uses the
  // clear-layer coefficients whatever the cover.
  Sky thin{{0, 0.04, 0.04, 0.04}, {0, 4, 3, 1}};
  Sky untyped{{0, 0.8, 0.8, 0.8}, {0, 0, 0, 0}};
  EXPECT_DOUBLE_EQ(run_insol(172, h, thin, 0.0, 0.8).q, clear.q);
  EXPECT_DOUBLE_EQ(run_insol(172, h, untyped, 0.0, 0.8).q, clear.q);
  // Any precipitation makes the sky overcast: high type 2, middle 3, low 4.
  Sky overcast{{0, 1, 1, 1}, {0, 4, 3, 2}};
  const InsolOut wet = run_insol(172, h, Sky{}, 1e-11, 0.8);
  const InsolOut oc = run_insol(172, h, overcast, 0.0, 0.8);
  EXPECT_DOUBLE_EQ(wet.q, oc.q);
  // Thick low cloud reflects more than it transmits: no direct beam.
  EXPECT_EQ(oc.qdir, 0.0);
  EXPECT_DOUBLE_EQ(oc.qdif, oc.q);
  EXPECT_NEAR(oc.q, 398.372, 0.002);  // worked through the same tables
  EXPECT_LT(oc.q, 0.5 * clear.q);
  // A precipitation of 1e-12 m/h is not yet precipitation.
  EXPECT_DOUBLE_EQ(run_insol(172, h, Sky{}, 1e-12, 0.8).q, clear.q);
  // Full cover above 0.95 counts as the thick cloud alone.
  Sky full{{0, 0.96, 0, 0}, {0, 4, 0, 0}};
  Sky one{{0, 1.0, 0, 0}, {0, 4, 0, 0}};
  EXPECT_DOUBLE_EQ(run_insol(172, h, full, 0.0, 0.8).q, run_insol(172, h, one, 0.0, 0.8).q);
  // A mixed sky, worked by hand: q = 734.720, direct 356.127.
  Sky mixed{{0, 0.5, 0.3, 0.8}, {0, 4, 3, 1}};
  const InsolOut m = run_insol(80, h, mixed, 0.0, 0.8);
  EXPECT_NEAR(m.q, 734.720, 0.002);
  EXPECT_NEAR(m.qdir, 356.127, 0.002);
}

TEST(MetInsol, NightAndMeasuredOptionNewDay) {
  // Sun below the horizon at midnight.
  const InsolOut night = run_insol(172, 0.0, Sky{}, 0.0, 0.8);
  EXPECT_LT(night.cosz, 0.0);
  EXPECT_EQ(night.q, 0.0);
  EXPECT_EQ(night.qdir, 0.0);
  EXPECT_EQ(night.qdif, 0.0);
  // With the measured-radiation option the new-day call only refreshes the
  // day's quantities: q is 0 and the parts are left as they were.
  const InsolOut m = run_insol(172, 12.0, Sky{}, 0.0, 0.8, 2);
  EXPECT_EQ(m.q, 0.0);
  EXPECT_EQ(m.qdir, -7.0);
  EXPECT_EQ(m.qdif, -7.0);
  EXPECT_GT(m.edist, 0.96);
  EXPECT_GT(m.cosz, 0.9);
}

// ---------------------------------------------------------------------- slope
struct SlopeOut {
  double sinz = -1, dazim = -1, coss = -1, q = 0, qdifs = -1, qdirs = -1, sins = -1,
         cosdaz = -1, qref = -1;
};

SlopeOut run_slope(double cosz, double hang, double sind, double cosd, double q, double qdir,
                   double qdif, double albs, double slope_deg, double azim, double fclear,
                   const Sky& sky, double fm, double fh, SlopeSaved& saved) {
  SlopeOut o;
  o.q = q;
  RunConfig cfg;
  cfg.slope = slope_deg;
  cfg.azim = azim;
  cfg.xlat = 45.0;
  MetState met;
  met.cloud = sky.cloud;
  met.icltyp = sky.type;
  met.fclear = fclear;
  MetSaved sv;
  sv.hang = hang;
  sv.sind = sind;
  sv.cosd = cosd;
  sv.qdir = qdir;
  sv.qdif = qdif;
  sv.fm = fm;
  sv.fh = fh;
  // the outputs start from the sentinels
  sv.sinz = o.sinz;
  sv.dazim = o.dazim;
  sv.coss = o.coss;
  sv.qdifs = o.qdifs;
  sv.qdirs = o.qdirs;
  sv.sins = o.sins;
  sv.cosdaz = o.cosdaz;
  sv.qref = o.qref;
  sv.slope = saved;
  slope(cfg, met, cosz, albs, o.q, sv);
  saved = sv.slope;
  o.sinz = sv.sinz;
  o.dazim = sv.dazim;
  o.coss = sv.coss;
  o.qdifs = sv.qdifs;
  o.qdirs = sv.qdirs;
  o.sins = sv.sins;
  o.cosdaz = sv.cosdaz;
  o.qref = sv.qref;
  return o;
}

TEST(MetSlope, GeometryOfTheBeam) {
  // Equinox noon at 45 N: sun due south at a zenith angle of 45 degrees.
  const double cosz = std::cos(3.14159265358979 / 4), sind = 0.0, cosd = 1.0;
  const double qdir = 600.0, qdif = 100.0, q = 700.0;
  SlopeSaved sv;
  // Horizontal surface: nothing changes.
  SlopeOut flat = run_slope(cosz, 0.0, sind, cosd, q, qdir, qdif, 0.8, 0.0, 0.0, 1.0, Sky{},
                            0, 0, sv);
  EXPECT_DOUBLE_EQ(flat.qdirs, qdir);
  EXPECT_DOUBLE_EQ(flat.qref, 0.0);
  EXPECT_NEAR(flat.qdifs, qdif, 1e-9);
  EXPECT_NEAR(flat.q, q, 1e-9);
  // A 45-degree slope turned to the noon sun (azimuth 0 in this convention,
  // dazim = 0) takes the beam at normal incidence: qdir/cosz.
  SlopeOut facing = run_slope(cosz, 0.0, sind, cosd, q, qdir, qdif, 0.8, 45.0, 0.0, 1.0, Sky{},
                              0, 0, sv);
  EXPECT_NEAR(facing.dazim, 0.0, 1e-6);
  EXPECT_NEAR(facing.qdirs, qdir / cosz, 1e-3);
  // Reflected from the surroundings: (1 - cos45)*q*albs/2.
  EXPECT_NEAR(facing.qref, (1 - cosz) * q * 0.8 / 2, 1e-3);
  // Turned away at 60 degrees, the surface is in its own shadow.
  SlopeOut away = run_slope(cosz, 0.0, sind, cosd, q, qdir, qdif, 0.8, 60.0, 180.0, 1.0, Sky{},
                            0, 0, sv);
  EXPECT_EQ(away.qdirs, 0.0);
  // Sun overhead: azimuth pi, so azimuth 0 gives dazim 0.
  SlopeOut zenith = run_slope(1.0, 0.0, 0.7071, 0.7071, q, qdir, qdif, 0.8, 30.0, 0.0, 1.0,
                              Sky{}, 0, 0, sv);
  EXPECT_EQ(zenith.sinz, 0.0);
  EXPECT_NEAR(zenith.dazim, 0.0, 1e-6);
  EXPECT_NEAR(zenith.qdirs, qdir * std::cos(30.0 * 3.1415927 / 180), 1e-6);
  // No radiation: only q, qdirs and qref are set.
  SlopeOut dark = run_slope(cosz, 0.0, sind, cosd, 0.0, qdir, qdif, 0.8, 45.0, 0.0, 1.0, Sky{},
                            0, 0, sv);
  EXPECT_EQ(dark.q, 0.0);
  EXPECT_EQ(dark.qdirs, 0.0);
  EXPECT_EQ(dark.qref, 0.0);
  EXPECT_EQ(dark.qdifs, -1.0);
}

TEST(MetSlope, CloudyDiffuseAndHighCloudMemory) {
  const double cosz = 0.7, qdir = 300.0, qdif = 200.0, q = 500.0;
  const double coss = std::cos(3.1415927 / 2);  // vertical wall
  SlopeSaved sv;
  // Low overcast: no beam, isotropic diffuse (coss + 1)*qdif/2.
  Sky low{{0, 1.0, 0, 0}, {0, 4, 0, 0}};
  SlopeOut o = run_slope(cosz, 0.3, 0.2, 0.98, q, qdir, qdif, 0.5, 90.0, 0.0, 0.0, low, 0.0,
                         0.0, sv);
  EXPECT_EQ(o.qdirs, 0.0);
  EXPECT_NEAR(o.qdifs, (coss + 1) * qdif / 2, 1e-9);
  EXPECT_NEAR(o.q, o.qdifs + q * 0.5 / 2 * (1 - coss), 1e-9);
  // High cloud of type 2 under a clear low sky: the high fraction is
  // isotropic, the clear rest anisotropic.
  Sky high2{{0, 0, 0, 1.0}, {0, 0, 0, 2}};
  SlopeOut h2 = run_slope(cosz, 0.3, 0.2, 0.98, q, qdir, qdif, 0.5, 90.0, 0.0, 0.0, high2, 0.0,
                          1.0, sv);
  EXPECT_NEAR(h2.qdifs, (coss + 1) * qdif / 2, 1e-9);
  // A high type with no rule of its own keeps the last high-cloud value:
  // here the isotropic value from type 2, even with a different qdif.
  Sky high3{{0, 0, 0, 1.0}, {0, 0, 0, 3}};
  SlopeOut h3 = run_slope(cosz, 0.3, 0.2, 0.98, q, qdir, 2 * qdif, 0.5, 90.0, 0.0, 0.0, high3,
                          0.0, 1.0, sv);
  EXPECT_NEAR(h3.qdifs, (coss + 1) * qdif / 2, 1e-9);
  EXPECT_GT(h3.qdirs, 0.0);  // low and middle are clear: the beam passes
}

}  // namespace
}  // namespace talvern
