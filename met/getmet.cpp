#include "met/getmet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "met/fvaprw.h"
#include "met/insol.h"
#include "met/wetbulb.h"
#include "met/zen.h"
#include "structure/fd.h"
#include "textio/quote.h"
#include "textio/stop.h"

namespace talvern {

namespace {

constexpr double mu0 = 0.57735026;  // cosine of a zenith angle of 54.7 degrees

// Values no station can record are caught where they enter, with the file and
// line, instead of overflowing deep in the model. Out-of-range values that the
// model deals with itself pass: a humidity above 100 %, a negative
// precipitation or radiation, a cloud cover above 1.
void in_range(double v, double lo, double hi, const char* what, const FreeReader& r, int line) {
  if (v >= lo && v <= hi) return;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %.6g is outside %g to %g", what, v, lo, hi);
  stop("Bad value in file " + quote(r.file()) + " at line " + std::to_string(line) + ": " + buf);
}

void check_record(const FreeReader& r, int line, const MetState& met, const RunConfig& cfg) {
  // The clock counts whole minutes within the hour.
  if (met.imin < 0 || met.imin > 59)
    stop("Bad value in file " + quote(r.file()) + " at line " + std::to_string(line) + ": minute " +
         std::to_string(met.imin) + " is outside 0 to 59");
  in_range(met.tkair, 150.0, 350.0, "air temperature (K)", r, line);
  in_range(met.rh, 0.0, 1000.0, "relative humidity (%)", r, line);
  in_range(met.wnsp, -1000.0, 100.0, "wind speed (m/s)", r, line);
  in_range(met.radmet[1], -1e5, 1e5, "incoming solar radiation (W/m2)", r, line);
  in_range(met.radmet[2], -1e5, 1e5, "reflected solar radiation (W/m2)", r, line);
  // Longwave, when the record's value is used: an incoming flux, or with
  // option 3 a net one; the 9999. mark of a gap always passes.
  if (std::trunc(met.radmet[3]) == 9999.0 || cfg.ilwrad == 1) {
    in_range(met.radmet[3], -1e5, 1e5, "longwave radiation (W/m2)", r, line);
  } else if (cfg.ilwrad == 3) {
    in_range(met.radmet[3], -1000.0, 1000.0, "net longwave radiation (W/m2)", r, line);
  } else {
    in_range(met.radmet[3], 0.0, 1000.0, "longwave radiation (W/m2)", r, line);
  }
  in_range(met.prcp, -1e3, 1.0, "precipitation (m/h)", r, line);
  in_range(met.dnsnow, 0.0, 1.0, "new-snow grain diameter (m)", r, line);
  if (cfg.rhonew <= 0.0) in_range(met.bnsnow, -1e5, 1000.0, "new-snow density (kg/m3)", r, line);
  if (cfg.ilwrad > 0 || cfg.isolar > 0 || cfg.islope > 0) {
    for (int i = 1; i <= 3; ++i) in_range(met.cloud[i], -1e3, 10.0, "cloud cover", r, line);
  }
}

}  // namespace

bool read_met_record(FreeReader& r, MetState& out, const RunConfig& cfg, int* first_line) {
  if (!r.begin()) return false;
  const int begins = r.line();
  if (first_line != nullptr) *first_line = begins;
  MetState met = out;
  try {
    r.get(met.iyear, "year");
    r.get(met.jday, "day of year");
    r.get(met.ihour, "hour");
    r.get(met.imin, "minute");
    r.get(met.tkair, "air temperature");
    r.get(met.rh, "relative humidity");
    r.get(met.wnsp, "wind speed");
    r.get(met.radmet[1], "incoming solar radiation");
    r.get(met.radmet[2], "reflected solar radiation");
    r.get(met.radmet[3], "longwave radiation");
    r.get(met.prcp, "precipitation");
    r.get(met.iptype, "precipitation type");
    r.get(met.dnsnow, "new-snow grain diameter");
    if (cfg.rhonew <= 0.0) r.get(met.bnsnow, "new-snow density");
    if (cfg.ilwrad > 0 || cfg.isolar > 0 || cfg.islope > 0) {
      r.get(met.cloud[1], "low cloud cover");
      r.get(met.icltyp[1], "low cloud type");
      r.get(met.cloud[2], "middle cloud cover");
      r.get(met.icltyp[2], "middle cloud type");
      r.get(met.cloud[3], "high cloud cover");
      r.get(met.icltyp[3], "high cloud type");
    }
  } catch (const InputError& e) {
    // A record that the end of the file cuts short is a damaged file, not its end.
    if (e.kind == InputError::Kind::EndOfFile)
      throw RunStop(std::string(e.what()) + " (the file ends inside the record of line " +
                        std::to_string(begins) + ")",
                    2);
    throw;
  }
  const int line = r.line();
  r.end();
  check_record(r, line, met, cfg);
  out = met;
  return true;
}

namespace {

// Runs the slope model on qsi and returns the cosine of the local incidence
// angle; sv.qdirs is the direct beam on the slope.
double on_slope(double& qsi, double cosz, double albs, const MetState& met,
                const RunConfig& cfg, MetSaved& sv) {
  slope(cfg, met, cosz, albs, qsi, sv);
  return cosz * sv.coss + sv.sinz * sv.sins * sv.cosdaz;
}

}  // namespace

int getmet(RunFiles& files, MetState& met, const RunConfig& cfg, LayerTypes& lt,
           const Column& c, const PhysConst& pc, StepCtl& st, SfcFlux& sf, RunStats& rs,
           MetSaved& sv) {
  // 1. The record.
  if (cfg.imetcalc != 0) {
    if (!metcalc(met, st.init, cfg.dtmet, sv.calc)) return 1;
  } else if (!read_met_record(*files.met, met, cfg)) {
    return 1;
  }

  // 2-6. Calm air still exchanges heat: the wind never drops below 0.3 m/s.
  if (met.wnsp <= 0.3) met.wnsp = 0.3;
  st.nstep = 1;
  if (met.prcp > 0.0 && st.iper == 1) stop("** Execution Stopped. Precipitation at Start. **");
  if (st.iper == 1 || met.ihour == 4) met.newday = 1;
  rs.ifout = 1;

  // 7. Measured temperatures of the period.
  if (cfg.itm > 0) {
    readtm(files.tmfile, files.tmline, file_name(cfg, 3), met.iyear, met.jday, met.ihour,
           met.imin, met.tmsg, met.tm, st.iper, sv.tmread);
  }

  // 8. Cloud totals, the layers overlapping at random.
  if (cfg.ilwrad > 0 || cfg.isolar > 0 || cfg.islope > 0 ||
      std::trunc(met.radmet[3]) > 9000.0) {
    for (int i = 1; i <= 3; ++i) {
      if (met.cloud[i] < 0.0 || hcloud[i] < 0.0) {
        stop("Negative value found for cloud cover or ceiling.  Correct data point in metfile");
      }
    }
    sv.fm = (1.0 - met.cloud[1]) * met.cloud[2];
    sv.fh = (1.0 - met.cloud[1]) * (1.0 - met.cloud[2]) * met.cloud[3];
    const double cover = sv.fm + met.cloud[1] + sv.fh;
    met.ceiling = cover == 0.0
                      ? 200.0
                      : (met.cloud[1] * hcloud[1] + sv.fm * hcloud[2] + sv.fh * hcloud[3]) / cover;
    met.fclear = 1.0 - cover;
  }

  const int kt = c.ltype(c.n);  // layer type of the top node
  const bool topsnow = lt.lcode(kt) <= 1;
  const double h = met.ihour + cfg.itzone + met.imin / 60.0;  // clock time (hours)

  // 9. Band albedos of the top snow from its grain size and the sun's height.
  if ((cfg.albedo >= 1.0 || cfg.islope > 0) && topsnow) {
    sv.fv = cfg.fvis;
    if (sv.fv > 1.0) sv.fv = 0.436 + 0.149 * (1.0 - met.fclear);
    sv.rgr = std::sqrt(0.5 * c.d(c.n));
    sv.avisd = 1.0 - 2.0 * sv.rgr;
    sv.anird = 0.85447 * std::exp(-21.23 * sv.rgr);
    zen(cfg, met, h, sv);
    sv.mu = std::max(sv.cosz, 0.0);
    sv.avisb = sv.avisd + (mu0 - sv.mu) * 1.575 * sv.rgr;
    sv.anirb = sv.anird + (mu0 - sv.mu) * (2.4 * sv.rgr + 0.12);
  }
  const double fv = sv.fv;
  const double rgr = sv.rgr;
  // Band mix of the top snow albedo.
  auto mix = [fv](double avis, double anir) { return fv * avis + (1.0 - fv) * anir; };

  // 10.
  met.qsi = 0.0;
  met.qsr = 0.0;
  if (topsnow) lt.alb(kt) = 999.0;
  sv.albw = 999.0;

  // 11. Solar radiation.
  const bool estimated = cfg.isolar != 0 && !(cfg.isolar == 2 && met.radmet[1] <= 9000.0);
  if (estimated) {
    if (!topsnow) {
      sv.albw = lt.alb(kt);
    } else if (cfg.albedo < 1.0) {
      sv.albw = cfg.albedo;
    } else {
      sv.albw = mix(0.2 * sv.avisd + 0.8 * sv.avisb, 0.2 * sv.anird + 0.8 * sv.anirb);
    }
    double q = 0.0;
    insol(cfg, met, sv.albw, h, q, sv);
    met.qsi = q;
    sv.fdif = met.qsi > 0.0 ? std::max(sv.qdif / met.qsi, 0.0) : 0.2;

    if (met.qsi > 0.0 && (cfg.islope > 0 || cfg.albedo >= 1.0) && topsnow) {
      double avis = sv.fdif * sv.avisd + (1.0 - sv.fdif) * sv.avisb;
      double anir = sv.fdif * sv.anird + (1.0 - sv.fdif) * sv.anirb;
      lt.alb(kt) = mix(avis, anir);
      if (cfg.albedo < 1.0 && lt.alb(kt) > 0.0) {
        // Keep the spectral shape but match the given albedo (a zero band mix,
        // which would divide by zero, is left unscaled).
        avis *= cfg.albedo / lt.alb(kt);
        anir *= cfg.albedo / lt.alb(kt);
        lt.alb(kt) = mix(avis, anir);
      }
      // The synthetic record gives no weight for the direct beam.
      if (cfg.imetcalc == 1 && cfg.isolar != 2) met.qsi = sv.qdif;
      if (met.qsi > 0.0 && cfg.islope > 0) {
        const double cosi = on_slope(met.qsi, sv.cosz, lt.alb(kt), met, cfg, sv);
        const double ds = sv.qdirs;
        double cc = -(1.0 - sv.fdif) * (mu0 - sv.cosz);
        // A beam on the slope implies qsi > 0; the test only guards the division.
        if (ds > 0.0 && met.qsi > 0.0) cc += (ds / met.qsi) * (mu0 - cosi);
        avis += 1.575 * rgr * cc;
        anir += (2.4 * rgr + 0.12) * cc;
      }
      lt.alb(kt) = std::min(mix(avis, anir), 1.0);
    } else if (topsnow) {
      lt.alb(kt) = cfg.albedo;
    }
    met.qsr = met.qsi * lt.alb(kt);
  } else {
    if (met.radmet[1] > 9000.0) {
      stop("Incoming solar radiation is out of bounds.  If a 9999. flag is used, you must use "
           "the solar cal-culation option.");
    }
    met.qsi = std::max(met.radmet[1], 0.0);
    met.qsr = std::max(met.radmet[2], 0.0);
    bool measured = true;  // the albedo counts as measured
    if (met.qsi > 0.0 && met.radmet[2] < 9000.0) {
      sv.albw = std::min(met.qsr / met.qsi, 1.0);
    } else if (!topsnow) {
      sv.albw = lt.alb(kt);
    } else if (cfg.albedo < 1.0) {
      sv.albw = cfg.albedo;
    } else {
      sv.albw = mix(0.2 * sv.avisd + 0.8 * sv.avisb, 0.2 * sv.anird + 0.8 * sv.anirb);
      measured = false;
    }
    if (topsnow) lt.alb(kt) = sv.albw;
    if (met.qsr > met.qsi) met.qsr = sv.albw * met.qsi;

    bool skip = false;  // no sun for the slope model
    if (met.newday == 1 || (met.qsi > 0.0 && cfg.islope > 0) || (!measured && met.qsi > 0.0)) {
      double q = 0.0;
      insol(cfg, met, sv.albw, h, q, sv);
      sv.mu = std::max(sv.cosz, 0.0);
      if (q > 0.0) {
        sv.qdir = (met.qsi / q) * sv.qdir;  // direct part scaled to the measurement
      } else if (cfg.islope > 0) {
        skip = true;
      }
      if (!skip) {
        sv.qdif = met.qsi - sv.qdir;
        sv.fdif = met.qsi > 0.0 ? sv.qdif / met.qsi : 0.2;
      }
    }
    if (!skip) {
      double cosi = 0.0;
      if (cfg.islope > 0) cosi = on_slope(met.qsi, sv.mu, sv.albw, met, cfg, sv);
      if ((cfg.islope > 0 || !measured) && topsnow) {
        double avis = sv.fdif * sv.avisd + (1.0 - sv.fdif) * sv.avisb;
        double anir = sv.fdif * sv.anird + (1.0 - sv.fdif) * sv.anirb;
        lt.alb(kt) = mix(avis, anir);
        if (cfg.islope > 0) {
          // Match the measured albedo (a zero band mix is left unscaled).
          if (measured && met.radmet[2] < 9000.0 && lt.alb(kt) > 0.0) {
            avis *= sv.albw / lt.alb(kt);
            anir *= sv.albw / lt.alb(kt);
          }
          double cc = -(1.0 - sv.fdif) * (mu0 - sv.mu);
          double mus = std::max(cosi, 0.0);
          double ds = sv.qdirs;
          if (cfg.slope < 0.0) {
            mus = sv.mu;
            ds = sv.qdir;
          }
          // No incoming radiation means no beam correction: a beam kept from an
          // earlier period would otherwise be divided by qsi = 0.
          if (ds > 0.0 && sv.mu > 0.0174 && met.qsi > 0.0) {
            cc += (ds / met.qsi) * (mu0 - mus);
          } else {
            cc = 0.0;
          }
          avis += 1.575 * rgr * cc;
          anir += (2.4 * rgr + 0.12) * cc;
          lt.alb(kt) = std::min(mix(avis, anir), 1.0);
          sv.albw = lt.alb(kt);
        }
        met.qsr = met.qsi * lt.alb(kt);
      }
    }
  }

  // 12.
  met.qsnet = met.qsi - met.qsr;

  // 13. Longwave radiation.
  if (cfg.ilwrad == 1 || std::trunc(met.radmet[3]) == 9999.0) {
    sf.ea = fvaprw(met.tkair, met.rh, pc.e0);
    skyrad(met.tkair, sf.ea, hcloud, met.qli, met.fclear, 1, sv.sky);
  } else if (cfg.ilwrad == 3) {
    sf.qlwnet = met.radmet[3];
    // The surface loop works from the incoming longwave: invert the measured
    // net value with the present surface temperature and emissivity.
    if (lt.em(kt) > 0.0) {
      const double t = c.to(c.n);
      met.qli = met.radmet[3] / lt.em(kt) + pc.sigma * t * t * t * t;
    }
  } else if (cfg.ilwrad == 4) {
    sf.ea = fvaprw(met.tkair, met.rh, pc.e0);
    met.qli = met.radmet[3];  // the record's value is the incoming longwave
  } else {
    met.qli = met.radmet[3];
  }

  // 14. Precipitation.
  if (met.prcp <= 0.0) {
    met.rainrate = 0.0;
    met.snowrate = 0.0;
  } else {
    if (met.iptype == 0) {
      met.iptype = 2;
      if (met.tkair > 274.75) {
        met.iptype = 1;
        met.bnsnow = 1000.0;
      }
    } else if (met.tkair > 275.65 && met.iptype == 2) {
      met.iptype = 1;
      met.bnsnow = 1000.0;
    }
    if (lt.lcode(lt.ln) > 1) {
      stop("If precipitaion occurs, you must initailze a null top layer with type code = 1");
    }
    met.rainrate = 0.0;
    met.snowrate = 0.0;
    if (met.iptype == 1) {
      // Rain arrives at the wet-bulb temperature, not below freezing.
      met.tprcp = wetbulb(met.tkair, fvaprw(met.tkair, met.rh, pc.e0), cfg.bp);
      met.rainrate = met.prcp / 3600.0;
      if (std::fabs(met.rainrateo) < 1e-15) met.ionset = 1;
      met.bnsnow = 1000.0;
      met.blsnow = 1000.0;
      met.bisnow = 0.0;
      met.flprcp = 1.0;
      if (met.tprcp < 273.14) met.tprcp = 273.14;
    } else {
      met.iptype = 2;
      met.snowrate = met.prcp / 3600.0;
      met.isnowp = std::max(met.isnowp, 1);

      // New-snow density.
      if (cfg.rhonew < 0.0 || std::fabs(cfg.rhonew) > 950.0) {
        // Estimated from air temperature and wind.
        const double w = 0.008 * std::pow(met.wnsp, 1.7);
        if (met.tkair > 258.16) {
          const double dtk = 278.15 - met.tkair;
          // At 278.15 K and above the power has no real value (a NaN); the
          // temperature term has grown without bound there, so the density is
          // taken at its limit of 500 kg/m^3.
          const double x = dtk > 0.0 ? 1.4 * std::pow(dtk, -1.15) + w : HUGE_VAL;
          met.bnsnow = 500.0 * (1.0 - 0.951 * std::exp(-x));
        } else {
          met.bnsnow = 500.0 * (1.0 - 0.904 * std::exp(-w));
        }
      } else if (std::fabs(cfg.rhonew) > 1e-7) {
        met.bnsnow = std::max(std::fabs(cfg.rhonew), 30.0);
      }  // else the record's density stands

      if (std::fabs(met.snowrateo) < 1e-15 || !topsnow) met.ionset = 1;

      // Liquid fraction and temperature on the liquid-water curve of snow.
      const double a = pc.asnow;
      const double tl = lt.tfrzsn;
      // The ramp toward 0.1 needs Tl below 275.15 K; at Tl = tkair = 275.15 K
      // it would divide by zero, and 0.1 is its end value.
      if (tl <= met.tkair && met.tkair <= 275.15 && tl < 275.15) {
        const double f0 = 1.0 / (((273.15 - tl) * a) * ((273.15 - tl) * a) + 1.0);
        met.flprcp = f0 + (0.1 - f0) * (met.tkair - tl) / (275.15 - tl);
      } else {
        met.flprcp = 0.1;
      }
      if (met.flprcp > 0.0 && met.tkair >= tl) {
        met.tprcp = 273.15 - std::sqrt(1.0 / met.flprcp - 1.0) / a;
      } else {
        met.tprcp = met.tkair;
        const double x = (273.15 - met.tprcp) * a;
        met.flprcp = 1.0 / (x * x + 1.0);
        if (met.flprcp < 0.0001) met.flprcp = 0.0;
      }
      met.bnsnow = std::max(met.bnsnow, 30.0);
      met.bisnow = (1.0 - met.flprcp) * met.bnsnow;
      met.blsnow = met.bnsnow - met.bisnow;
      if (met.dnsnow > 0.09 || met.dnsnow == 0.0) met.dnsnow = fd(met.bisnow);
    }
  }

  // 15. Periods since the snowfall began; forgotten after three days.
  if (met.isnowp > 0) ++met.isnowp;
  if (met.isnowp > 259200.0 / cfg.dtmet) met.isnowp = 0;
  return 0;
}

}  // namespace talvern
