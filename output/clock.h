// The calendar time of a met record. The met file gives the year in two
// digits: yy < 70 is 20yy, otherwise 19yy (a year of 100 or more is taken
// as written). The day of the year, hour and
// minute are added to 1 January of that year, so an hour of 24 is midnight
// of the next day.
#pragma once

#include <cstdint>
#include <string>

namespace talvern {

struct MetState;

// Seconds from 1970-01-01 00:00:00 to the record's time (no leap seconds).
std::int64_t met_seconds(int yy, int jday, int hour, int minute);
std::int64_t met_seconds(const MetState& met);

// "YYYY-MM-DDTHH:MM:SS" (ISO 8601) of seconds since 1970-01-01 00:00:00.
std::string iso8601(std::int64_t seconds);

// "YYYY-MM-DD HH:MM:SS", the form of the reference of a CF time unit.
std::string cf_datetime(std::int64_t seconds);

}  // namespace talvern
