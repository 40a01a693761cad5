// What the met reader keeps from one period to the next.
#pragma once

#include "met/metcalc.h"
#include "met/readtm.h"
#include "met/skyrad.h"
#include "met/slope.h"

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

}  // namespace talvern
