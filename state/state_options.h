// Which saved states a run starts from and leaves behind.
#pragma once

#include <filesystem>
#include <vector>

namespace talvern {

// The date and time of a met record: two-digit year, day of year, hour, minute.
struct MetDate {
  int iyear = 0, jday = 0, ihour = 0, imin = 0;
  bool operator==(const MetDate&) const = default;
};

struct StateOptions {
  std::filesystem::path restart;       // start from this state instead of the initial profile
  std::filesystem::path save_state;    // write the state at the end of the run here
  std::vector<MetDate> save_state_at;  // one more state at the end of each of these periods
  std::filesystem::path save_profile;  // write the end state as a parameter file here
};

}  // namespace talvern
