/*
 * Turns a met record's year, day of year, hour and minute into seconds since 1970, and such
 * seconds back into text. Both directions pass through a day count, in integer arithmetic alone,
 * so no time zone setting plays a part. The two text forms share one formatter and differ only in
 * the separator.
 */
#include "output/clock.h"

#include <cstdio>

#include "column/state.h"

namespace talvern {

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // The year is counted from 1 March, so that a leap day comes last; January and February belong
  // to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // For 1 January the month index is 10, and (1530 + 2) / 5 gives day 306 after 1 March.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t y;
  int m, d, hh, mm, ss;
};

Civil civil_from_seconds(std::int64_t s) {
  // Rounds down, so that the second of the day is not negative: -1 gives day -1 and second 86399,
  // 23:59:59 on 1969-12-31.
  std::int64_t z = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const std::int64_t sod = s - z * 86400;
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y,
          m,
          d,
          static_cast<int>(sod / 3600),
          static_cast<int>(sod / 60 % 60),
          static_cast<int>(sod % 60)};
}

std::string format(std::int64_t seconds, char sep) {
  const Civil c = civil_from_seconds(seconds);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d%c%02d:%02d:%02d", static_cast<long long>(c.y),
                c.m, c.d, sep, c.hh, c.mm, c.ss);
  return buf;
}

}  // namespace

std::int64_t met_seconds(int yy, int jday, int hour, int minute) {
  const int year = yy >= 100 ? yy : yy < 70 ? 2000 + yy : 1900 + yy;
  const std::int64_t day = days_from_civil(year, 1, 1) + (jday - 1);
  return day * 86400 + static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60;
}

std::int64_t met_seconds(const MetState& met) {
  return met_seconds(met.iyear, met.jday, met.ihour, met.imin);
}

std::string iso8601(std::int64_t seconds) { return format(seconds, 'T'); }

std::string cf_datetime(std::int64_t seconds) { return format(seconds, ' '); }

}  // namespace talvern
