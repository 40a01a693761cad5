// The met reader: record layout, solar and albedo paths, longwave options,
// precipitation phase and new-snow properties, and its fatal checks.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "met/fvaprw.h"
#include "met/getmet.h"
#include "met/insol.h"
#include "met/skyrad.h"
#include "met/wetbulb.h"
#include "structure/fd.h"
#include "textio/stop.h"

namespace talvern {
namespace {

// A soil node under one snow node; snow is the uppermost layer type.
struct MetRig {
  RunFiles files;
  std::istringstream metin;
  MetState met;
  RunConfig cfg;
  LayerTypes lt;
  Column c;
  PhysConst pc;
  StepCtl st;
  SfcFlux sf;
  RunStats rs;
  MetSaved sv;

  MetRig() {
    lt.ln = 2;
    lt.lcode(1) = 2;
    lt.lcode(2) = 1;
    lt.alb(1) = 0.4;
    lt.alb(2) = 0.78;
    lt.em(1) = 0.9;
    lt.em(2) = 0.97;
    lt.tfrzsn = 273.05;
    c.n = 2;
    c.nsoil = 1;
    c.ltype(1) = 1;
    c.ltype(2) = 2;
    c.d(2) = 0.001;
    c.to(2) = 270.0;
    cfg.rhonew = 100.0;  // no density field in the record
    cfg.bp = 1000.0;
    cfg.xlat = 45.0;
    cfg.fvis = 999.0;
  }

  void bare_soil() {  // the snow type has no node
    c.n = 1;
  }

  void load(const std::string& text) {
    metin.str(text);
    metin.clear();
    files.met = std::make_unique<FreeReader>(metin, "met.in");
  }

