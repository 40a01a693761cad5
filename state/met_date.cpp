// Dates of met records: two-digit year, day of year, hour and minute.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "state/state_file.h"

namespace talvern {

namespace {

// Does the calendar work for met dates: steps them by a met period, prints them and parses them
// from text. One month table, with a day added to February in leap years, serves both the sum from
// month and day to day of year and the split back. Stepping also normalises a date, so the text
// with minutes first takes a step of length zero. Parsing tries the ISO form, then the met file's
// form, and sets its result only on success.
bool leap(int yy) { return yy % 4 == 0; }  // two-digit years: 1901..2099
int days_in(int yy) { return leap(yy) ? 366 : 365; }
// The pivot is 70: 69 gives 2069, 70 gives 1970.
int century_year(int yy) { return yy < 70 ? 2000 + yy : 1900 + yy; }

constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int day_of_year(int yy, int month, int day) {
  int j = day;
  // For 1 March of year 24 this adds 31 and 29 to 1, giving 61.
  for (int k = 1; k < month; ++k) j += month_days[k - 1] + (k == 2 && leap(yy) ? 1 : 0);
  return j;
}

}  // namespace

MetDate met_date(const MetState& met) { return {met.iyear, met.jday, met.ihour, met.imin}; }

MetDate next_period(const MetDate& d, double dtmet) {
  MetDate r = d;
  // The step is in seconds and is rounded to whole minutes.
  long minutes = r.ihour * 60L + r.imin + std::lround(dtmet / 60.0);
  while (minutes >= 1440) {
    minutes -= 1440;
    if (++r.jday > days_in(r.iyear)) {
      r.jday = 1;
      // Year 99 is followed by 0, keeping two digits.
      r.iyear = (r.iyear + 1) % 100;
    }
  }
  r.ihour = static_cast<int>(minutes / 60);
  r.imin = static_cast<int>(minutes % 60);
  return r;
}

std::string met_text(const MetDate& d) {
  char b[48];
  std::snprintf(b, sizeof b, "%02d %03d %02d %02d", d.iyear, d.jday, d.ihour, d.imin);
  return b;
}

std::string iso_text(const MetDate& d) {
  int month = 1, day = d.jday;
  // Day 60 becomes 29 February in a leap year and 1 March otherwise.
  while (month < 12) {
    const int len = month_days[month - 1] + (month == 2 && leap(d.iyear) ? 1 : 0);
    if (day <= len) break;
    day -= len;
    ++month;
  }
  char b[48];
  // No colon is written, as dated_state_path puts this text in a file name.
  if (d.imin == 0) {
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d", century_year(d.iyear), month, day, d.ihour);
  } else {
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d%02d", century_year(d.iyear), month, day,
                  d.ihour, d.imin);
  }
  return b;
}

std::string iso_minute_text(const MetDate& d) {
  const MetDate r = next_period(d, 0.0);  // hour 24 is midnight of the next day
  int month = 1, day = r.jday;
  while (month < 12) {
    const int len = month_days[month - 1] + (month == 2 && leap(r.iyear) ? 1 : 0);
    if (day <= len) break;
    day -= len;
    ++month;
  }
  const int year = r.iyear >= 100 ? r.iyear : century_year(r.iyear);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d", year, month, day, r.ihour, r.imin);
  return b;
}

bool parse_met_date(const std::string& text, MetDate& d) {
  int y = 0, mo = 0, da = 0, h = 0, mi = 0;
  char tail = 0;
  const char* s = text.c_str();
  // The extra %c raises the count when text trails the date, so the match fails.
  if (std::sscanf(s, "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &da, &h, &mi, &tail) == 5 ||
      (mi = 0, std::sscanf(s, "%4d-%2d-%2dT%2d%c", &y, &mo, &da, &h, &tail) == 4)) {
    if (y < 1901 || y > 2099 || mo < 1 || mo > 12 || da < 1 || h < 0 || h > 23 || mi < 0 ||
        mi > 59)
      return false;
    const int yy = y % 100;
    if (da > month_days[mo - 1] + (mo == 2 && leap(yy) ? 1 : 0)) return false;
    d = {yy, day_of_year(yy, mo, da), h, mi};
    return true;
  }
  // The met file's form: year, day of year, hour and an optional minute.
  std::string t = text;
  for (char& ch : t)
    if (ch == ',' || ch == ':' || ch == '/') ch = ' ';
  std::istringstream in(t);
  int v[4] = {0, 0, 0, 0};
  int k = 0;
  while (k < 4 && in >> v[k]) ++k;
  std::string rest;
  // A fourth token such as abc stops the stream before its end, which the eof test catches; a
  // fifth lands in rest.
  if (k < 3 || (in >> rest) || !in.eof()) return false;
  if (v[0] < 0 || v[0] > 99 || v[1] < 1 || v[1] > days_in(v[0]) || v[2] < 0 || v[2] > 23 ||
      v[3] < 0 || v[3] > 59)
    return false;
  d = {v[0], v[1], v[2], v[3]};
  return true;
}

}  // namespace talvern
