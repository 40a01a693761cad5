// Saved states: everything a run carries from one pass to the next, written
// at the end of a period so that a later run continues the season exactly,
// and the end state as the node groups of a parameter file for new cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/model.h"
#include "state/state_options.h"
#include "textio/stop.h"

namespace talvern {

constexpr int state_format_version = 2;  // the layout of a state file

// A state file that cannot be used. The message names the file, the line and
// the field; the run stops before anything is run or written, status 2.
struct StateError : RunStop {
  explicit StateError(const std::string& message) : RunStop(message, 2) {}
};


MetDate met_date(const MetState& met);
// The date of the record one met period of dtmet seconds after d.
MetDate next_period(const MetDate& d, double dtmet);
// "05 300 23 00" as the met file writes it, for messages.
std::string met_text(const MetDate& d);
// "2005-10-27T23:30", the time of day of hour 24 taken on the next day: the
// form in which a run says where it was interrupted.
std::string iso_minute_text(const MetDate& d);
// ISO 8601 form, 2005-10-27T23 (minutes only when not 0: 2005-10-27T2330);
// no colon, so that it can stand in a file name.
std::string iso_text(const MetDate& d);
// Reads a date of the met file given as 2005-10-27T23[:MM] (ISO 8601) or in
// the met file's own form "05 300 23 [0]"; false when it is neither.
bool parse_met_date(const std::string& text, MetDate& d);

// A state file as read, before its values are applied: the header and, per
// field name, the line where it stands and its value tokens (one row of
// tokens per table row).
struct StateFile {
  std::string path;  // name used in messages
  int version = 0;
  std::string program;
  MetDate date;
  std::string paramsum;  // checksum of the parameter file's values
  MetDate season;        // first period of the season the state continues
  struct Entry {
    int line = 0;                          // line of the `name = ...` or `table` line
    std::vector<std::string> values;       // a scalar or a list
    std::vector<std::vector<std::string>> rows;  // a table: one row per node, bottom first
    std::vector<int> row_lines;            // line of each row
    bool table = false;
  };
  std::map<std::string, Entry> entries;
  int last_line = 0;
};

// What the run knows of its parameter file, read once at the start.
struct ParameterCase {
  bool ok = false;         // false: the file list or the parameter file could not be read
  std::string file;        // the parameter file's name
  std::string metfile;     // the met file's name
  int ln = 0;              // number of layer types
  std::vector<int> lcode;  // material code of each layer type
  int imetcalc = 0;        // 1: synthetic met, no met file
  int itm = 0;             // 1 or more: the measured-temperature file is read (set even
                           // when a later part of the file is wrong)
  double dtmet = 3600.0;
  int met_values = 13;     // values of a met record under the file's options
  std::string checksum;    // checksum of every value the file holds
};

// Reads FILENAME and the parameter file of the case in `dir` without opening
// any output. On any input error returns ok = false: the run's own start-up
// reports it.
ParameterCase read_parameters(const std::filesystem::path& dir);

// What a state file says besides the field table.
struct StateHeader {
  std::string paramsum;  // checksum of the parameter file's values
  MetDate season;        // first period of the season
};

// Writes the state of `m` (at the end of a period) to `path`; a file that
// cannot be written stops the run. The model is only read.
void save_state(const Model& m, const std::filesystem::path& path, const StateHeader& h);
// The same text, to a stream.
void write_state(const Model& m, std::ostream& out, const StateHeader& h);

// Reads the text of a state file, checking its layout and header.
StateFile read_state(const std::filesystem::path& path);
// Applies a state read by read_state to `m`, checking every value: a field
// missing or unknown, not finite, out of its range, or node tables that
// disagree with the node count throw StateError.
void load_state(const StateFile& sf, Model& m);

// Writes the end state as the parameter file of a new case: the case's
// parameter file with its layer-type groups (node counts of the state) and
// its node lines (temperature, thickness, bulk water density and grain
// diameter of every node) replaced.
void save_profile(const Model& m, const std::filesystem::path& dir,
                  const std::filesystem::path& path);

// The file of a state saved at the end of period d: the --save-state name
// (default talvern.state in `dir`) with the date before its extension.
std::filesystem::path dated_state_path(const StateOptions& o, const std::filesystem::path& dir,
                                       const MetDate& d);

// Reads and checks the restart state of `o` for the case in `dir`: its layout
// and values, its layer types against the parameter file, the first date of
// the met file. Throws StateError; touches no file.
StateFile check_restart(const std::filesystem::path& dir, const StateOptions& o,
                        const ParameterCase& pcase);


// The values of the field table of a model, taken at the end of a period and
// put back into a model later.
class StateSnapshot {
 public:
  struct Values {
    std::vector<double> d;
    std::vector<int> i;  // integers and flags
  };
  void take(const Model& m);
  // Puts the values taken back into `m`; nothing when none were taken.
  void restore(Model& m) const;
  bool taken() const { return taken_; }

 private:
  Values v_;
  int rows_ = 0, ln_ = 0;
  bool taken_ = false;
};

// The states of one run: checked before start-up, applied after it, saved at
// the end of the chosen periods and of the run.
class StateRun : public RunObserver {
 public:
  StateRun(std::filesystem::path dir, StateOptions o) : dir_(std::move(dir)), o_(std::move(o)) {}
  // Before start-up: reads the parameter file and checks the restart state.
  void prepare();
  // After start-up: a restart takes the state, warns of other parameter
  // values and writes the outputs' headings.
  void start(Model& m);
  void period_end(const Model& m) override;
  // After the closing of the run: the end state and the profile.
  void finish(Model& m);
  // A run that may be interrupted keeps the state of the end of every period
  // while it has a state or a profile to write.
  void keep_last_period(bool keep) { keep_ = keep; }
  // After an interruption: the end state and the profile of the last whole
  // period, put back into `m`; false when no period ended.
  bool finish_interrupted(Model& m);

 private:
  std::filesystem::path dir_;
  StateOptions o_;
  ParameterCase pcase_;
  std::optional<StateFile> sf_;
  std::optional<MetDate> season_;  // first period of the season
  std::vector<MetDate> saved_;     // the dates of the states saved so far
  bool keep_ = false;
  StateSnapshot last_;             // the state at the end of the last period
};

}  // namespace talvern
