// The options of one invocation of talvern. The command line fills them
// (cli/command_line.h); app/main.cpp turns them into the run's outputs. A new
// option is a field here, its declaration in add_options and its use in main.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvern {

enum class ProgressMode { Auto, On, Off };

struct RunOptions {
  std::filesystem::path case_dir = ".";         // the folder holding FILENAME
  bool quiet = false;                           // only the stop messages on the console
  bool print_ranges = false;                    // print the accepted parameter ranges, run nothing
  ProgressMode progress = ProgressMode::Auto;   // Auto: when standard error is a terminal
  std::optional<std::filesystem::path> netcdf;  // as given; relative to the case folder
  std::optional<std::filesystem::path> csv;
  // Reference of the NetCDF time coordinate (seconds since 1970-01-01);
  // unset: the first met record of the run.
  std::optional<std::int64_t> time_origin;
  // Saved states, as given; relative to the case folder.
  std::optional<std::filesystem::path> restart;       // start from this state
  std::optional<std::filesystem::path> save_state;    // the state at the end of the run
  std::vector<std::string> save_state_at;             // one more state at each of these periods
  std::optional<std::filesystem::path> save_profile;  // the end state as a parameter file
};

// A path of the options resolved against the case folder.
inline std::filesystem::path in_case(const RunOptions& o, const std::filesystem::path& p) {
  return p.is_absolute() || o.case_dir == "." ? p : o.case_dir / p;
}

}  // namespace talvern
