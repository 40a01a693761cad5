// The energy-budget table: one line per met period with the surface energy
// terms and the met conditions, and a header before the first line of the run
// and before the first line of every day.
#pragma once

#include <ostream>

#include "column/state.h"

namespace talvern {

// Remembered between calls: whether a header is due before the next line.
struct FluxSaved {
  bool header_due = false;
};

// The heading of the table, written before the first line of the run and of
// every day; a restarted run writes it before its first line.
void write_header(const RunConfig& cfg, std::ostream& budget);

// Appends one line to the energy-budget table `budget`. ibudget = 2 gives the
// compact form (decimal day and the six energy terms, no header); any other
// non-zero ibudget the full form with header, dated lines at hours 0 and 12,
// and cloud columns when isolar or islope is set.
// Reads met (date, iptype, qsnet, prcp, tkair, wnsp, rh, fclear, ceiling),
// sc (iper, init), cfg (hgt, isolar, islope, ibudget), sf (qlwnet, qgrnd,
// qsen, qlat).
void flux(const MetState& met, const StepCtl& sc, const RunConfig& cfg, const SfcFlux& sf,
          FluxSaved& saved, std::ostream& budget);

}  // namespace talvern
