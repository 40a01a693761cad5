// The states of one run: the checks of a restart, made before any output is
// opened; the state taken after start-up with the outputs' headings; states
// saved at the end of the chosen periods and of the run.
#include <algorithm>
#include <fstream>
#include <memory>

#include "report/write.h"
#include "model/budget.h"
#include "state/state_file.h"
#include "report/flux.h"

namespace talvern {

namespace {

// The date of the first record of the met file, or nothing when the file
// cannot be read (the run's own reader then says what is wrong).
std::optional<MetDate> first_record(const std::filesystem::path& p, const std::string& name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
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

// The dates of every record of the met file, or nothing when the file cannot
// be read to its end (the run's own reader then says what is wrong).
std::optional<std::vector<MetDate>> record_dates(const std::filesystem::path& p, const std::string& name,
                                                 int values) {
  std::ifstream f(p);
  if (!f) return std::nullopt;
  std::vector<MetDate> dates;
  try {
    FreeReader r(f, name);
    double skip = 0.0;
    while (r.begin()) {
      MetDate d;
      r.get(d.iyear, "year");
      r.get(d.jday, "day of year");
      r.get(d.ihour, "hour");
      r.get(d.imin, "minute");
      for (int k = 5; k <= values; ++k) r.get(skip, "met value");
      r.end();
      dates.push_back(d);
    }
  } catch (const RunStop&) {
    return std::nullopt;
  }
  return dates;
}

std::string codes_text(const std::vector<int>& codes) {
  std::string s;
  for (int c : codes) {
    if (!s.empty()) s += ' ';
    s += std::to_string(c);
  }
  return s;
}

// The outputs' headings of a restarted run, which then goes on where the
// state left it.
void restart_headers(Model& m) {
  if (m.cfg.ioutfmt == 0) writeheader(m.files.report, m.col, m.lt, m.cfg);
  // The budget table heads its first line unless that line brings its own
  // heading, the first of a day.
  if (m.cfg.ibudget != 0 && m.cfg.ibudget != 2) {
    const MetDate next = next_period(met_date(m.met), m.cfg.dtmet);
    if (!(m.flux.header_due && next.ihour == 0)) write_header(m.cfg, m.files.budget);
  }
}

}  // namespace

StateFile check_restart(const std::filesystem::path& dir, const StateOptions& o,
                        const ParameterCase& pcase) {
  StateFile sf = read_state(o.restart);
  auto state = std::make_unique<Model>();
  load_state(sf, *state);
  if (!pcase.ok) return sf;  // start-up reports the parameter file
  std::vector<int> codes;
  for (int k = 1; k <= state->lt.ln; ++k) codes.push_back(state->lt.lcode(k));
  if (codes != pcase.lcode) {
    throw StateError("State file \"" + sf.path + "\" holds " + std::to_string(codes.size()) +
                     " layer types of codes " + codes_text(codes) + ", but parameter file \"" +
                     pcase.file + "\" has " + std::to_string(pcase.lcode.size()) +
                     " of codes " + codes_text(pcase.lcode));
  }
  if (pcase.imetcalc != 0) return sf;
  const MetDate want = next_period(sf.date, pcase.dtmet);
  const auto first = first_record(dir / pcase.metfile, pcase.metfile);
  if (first && !(*first == want)) {
    throw StateError("Met file \"" + pcase.metfile + "\" begins at " + met_text(*first) +
                     ", but the state \"" + sf.path + "\" ends at " + met_text(sf.date) +
                     ": the met file must begin at " + met_text(want));
  }
  return sf;
}

std::filesystem::path dated_state_path(const StateOptions& o, const std::filesystem::path& dir,
                                       const MetDate& d) {
  const std::filesystem::path base = o.save_state.empty() ? dir / "talvern.state" : o.save_state;
  std::filesystem::path p = base.parent_path() / base.stem();
  p += '.';
  p += iso_text(d);
  p += base.extension();
  return p;
}

// A state or profile that could not be written at the end of a long run is
// caught before the run: its folder must exist.
void check_folder(const std::filesystem::path& p, const char* what) {
  if (p.empty()) return;
  const std::filesystem::path folder = p.parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    throw StateError(std::string("Cannot create ") + what + " \"" + p.string() + "\": no folder \"" +
                     folder.string() + "\"");
  }
}

void StateRun::prepare() {
  check_folder(o_.save_state, "state file");
  check_folder(o_.save_profile, "profile file");
  if (!o_.save_state_at.empty()) check_folder(dated_state_path(o_, dir_, o_.save_state_at[0]), "state file");
  const bool any = !o_.restart.empty() || !o_.save_state.empty() || !o_.save_state_at.empty() ||
                   !o_.save_profile.empty();
  if (!any) return;  // a plain run: nothing to check or to save
  pcase_ = read_parameters(dir_);
  // A state asked for at a date the met file does not have would be missed at
  // the end of a long run: refused before it.
  if (!o_.save_state_at.empty() && pcase_.ok && pcase_.imetcalc == 0) {
    const auto dates = record_dates(dir_ / pcase_.metfile, pcase_.metfile, pcase_.met_values);
    if (dates) {
      for (const MetDate& d : o_.save_state_at) {
        if (std::find(dates->begin(), dates->end(), d) == dates->end()) {
          throw StateError("--save-state-at " + iso_text(d) + " (" + met_text(d) + "): no period of met file \"" +
                           pcase_.metfile + "\" ends at this date");
        }
      }
    }
  }
  if (!o_.restart.empty()) {
    sf_ = check_restart(dir_, o_, pcase_);
    season_ = sf_->season;
  }
}

void StateRun::start(Model& m) {
  if (!sf_) return;
  load_state(*sf_, m);
  if (pcase_.ok && sf_->paramsum != pcase_.checksum) {
    *m.files.console << "WARNING: state file \"" << sf_->path << "\" was saved with parameter values "
                     << sf_->paramsum << ", parameter file \"" << pcase_.file << "\" has "
                     << pcase_.checksum << "; the run goes on with the parameter file's values\n";
  }
  // The console budget is this run's piece of the season's.
  WaterBudget b = m.budget;
  b.w0 = column_water(m.col);
  m.budget_start = b;
  restart_headers(m);
}

void StateRun::period_end(const Model& m) {
  const MetDate d = met_date(m.met);
  if (!season_) season_ = d;
  if (keep_ && (!o_.save_state.empty() || !o_.save_profile.empty())) last_.take(m);
  if (o_.save_state_at.empty()) return;
  if (std::find(o_.save_state_at.begin(), o_.save_state_at.end(), d) != o_.save_state_at.end()) {
    save_state(m, dated_state_path(o_, dir_, d), {pcase_.checksum, *season_});
    saved_.push_back(d);
  }
}

void StateRun::finish(Model& m) {
  for (const MetDate& d : o_.save_state_at) {
    if (std::find(saved_.begin(), saved_.end(), d) == saved_.end()) {
      *m.files.console << "WARNING: no period of the met file ends at " << iso_text(d)
                       << " (" << met_text(d) << "): no state saved for it\n";
    }
  }
  if (o_.save_state.empty() && o_.save_profile.empty()) return;
  // The pass that found the met file exhausted counted itself: the state is
  // that of the end of the last period.
  --m.st.iter;
  --m.st.iper;
  if (!o_.save_state.empty())
    save_state(m, o_.save_state, {pcase_.checksum, season_.value_or(met_date(m.met))});
  if (!o_.save_profile.empty()) save_profile(m, dir_, o_.save_profile);
}

bool StateRun::finish_interrupted(Model& m) {
  if (o_.save_state.empty() && o_.save_profile.empty()) return false;
  if (!last_.taken()) return false;
  last_.restore(m);
  if (!o_.save_state.empty())
    save_state(m, o_.save_state, {pcase_.checksum, season_.value_or(met_date(m.met))});
  if (!o_.save_profile.empty()) save_profile(m, dir_, o_.save_profile);
  return true;
}

}  // namespace talvern
