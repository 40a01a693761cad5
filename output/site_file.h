// The case metadata file `site.toml`: where the station stands, its clock and
// where its forcing came from, for the outputs that describe the site (the
// model itself does not need it). A flat subset of TOML: one `key = value` a
// line, strings in double quotes (escapes \" and \\), plain numbers, true and
// false, `#` comments on their own line or after a value. Unknown keys are
// ignored, so that later tools may add their own.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvern {

inline constexpr const char* site_file_name = "site.toml";

struct SiteInfo {
  std::optional<std::string> station_id, station_name, source;
  std::optional<double> latitude, longitude, altitude;  // degrees north, east; m
  std::optional<double> tz;  // hours: the met clock is UTC + tz
};

// One line naming the file, the line and what was expected.
struct SiteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The metadata of the case folder `dir`; empty when it holds no site.toml.
SiteInfo read_site(const std::filesystem::path& dir);

// The same from the text of a file named `name` (for messages).
SiteInfo parse_site(const std::string& text, const std::string& name);

// "+01:00" for tz = 1, "-03:30" for tz = -3.5.
std::string utc_offset(double tz);

}  // namespace talvern
