#pragma once

#include "met/metsaved.h"
#include "files/files.h"
#include "column/state.h"

namespace talvern {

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