  // Next period, after what the accepted steps of the previous one leave.
  int next() {
    if (st.iper > 0) {
      met.newday = 0;
      met.ionset = 0;
      met.rainrateo = met.rainrate;
      met.snowrateo = met.snowrate;
      st.init = 0;
    }
    ++st.iper;
    return getmet(files, met, cfg, lt, c, pc, st, sf, rs, sv);
  }
  int read(const std::string& record) {
    load(record + "\n");
    return next();
  }
  std::string stop_message(const std::string& record) {
    try {
      read(record);
    } catch (const RunStop& e) {
      return e.what();
    }
    return "(no stop)";
  }
};

struct GetmetTest : ::testing::Test, MetRig {};

// Record of 13 fields: date, air, humidity, wind, radiation, precipitation.
std::string rec(int hour, double tk, double wind, double r1, double r2, double r3,
                double prcp = 0.0, int iptype = 0, double dn = 0.0) {
  std::ostringstream s;
  s << "5 80 " << hour << " 0 " << tk << " 80.0 " << wind << " " << r1 << " " << r2 << " "
    << r3 << " " << prcp << " " << iptype << " " << dn;
  return s.str();
}

// --------------------------------------------------------------- the record
TEST_F(GetmetTest, MeasuredRecordAndPeriodFlags) {
  load("5 80 12 0 270.0 80.0 0.0 500.0 400.0 250.0 0.0 0 0.0  trailing comment\n"
       "5 80 13 0 270.0 80.0 0.3 500.0 400.0 250.0 0.0 0 0.0\n"
       "5 80 4 0 270.0 80.0 0.31 0.0 0.0 250.0 0.0 0 0.0\n\n");
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(met.iyear, 5);
  EXPECT_EQ(met.jday, 80);
  EXPECT_EQ(met.ihour, 12);
  EXPECT_EQ(met.wnsp, 0.3);  // calm raised to 0.3 m/s
  EXPECT_EQ(st.nstep, 1);
  EXPECT_EQ(rs.ifout, 1);
  EXPECT_EQ(met.newday, 1);  // first period
  EXPECT_DOUBLE_EQ(met.qsi, 500.0);
  EXPECT_DOUBLE_EQ(met.qsr, 400.0);
  EXPECT_DOUBLE_EQ(lt.alb(2), 0.8);
  EXPECT_DOUBLE_EQ(met.qsnet, 100.0);
  EXPECT_DOUBLE_EQ(met.qli, 250.0);
  EXPECT_EQ(met.rainrate, 0.0);
  EXPECT_EQ(met.snowrate, 0.0);

  st.nstep = 0;
  rs.ifout = 0;
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(met.wnsp, 0.3);
  EXPECT_EQ(met.newday, 0);  // hour 13 of a later period
  EXPECT_EQ(st.nstep, 1);
  EXPECT_EQ(rs.ifout, 1);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(met.wnsp, 0.31);
  EXPECT_EQ(met.newday, 1);  // hour 4 starts a new solar day
  EXPECT_EQ(next(), 1);      // only a blank line is left
  EXPECT_EQ(next(), 1);
}

// A record that the end of the file cuts short is a damaged file, not its end.
TEST_F(GetmetTest, FileEndingInsideARecordIsAnError) {
  load("5 80 12 0 270.0 80.0 2.0 500.0 400.0\n");
  try {
    next();
    FAIL() << "no stop";
  } catch (const RunStop& e) {
    EXPECT_EQ(e.status, 2);
    EXPECT_STREQ(e.what(),
                 "Error reading file \"met.in\" at line 1: end of file while reading longwave "
                 "radiation (the file ends inside the record of line 1)");
  }
}

TEST_F(GetmetTest, OptionalFieldsFollowTheOptions) {
  // Density field with rhonew = 0, cloud group with a solar/longwave/slope
  // option; a record may run over several lines.
  cfg.rhonew = 0.0;
  cfg.ilwrad = 2;  // above 0: clouds present, longwave measured
  read("5 80 12 0 270.0 80.0 2.0 500.0 400.0 250.0 0.0 0 0.0 150.0\n 0.5 4 0.5 3 0.5 1");
  EXPECT_EQ(met.bnsnow, 150.0);
  EXPECT_EQ(met.cloud[3], 0.5);
  EXPECT_EQ(met.icltyp[1], 4);
  EXPECT_EQ(met.icltyp[3], 1);
  // Random overlap: fm = 0.5*0.5, fh = 0.5*0.5*0.5, cover 0.875;
  // ceiling = (0.5*1 + 0.25*6 + 0.125*10)/0.875 = 3.25/0.875.
  EXPECT_DOUBLE_EQ(met.fclear, 0.125);
  EXPECT_DOUBLE_EQ(met.ceiling, 3.25 / 0.875);
  EXPECT_DOUBLE_EQ(met.qli, 250.0);

  read("5 80 13 0 270.0 80.0 2.0 500.0 400.0 250.0 0.0 0 0.0 150.0 0 0 0 0 0 0");
  EXPECT_EQ(met.fclear, 1.0);
  EXPECT_EQ(met.ceiling, 200.0);
}

TEST_F(GetmetTest, MalformedRecordNamesFileLineAndField) {
  load("5 80 12 0 270.0 80.0 2.0 500.0 400.0 250.0 0.0 0 0.0\n"
       "5 80 13 0 270.0 80.0 2.0 500.0 400.0 250.0 0.0 rain 0.0\n");
  ASSERT_EQ(next(), 0);
  try {
    next();
    FAIL() << "no stop";
  } catch (const InputError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("met.in"), std::string::npos) << m;
    EXPECT_NE(m.find("line 2"), std::string::npos) << m;
    EXPECT_NE(m.find("precipitation type"), std::string::npos) << m;
    EXPECT_EQ(e.kind, InputError::Kind::BadValue);
  }
}

// ------------------------------------------------------------ fatal checks
TEST_F(GetmetTest, FatalMessages) {
  EXPECT_EQ(stop_message(rec(12, 270, 2, 500, 400, 250, 0.001, 2)),
            "** Execution Stopped. Precipitation at Start. **");
}

TEST_F(GetmetTest, FatalSolarOutOfBounds) {
  EXPECT_EQ(stop_message(rec(12, 270, 2, 9999, 400, 250)),
            "Incoming solar radiation is out of bounds.  If a 9999. flag is used, you must use "
            "the solar cal-culation option.");
}

TEST_F(GetmetTest, FatalPrecipitationWithoutSnowType) {
  lt.lcode(2) = 3;  // uppermost type is soil
  read(rec(11, 270, 2, 500, 400, 250));
  EXPECT_EQ(stop_message(rec(12, 270, 2, 500, 400, 250, 0.001, 2)),
            "If precipitaion occurs, you must initailze a null top layer with type code = 1");
}

TEST_F(GetmetTest, FatalNegativeCloud) {
  cfg.ilwrad = 2;
  EXPECT_EQ(stop_message(rec(12, 270, 2, 500, 400, 250) + " 0.2 4 -0.1 3 0 0"),
            "Negative value found for cloud cover or ceiling.  Correct data point in metfile");
}

// ------------------------------------------------------------ measured solar
TEST_F(GetmetTest, MeasuredAlbedoCases) {
  struct Case {
    const char* name;
    bool snow;
    double r1, r2, albedo;
    double qsi, qsr, alb;  // expected; alb of the top type
  };
  const Case cases[] = {
      {"ratio of the measurements", true, 500, 400, 0.78, 500, 400, 0.8},
      {"reflected above incoming", true, 500, 600, 0.78, 500, 500, 1.0},
      {"reflected missing: input albedo", true, 500, 9999, 0.78, 500, 390, 0.78},
      {"reflected 9000 is missing", true, 500, 9000, 0.6, 500, 300, 0.6},
      {"bare soil keeps the table albedo", false, 500, 9999, 0.78, 500, 200, 0.4},
      {"negative radiation clipped", true, -3, -1, 0.78, 0, 0, 0.78},
  };
  for (const auto& k : cases) {
    MetRig f;
    if (!k.snow) f.bare_soil();
    f.cfg.albedo = k.albedo;
    f.read(rec(12, 270, 2, k.r1, k.r2, 250));
    const int kt = f.c.ltype(f.c.n);
    EXPECT_DOUBLE_EQ(f.met.qsi, k.qsi) << k.name;
    EXPECT_DOUBLE_EQ(f.met.qsr, k.qsr) << k.name;
    EXPECT_DOUBLE_EQ(f.lt.alb(kt), k.alb) << k.name;
    EXPECT_DOUBLE_EQ(f.met.qsnet, k.qsi - k.qsr) << k.name;
  }
}

TEST_F(GetmetTest, EstimatedAlbedoFromGrainSizeOnMeasuredPath) {
  // Albedo estimated (albedo >= 1), reflected radiation missing, noon sun.
  cfg.albedo = 1.0;
  cfg.ilwrad = 2;  // brings the (clear) cloud group
  read(rec(12, 270, 2, 600, 9999, 250) + " 0 0 0 0 0 0");
  // rgr = sqrt(0.0005) = 0.0223607; diffuse visible 1 - 2rgr = 0.955279,
  // near-infrared 0.85447*exp(-0.474718) = 0.85447*0.622061 = 0.531532. The mix lies between
  // the bands with a visible fraction of 0.436 under a clear sky.
  EXPECT_NEAR(sv.rgr, 0.0223607, 1e-7);
  EXPECT_NEAR(sv.avisd, 0.955279, 1e-6);
  EXPECT_NEAR(sv.anird, 0.531532, 1e-6);
  EXPECT_DOUBLE_EQ(sv.fv, 0.436);
  EXPECT_GT(lt.alb(2), 0.5);
  EXPECT_LT(lt.alb(2), 0.8);
  EXPECT_DOUBLE_EQ(met.qsr, 600.0 * lt.alb(2));
  // A high noon sun lowers the direct-beam albedo below its diffuse value.
  EXPECT_LT(sv.avisb, sv.avisd);
  EXPECT_GT(sv.fdif, 0.0);
  EXPECT_LT(sv.fdif, 1.0);
}

// ----------------------------------------------------------- estimated solar
TEST_F(GetmetTest, MissingSolarWithMeasuredOptionIsEstimated) {
  cfg.isolar = 2;
  // First period at 04:00: the new-day call of the insolation model only
  // prepares the day's quantities.
  read(rec(4, 270, 2, 9999, 9999, 250) + " 0 0 0 0 0 0");
  EXPECT_EQ(met.qsi, 0.0);
  // Noon of the same day, flagged missing: the clear-sky estimate with the
  // input albedo as ground albedo (day 80, 45 N, 12:00: 817.211 W/m^2,
  // worked out for the insolation tests).
  read(rec(12, 270, 2, 9999, 9999, 250) + " 0 0 0 0 0 0");
  EXPECT_NEAR(met.qsi, 817.211, 0.002);
  EXPECT_DOUBLE_EQ(lt.alb(2), 0.78);
  EXPECT_DOUBLE_EQ(met.qsr, met.qsi * 0.78);
  // The same hour with a measured value of 9000 or less uses it.
  read(rec(12, 270, 2, 9000, 9999, 250) + " 0 0 0 0 0 0");
  EXPECT_DOUBLE_EQ(met.qsi, 9000.0);
}

TEST_F(GetmetTest, EstimatedSolarOnBareSoilUsesTableAlbedo) {
  cfg.isolar = 1;
  bare_soil();
  read(rec(4, 270, 2, 0, 0, 250) + " 0 0 0 0 0 0");
  read(rec(12, 270, 2, 0, 0, 250) + " 0 0 0 0 0 0");
  // The insolation of the site at noon of day 80, dry, on ground of albedo 0.4.
  RunConfig site;
  site.xlat = 45.0;
  site.xlongc = 0.0;
  site.isolar = 1;
  MetState day = met;
  day.jday = 80;
  day.prcp = 0.0;
  day.newday = 1;
  MetSaved fresh;
  double q;
  insol(site, day, 0.4, 12.0, q, fresh);
  EXPECT_DOUBLE_EQ(met.qsi, q);
  EXPECT_DOUBLE_EQ(met.qsr, 0.4 * q);
  EXPECT_DOUBLE_EQ(lt.alb(1), 0.4);
}

TEST_F(GetmetTest, SlopeOptionOnLevelAndTiltedGround) {
  // A level site with the slope option gets the horizontal radiation, and
  // the beam correction of the albedo vanishes (the incidence equals the
  // zenith angle), so a measured albedo is kept.
  struct Case {
    const char* name;
    int isolar;
    double slope;
  };
  const Case cases[] = {{"measured", 0, 0.0}, {"estimated", 1, 0.0}};
  for (const auto& k : cases) {
    MetRig flat, level;
    for (MetRig* f : {&flat, &level}) {
      f->cfg.isolar = k.isolar;
      f->cfg.islope = f == &level ? 1 : 0;
      f->cfg.slope = k.slope;
      f->read(rec(4, 270, 2, 0, 0, 250) + " 0 0 0 0 0 0");
      f->read(rec(12, 270, 2, 600, 450, 250) + " 0 0 0 0 0 0");
    }
    EXPECT_NEAR(level.met.qsi, flat.met.qsi, 1e-9) << k.name;
    EXPECT_NEAR(level.lt.alb(2), flat.lt.alb(2), 1e-9) << k.name;
    EXPECT_NEAR(level.met.qsr, flat.met.qsr, 1e-9) << k.name;
  }
  // Tilted 30 degrees toward the noon sun: more beam than on the level; the
  // measured albedo shifts only through the beam term.
  MetRig tilt;
  tilt.cfg.islope = 1;
  tilt.cfg.slope = 30.0;
  tilt.read(rec(4, 270, 2, 0, 0, 250) + " 0 0 0 0 0 0");
  tilt.read(rec(12, 270, 2, 600, 450, 250) + " 0 0 0 0 0 0");
  EXPECT_GT(tilt.met.qsi, 600.0);
  EXPECT_GT(tilt.lt.alb(2), 0.5);
  EXPECT_LE(tilt.lt.alb(2), 1.0);
  EXPECT_DOUBLE_EQ(tilt.met.qsr, tilt.met.qsi * tilt.lt.alb(2));
}

// ------------------------------------------------------------------ longwave
TEST_F(GetmetTest, LongwaveOptions) {
  struct Case {
    const char* name;
    int ilwrad;
    double r3;
  };
  const Case cases[] = {{"measured", 0, 250.0}, {"estimated", 1, 250.0},
                        {"missing flag", 2, 9999.0}, {"net", 3, -60.0},
                        {"vapour only", 4, 240.0}};
  for (const auto& k : cases) {
    MetRig f;
    f.cfg.ilwrad = k.ilwrad;
    f.met.qli = -1.0;
    f.sf.ea = -1.0;
    f.sf.qlwnet = -1.0;
    const std::string clouds = k.ilwrad > 0 ? " 1.0 4 0 0 0 0" : "";
    f.read(rec(12, 263.15, 2, 500, 400, k.r3) + clouds);
    const double ea = fvaprw(263.15, 80.0, 6.1368);
    switch (k.ilwrad) {
      case 0:
        EXPECT_DOUBLE_EQ(f.met.qli, 250.0);
        EXPECT_EQ(f.sf.ea, -1.0);
        break;
      case 1:
      case 2: {
        // Clear-sky term plus 75 W/m^2 under a full low cloud.
        SkyradSaved s;
        double qli;
        skyrad(263.15, ea, hcloud, qli, 1.0, 1, s);
        EXPECT_DOUBLE_EQ(f.sf.ea, ea) << k.name;
        EXPECT_DOUBLE_EQ(f.met.qli, qli + 75.0) << k.name;
        break;
      }
      case 3: {
        // Net longwave stored; the incoming value is the one that gives
        // this net at the present surface: (qli - sigma*T^4)*em = -60.
        EXPECT_DOUBLE_EQ(f.sf.qlwnet, -60.0);
        const double t4 = 270.0 * 270.0 * 270.0 * 270.0;
        EXPECT_NEAR((f.met.qli - 5.669e-8 * t4) * 0.97, -60.0, 1e-9);
        break;
      }
      case 4:
        EXPECT_DOUBLE_EQ(f.sf.ea, ea);
        EXPECT_DOUBLE_EQ(f.met.qli, 240.0);
        break;
    }
  }
}

// ------------------------------------------------------------- precipitation
TEST_F(GetmetTest, PrecipitationPhase) {
  struct Case {
    int iptype;
    double tk;
    int phase;  // 1 rain, 2 snow
  };
  const Case cases[] = {{0, 274.75, 2}, {0, 274.76, 1}, {2, 275.65, 2},
                        {2, 275.66, 1}, {1, 260.0, 1},  {0, 250.0, 2}};
  for (const auto& k : cases) {
    MetRig f;
    f.read(rec(11, 270, 2, 0, 0, 250));
    f.met.bnsnow = 0.0;
    f.read(rec(12, k.tk, 2, 0, 0, 250, 0.0036, k.iptype, 0.002));
    EXPECT_EQ(f.met.iptype, k.phase) << k.iptype << " " << k.tk;
    EXPECT_EQ(f.met.ionset, 1);
    if (k.phase == 1) {
      EXPECT_DOUBLE_EQ(f.met.rainrate, 1e-6);
      EXPECT_EQ(f.met.snowrate, 0.0);
      EXPECT_EQ(f.met.bnsnow, 1000.0);
      EXPECT_EQ(f.met.blsnow, 1000.0);
      EXPECT_EQ(f.met.bisnow, 0.0);
      EXPECT_EQ(f.met.flprcp, 1.0);
      EXPECT_EQ(f.met.isnowp, 0);
      const double tw = wetbulb(k.tk, fvaprw(k.tk, 80.0, 6.1368), 1000.0);
      EXPECT_DOUBLE_EQ(f.met.tprcp, std::max(tw, 273.14));
    } else {
      EXPECT_DOUBLE_EQ(f.met.snowrate, 1e-6);
      EXPECT_EQ(f.met.rainrate, 0.0);
      EXPECT_EQ(f.met.bnsnow, 100.0);  // fixed by the option
      EXPECT_EQ(f.met.isnowp, 2);      // began, and counted for this period
      EXPECT_EQ(f.met.dnsnow, 0.002);  // given in the record
    }
  }
}

TEST_F(GetmetTest, ColdRainArrivesAtTheFreezingPoint) {
  read(rec(11, 270, 2, 0, 0, 250));
  read(rec(12, 268.0, 2, 0, 0, 250, 0.001, 1));
  EXPECT_EQ(met.tprcp, 273.14);
}

TEST_F(GetmetTest, SnowLiquidFractionAndTemperature) {
  // Lower melt-zone limit Tl = 273.05 K, curve coefficient a = 100 1/K.
  struct Case {
    double tk;
    double flprcp, tprcp;
  };
  const Case cases[] = {
      // below Tl: air temperature, curve 1/(x^2+1) with x = (273.15-tk)*100
      {273.045, 1.0 / (10.5 * 10.5 + 1.0), 273.045},
      {263.15, 0.0, 263.15},  // 1/(1000^2+1) is below 1e-4
      // between Tl and 275.15 K, linear from f0 = 1/101 toward 0.1:
      // 1/101 + (0.1 - 1/101)*(274.1-273.05)/2.1 = 0.0549505, and the
      // temperature on the curve 273.15 - sqrt(1/fl - 1)/100 = 273.108529
      {274.1, 0.0549505, 273.108529},
      // above 275.15 K: 0.1, temperature 273.15 - 3/100
      {275.5, 0.1, 273.12},
  };
  for (const auto& k : cases) {
    MetRig f;
    f.read(rec(11, 270, 2, 0, 0, 250));
    f.read(rec(12, k.tk, 2, 0, 0, 250, 0.001, 2, 0.1));
    EXPECT_NEAR(f.met.flprcp, k.flprcp, 1e-7) << k.tk;
    EXPECT_NEAR(f.met.tprcp, k.tprcp, 1e-6) << k.tk;
    EXPECT_DOUBLE_EQ(f.met.bisnow, (1.0 - f.met.flprcp) * 100.0);
    EXPECT_DOUBLE_EQ(f.met.blsnow, 100.0 - f.met.bisnow);
    // A grain diameter above 0.09 m asks for the estimate from the ice density.
    EXPECT_DOUBLE_EQ(f.met.dnsnow, fd(f.met.bisnow));
  }
}

TEST_F(GetmetTest, NewSnowDensityOptions) {
  struct Case {
    const char* name;
    double rhonew, tk, wind, recorded;
    double expect;
  };
  // Estimated at 268.15 K and 2 m/s:
  //   x = 1.4*10^-1.15 + 0.008*2^1.7 = 0.099113 + 0.025992 = 0.125105,
  //   500*(1 - 0.951*exp(-x)) = 80.4166.
  // At 258.16 K and below only the wind counts: 500*(1 - 0.904*exp(-0.025992)) = 59.5971.
  const Case cases[] = {
      {"from the record", 0.0, 268.15, 2.0, 120.0, 120.0},
      {"record below 30", 0.0, 268.15, 2.0, 10.0, 30.0},
      {"negative: estimated", -1.0, 268.15, 2.0, 120.0, 80.4166},
      {"above 950: estimated", 2000.0, 268.15, 2.0, 0.0, 80.4166},
      {"fixed, at least 30", 10.0, 268.15, 2.0, 0.0, 30.0},
      {"fixed", 200.0, 268.15, 2.0, 0.0, 200.0},
      {"cold", -1.0, 258.16, 2.0, 0.0, 59.5971},
      {"colder", -1.0, 240.0, 2.0, 0.0, 59.5971},
  };
  for (const auto& k : cases) {
    MetRig f;
    f.cfg.rhonew = k.rhonew;
    const std::string dens = k.rhonew <= 0.0 ? " " + std::to_string(k.recorded) : "";
    f.read(rec(11, 270, 2, 0, 0, 250) + dens);
    f.read(rec(12, k.tk, k.wind, 0, 0, 250, 0.001, 2, 0.001) + dens);
    EXPECT_NEAR(f.met.bnsnow, k.expect, 1e-4) << k.name;
  }
}

TEST_F(GetmetTest, SnowTypedAboveMeltStaysFinite) {
  // A type code other than 0, 1, 2 falls as snow at any temperature; the
  // density estimate reaches its 500 kg/m^3 limit instead of a NaN.
  cfg.rhonew = -1.0;
  read(rec(11, 270, 2, 0, 0, 250) + " 0");
  read(rec(12, 279.0, 2, 0, 0, 250, 0.001, 3) + " 0");
  EXPECT_EQ(met.iptype, 2);
  EXPECT_DOUBLE_EQ(met.bnsnow, 500.0);
  EXPECT_TRUE(std::isfinite(met.dnsnow));
}

TEST_F(GetmetTest, OnsetAndSnowPeriodCount) {
  read(rec(0, 270, 2, 0, 0, 250));
  read(rec(1, 270, 2, 0, 0, 250, 0.001, 2));
  EXPECT_EQ(met.ionset, 1);  // snow after none
  EXPECT_EQ(met.isnowp, 2);
  read(rec(2, 270, 2, 0, 0, 250, 0.001, 2));
  EXPECT_EQ(met.ionset, 0);  // snow goes on
  EXPECT_EQ(met.isnowp, 3);
  read(rec(3, 280, 2, 0, 0, 250, 0.001, 1));
  EXPECT_EQ(met.ionset, 1);  // rain after none
  read(rec(4, 280, 2, 0, 0, 250, 0.001, 1));
  EXPECT_EQ(met.ionset, 0);  // rain goes on
  EXPECT_EQ(met.isnowp, 5);
  // The count is forgotten once it passes three days of periods (72).
  for (int k = 0; k < 67; ++k) read(rec(5, 270, 2, 0, 0, 250));
  EXPECT_EQ(met.isnowp, 72);
  read(rec(5, 270, 2, 0, 0, 250));
  EXPECT_EQ(met.isnowp, 0);
  read(rec(5, 270, 2, 0, 0, 250));
  EXPECT_EQ(met.isnowp, 0);

  // Snow on a snow-free surface is an onset even when snow fell before.
  MetRig f;
  f.bare_soil();
  f.read(rec(0, 270, 2, 0, 0, 250));
  f.met.snowrate = 1e-6;
  f.read(rec(1, 270, 2, 0, 0, 250, 0.001, 2));
  EXPECT_EQ(f.met.ionset, 1);
}

// ---------------------------------------------------------------- synthetic
TEST_F(GetmetTest, SyntheticRun) {
  cfg.imetcalc = 1;
  cfg.isolar = 1;
  cfg.ilwrad = 1;
  const double rain[] = {0.0, 0.036, 0.036, 0.0, 0.0, 0.0};
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(met.jday, 36);
    EXPECT_EQ(met.ihour, k);
    EXPECT_EQ(met.wnsp, 0.3);
    EXPECT_DOUBLE_EQ(met.rainrate, rain[k] / 3600.0) << k;
    EXPECT_EQ(met.ionset, k == 1 ? 1 : 0) << k;
    EXPECT_EQ(met.fclear, 0.0);
    EXPECT_EQ(met.qsi, 0.0);  // night of day 36
    // Overcast longwave: clear-sky term at 273.15 K and saturation, plus 75.
    EXPECT_NEAR(met.qli, 228.0416 + 75.0, 1e-3);
  }
  // The call that would pass 20000 s ends the sequence like the end of a file.
  EXPECT_EQ(next(), 1);
}

