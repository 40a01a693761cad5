#pragma once

#include "met/metcalc.h"
#include "met/readtm.h"
#include "met/skyrad.h"
#include "met/slope.h"
#include "files/files.h"
#include "column/state.h"

namespace talvern {

// Everything the met reader keeps from one period to the next. A value that
// a period does not recompute keeps the value it last had (0 at the start).
struct MetSaved {
  // Grain-size albedo terms of the top snow node: square root of the grain
  // radius, visible fraction, diffuse and direct-beam albedos of the visible
  // and near-infrared bands.
  double rgr = 0.0, fv = 0.0;
  double avisd = 0.0, anird = 0.0, avisb = 0.0, anirb = 0.0;
  double albw = 0.0;  // working surface albedo
  double fdif = 0.0;  // diffuse fraction of the incoming solar radiation
  // Last insolation run: direct and diffuse parts on the horizontal (W/m^2)
  // and the solar geometry.
  double qdir = 0.0, qdif = 0.0;
  double cosz = 0.0, hang = 0.0, mu = 0.0;
  // The day's quantities: sine and cosine of the declination, solar noon
  // (hours), square of the Earth-Sun distance factor.
  double sind = 0.0, cosd = 0.0, tnoon = 0.0, edist = 0.0;
  // Middle and high cloud cover seen through the layers below.
  double fm = 0.0, fh = 0.0;
  // Last slope run: geometry and the radiation on the slope.
  double sinz = 0.0, dazim = 0.0, cosdaz = 0.0, coss = 0.0, sins = 0.0;
  double qdirs = 0.0, qdifs = 0.0, qref = 0.0;

  SlopeSaved slope;    // high-cloud diffuse on the slope
  SkyradSaved sky;     // cloud term of the longwave estimate
  MetcalcSaved calc;   // clock of the synthetic record
  ReadtmSaved tmread;  // state of the measured-temperature reader
};

// Ceiling heights of the three cloud layers (1000 m), elements 1..3.
inline constexpr std::array<double, 4> hcloud{0.0, 1.0, 6.0, 10.0};

// Reads the next record of the met file in free format into `out` (fields a
// slash or an empty field leaves out keep their values) and checks its
// values. Returns false at the end of the file (blank lines only remain);
// a record that the end of the file cuts short stops with status 2.
// `first_line`, when given, receives the line where the record begins.
bool read_met_record(FreeReader& r, MetState& out, const RunConfig& cfg,
                     int* first_line = nullptr);

// Supplies the next met period: reads the next record of the met file
// (files.met), or has the synthetic generator make it when imetcalc != 0,
// and derives the cloud totals, the solar radiation and snow albedo, the
// incoming longwave radiation and the precipitation phase, rate,
// temperature and new-snow properties. Reads the period's measured
// temperatures when itm > 0. Returns 1 when the met file holds no further
// record, else 0. Sets the fields of `met`, alb of the top layer type, ea
// and qlwnet of `sf`, nstep of `st` and ifout of `rs`.
int getmet(RunFiles& files, MetState& met, const RunConfig& cfg, LayerTypes& lt,
           const Column& c, const PhysConst& pc, StepCtl& st, SfcFlux& sf, RunStats& rs,
           MetSaved& saved);

}  // namespace talvern
