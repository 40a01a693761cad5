// A run that may start from a saved state and leaves states behind: the
// checks of a restart, made before any output is opened, and the time loop
// with the states saved at the end of the chosen periods.
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include "report/write.h"
#include "run/budget.h"
#include "state/state_file.h"
#include "surface/flux.h"

namespace talvern {

namespace {

// The date of the first record of the met file, or nothing when the file
// cannot be read (the run's own reader then says what is wrong).
std::optional<MetDate> first_record(const std::filesystem::path& p, const std::string& name) {
  std::ifstream f(p);
  if (!f) return std::nullopt;
  try {
    FreeReader r(f, name);
    if (!r.begin()) return std::nullopt;
    MetDate d;
    r.get(d.iyear, "year");
    r.get(d.jday, "day of year");
    r.get(d.ihour, "hour");
    r.get(d.imin, "minute");
    return d;
  } catch (const RunStop&) {
    return std::nullopt;
  }
}

std::string codes_text(const std::vector<int>& codes) {
  std::string s;
  for (int c : codes) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c);
  }
  return s;
}

// Everything a restart checks before the run opens its outputs.
void check_restart(const StateFile& sf, const Model& state, const ParameterCase& pcase,
                   const std::filesystem::path& dir) {
  if (!pcase.ok) return;
  std::vector<int> codes;
  for (int k = 1; k <= state.lt.ln; ++k) codes.push_back(state.lt.lcode(k));
  if (codes != pcase.lcode) {
    throw StateError("State file \"" + sf.path + "\" holds " + std::to_string(codes.size()) +
                     " layer types of codes " + codes_text(codes) + ", but parameter file \"" +
                     pcase.file + "\" has " + std::to_string(pcase.lcode.size()) +
                     " of codes " + codes_text(pcase.lcode));
  }
  if (pcase.imetcalc != 0) return;
  const MetDate want = next_period(sf.date, pcase.dtmet);
  const auto first = first_record(dir / pcase.metfile, pcase.metfile);
  if (first && !(*first == want)) {
    throw StateError("Met file \"" + pcase.metfile + "\" begins at " + met_text(*first) +
                     ", but the state \"" + sf.path + "\" ends at " + met_text(sf.date) +
                     ": the met file must begin at " + met_text(want));
  }
}

// The outputs' headings of a restarted run, then the run continues where the
// state left it.
void restart_headers(Model& m) {
  if (m.cfg.ioutfmt == 0) writeheader(m.files.report, m.col, m.lt, m.cfg);
  // The budget table heads its first line unless that line brings its own
  // heading, the first of a day.
  if (m.cfg.iprint != 0 && m.cfg.iprint != 2) {
    const MetDate next = next_period(met_date(m.met), m.cfg.dtmet);
    if (!(m.flux.header_due && next.ihour == 0)) write_header(m.cfg, m.files.budget);
  }
}

// The run's own part of the season budget: the accumulators since the start
// of the run, with the water the column held then.
WaterBudget piece(const WaterBudget& season, const WaterBudget& start) {
  WaterBudget b;
  b.w0 = start.w0;
  b.prcp = season.prcp - start.prcp;
  b.base = season.base - start.base;
  b.vapour = season.vapour - start.vapour;
  b.dropped = season.dropped - start.dropped;
  return b;
}

}  // namespace

std::filesystem::path dated_state_path(const StateOptions& o, const std::filesystem::path& dir,
                                       const MetDate& d) {
  const std::filesystem::path base = o.save_state.empty() ? dir / "talvern.state" : o.save_state;
  std::filesystem::path p = base.parent_path() / base.stem();
  p += '.';
  p += iso_text(d);
  p += base.extension();
  return p;
}

int run_talvern(const std::filesystem::path& dir, std::ostream& console, const StateOptions& o) {
  auto m = std::make_unique<Model>();
  m->files.console = &console;
  try {
    const ParameterCase pcase = read_parameters(dir);
    std::optional<StateFile> sf;
    if (!o.restart.empty()) {
      sf = read_state(o.restart);
      auto scratch = std::make_unique<Model>();
      load_state(*sf, *scratch);
      check_restart(*sf, *scratch, pcase, dir);
    }

    startup(*m, dir);
    WaterBudget start = m->budget;
    if (sf) {
      load_state(*sf, *m);
      if (pcase.ok && sf->paramsum != pcase.checksum) {
        console << "WARNING: state file \"" << sf->path << "\" was saved with parameter values "
                << sf->paramsum << ", parameter file \"" << pcase.file << "\" has "
                << pcase.checksum << "; the run goes on with the parameter file's values\n";
      }
      start = m->budget;
      start.w0 = column_water(m->col);
      restart_headers(*m);
    }

    const bool save_dates = !o.save_state_at.empty();
    for (;;) {
      const PassResult r = pass(*m);
      if (r == PassResult::End) break;
      if (save_dates && m->st.pdone && r != PassResult::Rejected) {
        const MetDate d = met_date(m->met);
        if (std::find(o.save_state_at.begin(), o.save_state_at.end(), d) != o.save_state_at.end())
          save_state(*m, dated_state_path(o, dir, d), pcase.checksum);
      }
    }
    // The pass that found the met file exhausted counted itself: the state
    // is that of the end of the last period.
    --m->st.iter;
    --m->st.iper;

    const WaterBudget season = m->budget;
    m->budget = piece(season, start);
    closing(*m);
    m->budget = season;
    if (!o.save_state.empty()) save_state(*m, o.save_state, pcase.checksum);
    if (!o.save_profile.empty()) save_profile(*m, dir, o.save_profile);
  } catch (const RunStop& s) {
    if (std::string(s.what()).size() > 0) console << s.what() << '\n';
    console.flush();
    return s.status;
  } catch (const std::exception& e) {
    console << "Internal error: " << e.what() << '\n';
    console.flush();
    return 2;
  }
  console << "** Execution Completed ** " << '\n';
  return 0;
}

}  // namespace talvern