// ---------------------------------------------------- measured temperatures
TEST_F(GetmetTest, MeasuredTemperaturesReadInStep) {
  const std::string path = ::testing::TempDir() + "met_getmet_tm.dat";
  {
    std::ofstream out(path);
    out << "5 80 12 0 -2.0 268.0\n5 80 13 0 -1.0 999.9\n";
  }
  files.tmfile.open(path);
  cfg.itm = 1;
  cfg.fname[3] = "tm.dat";
  read(rec(12, 270, 2, 500, 400, 250));
  EXPECT_DOUBLE_EQ(met.tmsg, 271.15);
  EXPECT_DOUBLE_EQ(met.tm, 268.0);
  read(rec(13, 270, 2, 500, 400, 250));
  EXPECT_DOUBLE_EQ(met.tm, 999.9);
  EXPECT_EQ(stop_message(rec(14, 270, 2, 500, 400, 250)).rfind("Error reading file \"tm.dat\"", 0),
            0u);
}

// ------------------------------------------------------------ a real season
TEST_F(GetmetTest, WholeSeasonFileReads) {
#ifdef TALVERN_SOURCE_DIR
  std::ifstream in(std::string(TALVERN_SOURCE_DIR) + "/examples/col-de-porte-2005/met.in");
  ASSERT_TRUE(in.good());
  // Options of its column file: measured solar with estimates for missing
  // values, measured longwave, estimated snow density, estimated albedo;
  // 12 sand nodes under an empty snow type.
  cfg.isolar = 2;
  cfg.ilwrad = 0;
  cfg.rhonew = -1.0;
  cfg.albedo = 1.0;
  cfg.bp = 868.6;
  cfg.xlat = 45.3;
  cfg.xlongc = -5.77;
  lt.lcode(1) = 3;
  c.n = 1;
  files.met = std::make_unique<FreeReader>(in, "met.in");
  int records = 0, wet = 0;
  while (next() == 0) {
    ++records;
    ASSERT_TRUE(std::isfinite(met.qsi) && std::isfinite(met.qsr) && std::isfinite(met.qli))
        << records;
    ASSERT_GE(met.qsi, 0.0) << records;
    ASSERT_LE(met.qsr, met.qsi + 1e-9) << records;
    ASSERT_GE(met.wnsp, 0.3);
    if (met.prcp > 0.0) {
      ++wet;
      ASSERT_TRUE(met.iptype == 1 || met.iptype == 2);
      ASSERT_TRUE(std::isfinite(met.tprcp) && std::isfinite(met.bnsnow) &&
                  std::isfinite(met.dnsnow));
    }
  }
  EXPECT_EQ(records, 6552);
  EXPECT_GT(wet, 0);
#else
  GTEST_SKIP() << "TALVERN_SOURCE_DIR not defined";
#endif
}

}  // namespace
}  // namespace talvern
