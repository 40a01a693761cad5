#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "surface/qturb.h"
#include "textio/stop.h"
#include "tests/support/event_text.h"

namespace {

using talvern::QturbSaved;

// One surface and its air; defaults: bare soil with instruments at 2 m.
struct Case {
  double tkair = 270.0, ts = 270.0, ea = 3.0, es = 3.0, wnsp = 3.0, vliq = 0.0;
  double cwlat = 0.0, cwsen = 0.05, hsnow = 0.0, z0 = 0.001, bp = 1000.0;
  int lcode = 2;
  std::array<double, 4> hgt{0.0, 2.0, 2.0, 2.0};
  double logz0 = std::log(2000.0), logzh = std::log(2000.0), logze = std::log(2000.0);
  // results
  double hsen = 0.0, hlat = 0.0, rhoair = 0.0;
  std::string report, console;

  // Calls qturb for a one-node column whose node is of this surface's layer
  // type (cpair 1000, rw 461.296), and takes the results back.
  void call(QturbSaved& saved, talvern::Events& events) {
    using namespace talvern;
    auto c = std::make_unique<Column>();
    c->n = 1;
    c->ltype(1) = 1;
    c->vliq(1) = vliq;
    c->hsnow = hsnow;
    LayerTypes lt;
    lt.cwlat(1) = cwlat;
    lt.cwsen(1) = cwsen;
    lt.z0(1) = z0;
    lt.lcode(1) = lcode;
    lt.logz0(1) = logz0;
    lt.logzh(1) = logzh;
    lt.logze(1) = logze;
    const PhysConst pc;
    RunConfig cfg;
    cfg.hgt = hgt;
    cfg.bp = bp;
    MetState met;
    met.tkair = tkair;
    met.wnsp = wnsp;
    SfcFlux sf;
    sf.ea = ea;
    sf.hlat = hlat;
    sf.hsen = hsen;
    sf.rhoair = rhoair;
    qturb(*c, lt, pc, cfg, met, sf, ts, es, saved, events);
    hlat = sf.hlat;
    hsen = sf.hsen;
    rhoair = sf.rhoair;
    logz0 = lt.logz0(1);
    logzh = lt.logzh(1);
    logze = lt.logze(1);
  }
  void run(QturbSaved& saved) {
    talvern::Events events;
    call(saved, events);
    report = talvern::test::report_text(events);
    console = talvern::test::console_text(events);
  }
  void run() {
    QturbSaved saved;
    run(saved);
  }
};

TEST(QturbProfileFunctions, HandValues) {
  // Beljaars-Holtslag at zeta = 1: -(0.7 + 0.75*(1-14.28)*exp(-0.35) + 10.71)
  //   = -(11.41 - 9.96*0.7046881) = -4.3913066
  EXPECT_NEAR(talvern::dutch(1.0), -4.391306626401616, 1e-12);
  EXPECT_NEAR(talvern::dutch(0.0), 0.0, 1e-12);
  // L = -1, z = 0.9375: zeta = -15/16, x = (1 + 15)^0.25 = 2.
  //   momentum: 2 ln 1.5 + ln 2.5 - 2 atan 2 + 1.5707963 = 1.0837198
  //   heat:     2 ln 2.5 = 1.8325815
  EXPECT_NEAR(talvern::unstable(-1.0, 0.9375, 1e-4, 1), 1.083719812502303, 1e-12);
  EXPECT_NEAR(talvern::unstable(-1.0, 0.9375, 1e-4, 2), 1.8325814637483102, 1e-12);
  // |L| is kept at least 0.1 m: L = -0.05, z = 0.1 acts as zeta = -1, x = 17^0.25.
  EXPECT_NEAR(talvern::unstable(-0.05, 0.1, 1e-4, 1), 1.1162322229734298, 1e-12);
  EXPECT_NEAR(talvern::unstable(-0.05, 0.1, 1e-4, 2), 1.881227284214417, 1e-12);
  // ... and at least 100 roughness lengths: zr = 0.01 makes L = -0.5 act as -1.
  EXPECT_NEAR(talvern::unstable(-0.5, 0.9375, 0.01, 2), 1.8325814637483102, 1e-12);
}

TEST(QturbAndreas, RoughnessRegimes) {
  // z0 = 1 mm, tkair = 270 K: 1e7*nu = 0.9065*270 - 112.7 = 132.055, so
  // Re = ustar*0.001*1e7/132.055 and ustar = Re*132.055/1e4.
  struct Row {
    double re, lnh, lne;
  } rows[] = {
      {0.1, 1.25, 1.61},                                   // smooth
      {1.0, 0.149, 0.351},                                 // transition, s = 0
      {std::exp(2.0), 0.317 - 1.13 - 0.732, 0.396 - 1.024 - 0.72},  // rough, s = 2
      {0.0, 1.25, 1.61},                                   // calm: no log of 0
  };
  for (const Row& r : rows) {
    double zh = 0, ze = 0, logzh = 0, logze = 0;
    talvern::andreas(r.re * 132.055 / 1e4, 0.001, 270.0, zh, ze, logzh, logze, 1.5, 1.2);
    EXPECT_NEAR(std::log(zh / 0.001), r.lnh, 1e-12) << "Re " << r.re;
    EXPECT_NEAR(std::log(ze / 0.001), r.lne, 1e-12) << "Re " << r.re;
    EXPECT_NEAR(logzh, std::log(1.5 / zh), 1e-12);
    EXPECT_NEAR(logze, std::log(1.2 / ze), 1e-12);
  }
}

TEST(QturbNeutral, SoilLogProfile) {
  // Neutral: psi = 0, so Cs = cp*rho*U*k^2/(ln(z/z0))^2 and
  // Ce = 16*U/(ln(z/z0)^2*rw*T).
  //   rho = 100*1000/(287*270) = 1.2904891; ln(2/0.001) = ln 2000 = 7.6009025
  //   Cs = 1000*1.2904891*3*0.16/7.6009025^2 = 619.43477/57.773718 = 10.721740
  //   Ce*ls = 48/(57.773718*461.296*270)*2.838e6 = 18.931275 (ts < 273.15: ice)
  for (double ea : {3.0, 4.0}) {  // a vapour difference alone leaves it neutral
    Case c;
    c.ea = ea;
    c.run();
    EXPECT_NEAR(c.rhoair, 1.2904890953671442, 1e-12);
    EXPECT_NEAR(c.hsen, 10.721739660887552, 1e-9);
    EXPECT_NEAR(c.hlat, 18.93127467879816, 1e-9);
    EXPECT_EQ(c.report, "");
  }
}

TEST(QturbNeutral, SnowSurfaceUsesAndreasLengths) {
  // Snow 0.5 m deep under 2 m instruments: z = 1.5 m, ln(1.5/0.001) = 7.3132204.
  //   ustar = 0.4*3/7.3132204 = 0.1640864; Re = 1640.864/132.055 = 12.42561
  //   s = ln Re = 2.5197597: ln(zh/z0) = 0.317 - 0.565 s - 0.183 s^2 = -2.2685658
  //                          ln(ze/z0) = 0.396 - 0.512 s - 0.18 s^2  = -2.0369710
  //   logzh = ln(1.5/1.0346046e-4) = 9.5817862; logze = ln(1.5/1.3042317e-4) = 9.3501914
  //   Cs = 619.43477/(7.3132204*9.5817862) = 8.8397593
  //   Ce*ls = 48/(9.3501914*7.3132204*461.296*270)*2.838e6 = 15.994881
  Case c;
  c.lcode = 1;
  c.hsnow = 0.5;
  c.logz0 = c.logzh = c.logze = 0.0;  // rewritten for a snow surface
  QturbSaved saved;
  c.run(saved);
  EXPECT_NEAR(c.logz0, 7.313220387090301, 1e-12);
  EXPECT_NEAR(c.logzh, 9.58178620078726, 1e-9);
  EXPECT_NEAR(c.logze, 9.350191369569453, 1e-9);
  EXPECT_NEAR(saved.zh, 0.00010346045529843872, 1e-15);
  EXPECT_NEAR(saved.ze, 0.0001304231672278939, 1e-15);
  EXPECT_NEAR(c.hsen, 8.839759287075427, 1e-8);
  EXPECT_NEAR(c.hlat, 15.994881049247528, 1e-8);
}

TEST(QturbStability, StableAndUnstableAgainstConvergedProfiles) {
  // Values from an independent solution of the Monin-Obukhov fixed point
  // L = Tm*ustar^2/(0.4*9.8*theta*) with the same profile functions, solved to
  // machine precision; the routine stops at |residual in zeta| < 0.01.
  // Stable, air 275 K over 270 K, U = 3: L = 5.3037 m, psiM = psiH = -1.836040
  //   rho = 1e5/(287*275) = 1.2670257
  //   Cs = 1000*1.2670257*3*0.16/(7.6009025 + 1.8360397)^2 = 608.17232/89.05584 = 6.829109
  // Unstable, air 265 K over 270 K: L = -6.5419 m, psiM = 0.601211, psiH = 1.077221
  //   rho = 1.3148379; Cs = 631.12221/(6.9996919*6.5236818) = 13.821073
  struct Row {
    double tkair, hsen, hlat;
  } rows[] = {{275.0, 6.829109315291672, 12.058093961276398},
              {265.0, 13.821073420213223, 24.40373908987763}};
  for (const Row& r : rows) {
    Case c;
    c.tkair = r.tkair;
    c.run();
    EXPECT_NEAR(c.hsen, r.hsen, 1e-5 * r.hsen) << r.tkair;
    EXPECT_NEAR(c.hlat, r.hlat, 1e-5 * r.hlat) << r.tkair;
    EXPECT_EQ(c.report, "");
  }
}

TEST(QturbStability, VeryStableLeavesWindlessTerms) {
  // Ri = 9.8*2*10/(275*0.3^2) = 7.9 > 1.427: Cs = Ce = 1e-12, so
  // hsen = max(cwsen, 0.1) and hlat = 1e-12*lambda + cwlat. lambda is that of
  // vaporisation when vliq > 0.02 (single precision) or ts > 273.15 (single).
  struct Row {
    double tkair, ts, vliq, cwsen, cwlat, hsen, hlat;
  } rows[] = {
      {280.0, 270.0, 0.0, 0.05, 0.0, 0.1, 2.838e-6},
      {280.0, 270.0, 0.0, 2.0, 1.5, 2.0, 1.5 + 2.838e-6},
      {280.0, 270.0, 0.03, 0.05, 0.0, 0.1, 2.5045e-6},
      {280.0, 270.0, 0.02, 0.05, 0.0, 0.1, 2.5045e-6},   // 0.02 exceeds 0.02f
      {280.0, 270.0, 0.0199, 0.05, 0.0, 0.1, 2.838e-6},
      {283.15, 273.15, 0.0, 0.05, 0.0, 0.1, 2.5045e-6},  // 273.15 exceeds 273.15f
      {283.0, 273.149, 0.0, 0.05, 0.0, 0.1, 2.838e-6},
  };
  for (const Row& r : rows) {
    Case c;
    c.tkair = r.tkair;
    c.ts = r.ts;
    c.vliq = r.vliq;
    c.cwsen = r.cwsen;
    c.cwlat = r.cwlat;
    c.wnsp = 0.3;
    c.run();
    EXPECT_DOUBLE_EQ(c.hsen, r.hsen) << r.ts << " " << r.vliq;
    EXPECT_NEAR(c.hlat, r.hlat, 1e-18) << r.ts << " " << r.vliq;
  }
}

TEST(QturbFreeConvection, WindlessFloorOfSensibleHeat) {
  // Surface 10 K warmer than the air in light wind: -1 < L < 0, and the
  // conductive-sublayer flux exceeds the turbulent one. With no vapour
  // difference fv = 1, so
  //   rho = 1e5/(287*260) = 1.3401233; kT = 0.024/(1000*rho) = 1.790880e-5
  //   B = 9.8*10/265 = 0.3698113; dT = (1.315e-5*kT/B)^(1/3) = 8.603411e-4 m
  //   hsen = rho*0.15*cp*kT/dT = 0.15*0.024/8.603411e-4 = 4.1843868
  Case c;
  c.tkair = 260.0;
  c.wnsp = 0.3;
  c.logz0 = c.logzh = c.logze = 10.0;
  c.run();
  EXPECT_NEAR(c.hsen, 4.18438678263613, 1e-10);
  EXPECT_TRUE(std::isfinite(c.hlat));
}

TEST(QturbFreeConvection, NegativeBuoyancyGivesNoFloorAndNoNaN) {
  // Air slightly colder and much moister than the surface over a small
  // scalar log term: the heat correction exceeds logzh, theta* takes the sign
  // opposite to the temperature difference, and L lands in (-1, 0) with
  // B = -(9.8*dT/Tm)*fv < 0 (fv = -0.536). The free-convection terms are then
  // absent, and the turbulent coefficients (negative: Cs = -10.35 from
  // (7 - 2.549)*(2.5 - 3.847) < 0) are raised to the windless floor of 0.
  Case c;
  c.tkair = 269.5;
  c.ea = 13.5;
  c.es = 6.0;
  c.wnsp = 0.3;
  c.z0 = 0.01;
  c.hgt = {0.0, 10.0, 10.0, 10.0};
  c.logz0 = 7.0;
  c.logzh = c.logze = 2.5;
  c.run();
  EXPECT_EQ(c.hsen, 0.0);
  EXPECT_EQ(c.hlat, 0.0);
  EXPECT_FALSE(std::signbit(c.hsen));
  EXPECT_FALSE(std::signbit(c.hlat));
}

TEST(QturbFailures, NoConvergenceNoticeOncePerCall) {
  // Strong instability with strong evaporation over a small log term makes
  // the Obukhov length oscillate; after 50 passes one notice goes to the
  // report and the last values are used.
  Case c;
  c.tkair = 250.0;
  c.ea = 0.0;
  c.es = 5.0;
  c.wnsp = 0.3;
  c.hgt = {0.0, 10.0, 10.0, 10.0};
  c.logz0 = 4.0;
  c.logzh = c.logze = 1.0;
  QturbSaved saved;
  c.run(saved);
  EXPECT_EQ(c.report, " Convergence problem in QTURB\n");
  EXPECT_EQ(c.console, "");
  EXPECT_TRUE(std::isfinite(c.hsen));
  EXPECT_TRUE(std::isfinite(c.hlat));
  c.run(saved);
  EXPECT_EQ(c.report, " Convergence problem in QTURB\n");
}

TEST(QturbFailures, InstrumentBuriedInSnowStops) {
  for (int buried = 1; buried <= 3; ++buried) {
    Case c;
    c.lcode = 1;
    c.hsnow = 0.5;
    c.hgt[static_cast<std::size_t>(buried)] = 0.5;  // at the snow surface
    try {
      c.run();
      ADD_FAILURE() << "no stop for instrument " << buried;
    } catch (const talvern::RunStop& e) {
      EXPECT_STREQ(e.what(), "**Error in Layer.in, Line 3.  Execution Terminated**");
    }
  }
  Case c;
  c.hsnow = 2.5;
  talvern::Events events;
  QturbSaved saved;
  EXPECT_THROW(c.call(saved, events), talvern::RunStop);
  EXPECT_EQ(talvern::test::console_text(events), "   **Met Instruments Are Not Above Snow!!**\n");
  EXPECT_EQ(talvern::test::report_text(events), "");
}

}  // namespace
