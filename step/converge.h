#pragma once

#include "column/events.h"
#include "column/state.h"
#include "numerics/isa.h"

namespace talvern {

// Notices of a step that fails at the minimum length may still be printed in
// this met period (re-armed at the first step of every period).
struct ConvergeSaved {
  bool msgt = true;  // temperature-criterion notice
  bool msgs = true;  // saturation-criterion notice
  // The step just judged failed at the minimum length and was accepted
  // anyway (for the energy budget; not carried from one run to the next).
  bool forced = false;
};

// The largest energy-balance error and change of saturation over the nodes
// 2..n that are judged (not thin, emptied or thin at the old level; for the
// saturation also holding liquid at the new level), each at its first node in
// node order; node 2 with 0 where none is.
struct Largest {
  double err = 0.0, dss = 0.0;
  int nodet = 2, nodes = 2;
};

// The terms of the step every node's balance takes.
struct BalanceTerms {
  double ls, lf;        // latent heats of sublimation and fusion (J/kg)
  double dt, dto;       // step length in the flow terms and in the balance (s)
  double tprcp, flprcp; // temperature (K) and liquid fraction of the precipitation
};

// The energy-balance error of every node judged, with the heat source of its
// explicit terms and, where it gains mass by precipitation, the heat the
// precipitation brings: the temperature change the balance implies over the
// step against the one solved; and the change of its liquid saturation. The
// largest of each, with the kernel of the given instruction set
// (the processor must have it).
Largest largest_errors(const Column& c, const BalanceTerms& k, Isa isa);

// Judges the step just computed by the energy balance of every node and the
// change of its liquid saturation; accepts it or restores the old level, and
// chooses the length of the next step so that the last step of a met period
// ends at the period's end. Writes st (dt, dto, nstep, outcome, ngood, dtsum,
// pdone, rejected_by), the old level of c on a rejection, and saved; reads
// the step limits of cfg (ngoodmin, dssallowed, errtallowd, dtmin, dtmax,
// dtssmax, dtmet). A step accepted unconverged at the minimum length is
// recorded in `events`, once a period for each criterion.
void converge(Column& c, const LayerTypes& lt, const PhysConst& pc, const MetState& met,
              const RunConfig& cfg, StepCtl& st, ConvergeSaved& saved, Events& events);

}  // namespace talvern
