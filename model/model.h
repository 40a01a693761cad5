// The model of one run: the column state records, the saved values of the
// routines that keep them between calls, and the connected files.
#pragma once

#include <optional>
#include <vector>

#include "column/events.h"
#include "column/state.h"
#include "files/files.h"
#include "met/getmet.h"
#include "model/budget.h"
#include "model/energy.h"
#include "model/observer.h"
#include "step/converge.h"
#include "structure/period_diagnostics.h"
#include "report/flux.h"
#include "surface/qturb.h"

namespace talvern {

// Rejected passes in a row: a step rejected again and again, without the
// period advancing, is a stall; a long run of short accepted steps is not.
struct StepWatch {
  long rejected = 0;          // consecutive rejected passes
  double rejected_dt = 0.0;   // length of the last rejected step (s)
  const char* stage = "";     // the stage that rejected it
  long period_passes = 0;     // passes in the current met period
  bool kept_short = false;    // a retry was kept below the minimum in this period
};

// Consecutive rejections past which the run stops: every rule shortens a
// rejected step at least to 0.67 of its length, or to the minimum, so a
// working step control needs a few dozen at most.
constexpr long max_rejected_passes = 10000;

// Passes in one period after which the progress line says the period stalls.
constexpr long stalling_passes = 5000;

struct Model {
  Column col;
  LayerTypes lt;
  RunConfig cfg;
  PhysConst pc;
  MetState met;
  SfcFlux sf;
  StepCtl st;
  FlowSegs fs;
  RunStats rs;

  // Values routines keep from one call to the next.
  MetSaved metsaved;
  ConvergeSaved conv;
  QturbSaved qturb;
  FluxSaved flux;

  // The passes since the last accepted step; clear at every period end, so a
  // saved state need not carry it.
  StepWatch watch;
  WaterBudget budget;  // the season's, carried on by a restart
  EnergyBudget energy;  // the run's, and the period's for the outputs
  // The budget when a restarted run began (the column's water then): the
  // console shows the run's own piece of the season's budget.
  std::optional<WaterBudget> budget_start;

  RunFiles files;
  // What the routines of the current pass recorded, printed by the report at
  // the end of the pass, before a period's report line and before a stop.
  Events events;
  // The diagnostics of the period just ended, for the report and the series.
  PeriodDiagnostics diag;

  // The outputs that follow the run (not owned), told of every period end.
  std::vector<RunObserver*> observers;
};

}  // namespace talvern
