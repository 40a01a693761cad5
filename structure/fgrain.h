// Grain growth of the snow nodes.
#pragma once

#include <algorithm>
#include <cmath>

#include "column/state.h"
#include "numerics/isa.h"
#include "textio/stop.h"

namespace talvern {

// New grain diameter (m) after a step of dt seconds from the old diameter dold:
// vapour-driven growth in dry snow (g1, flux counted up to 1e-6 kg/m^2/s),
// liquid-driven growth in wet snow (g2). The caller limits the result to 0.005 m.
// Inline: it is evaluated for every snow node on every pass.
inline double fgrain(double g1, double g2, double vflux, double dold, double vliq, double dt) {
  constexpr double vliqdry = 0.0001;              // liquid fraction below which snow is dry
  constexpr double vliqwet = 0.09000000357627869; // liquid fraction above which growth saturates
  constexpr double vfluxmax = 1e-6;               // largest vapour flux that speeds growth
  if (dold <= 0.0) stop("Execution halted in FGRAIN because do =< 0");
  if (vliq < vliqdry) return dold + g1 * dt * std::min(std::fabs(vflux), vfluxmax) / dold;
  if (vliq < vliqwet) return dold + g2 * dt * (vliq + 0.05) / dold;
  return dold + g2 * dt * 0.14 / dold;
}

// New grain diameters d of every snow node (layer code 1 or less) from fgrain
// over a step of dt seconds, at most 5 mm, through the vector kernels of the
// run's instruction set. A node whose old diameter is not positive stops the
// run as fgrain does, the nodes below it done.
void fgrain_column(Column& c, const LayerTypes& lt, double g1, double g2, double dt);

// The same with the instruction set chosen (one isa_available says this
// processor runs): every set gives the same bits.
void fgrain_column(Column& c, const LayerTypes& lt, double g1, double g2, double dt, Isa isa);

}  // namespace talvern
