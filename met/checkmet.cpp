#include "met/checkmet.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

#include "met/getmet.h"
#include "met/readtm.h"
#include "textio/freeread.h"
#include "textio/quote.h"
#include "textio/stop.h"

namespace talvern {

namespace {

struct Record {
  int first = 0, last = 0;  // lines where the record begins and ends
  int iyear = 0, jday = 0, ihour = 0, imin = 0;
};

std::string date_of(const Record& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%02d %03d %02d %02d", r.iyear, r.jday, r.ihour, r.imin);
  return b;
}

bool leap(int yy) {
  const int y = yy >= 100 ? yy : yy < 70 ? 2000 + yy : 1900 + yy;
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Minutes from the start of the record's day count, in 64 bits: a damaged
// record may hold any integer.
std::int64_t minutes(const Record& r) {
  return (static_cast<std::int64_t>(r.jday) * 24 + r.ihour) * 60 + r.imin;
}

// The seconds from record a to record b, the next in the file. A day below
// the earlier one after day 365 or 366 starts a new year: of the length of
// a's year when the year advances by one, else of the length a's day shows
// (files that keep the year across the wrap).
std::int64_t seconds_between(const Record& a, const Record& b) {
  std::int64_t d = minutes(b) - minutes(a);
  if (b.jday < a.jday && a.jday >= 365) {
    const bool advances = b.iyear == a.iyear + 1 || (a.iyear == 99 && b.iyear == 0);
    const int length = advances ? (leap(a.iyear) ? 366 : 365) : a.jday;
    d += static_cast<std::int64_t>(length) * 24 * 60;
  }
  return d * 60;
}

[[noreturn]] void out_of_step(const std::string& file, const Record& a, const Record& b,
                              std::int64_t seconds, double dtmet) {
  char period[32], gap[32];
  std::snprintf(period, sizeof period, "%.10g", dtmet);
  std::snprintf(gap, sizeof gap, "%lld", static_cast<long long>(seconds));
  const char* kind = seconds == 0   ? "a repeated date"
                     : seconds < 0  ? "a step back"
                     : seconds > dtmet ? "records missing"
                                        : "less than one period";
  std::string m = "Error in file " + quote(file) + ": the record of line " + std::to_string(b.first) +
                  " (" + date_of(b) + ") comes " + gap + " s after the record of line " +
                  std::to_string(a.first) + " (" + date_of(a) + "), not one met period of " +
                  period + " s (" + kind + ")";
  // A line that lost a field takes it from the next line and the rest of
  // that line is ignored: the record the next line held is gone.
  if (a.last > a.first)
    m += "; the record of line " + std::to_string(a.first) + " took its last field from line " +
         std::to_string(a.last);
  throw RunStop(m, 2);
}

}  // namespace

void checkmet(const std::filesystem::path& met, const std::string& met_name,
              const RunConfig& cfg, const std::filesystem::path* tm, const std::string& tm_name) {
  std::ifstream f(met);
  if (!f) stop("Cannot open input file " + quote(met_name));
  FreeReader r(f, met_name);
  std::ifstream tf;
  int tmline = 0;
  ReadtmSaved tmsaved;
  if (tm != nullptr) {
    tf.open(*tm);
    if (!tf) stop("ERROR: Cannot open measured-temperature file " + tm_name);
  }

  MetState state;
  Record prev, rec;
  // Records one met period apart, to the minute: a period that is not a
  // whole number of minutes is judged against the first record's date.
  const bool whole_minutes = std::fmod(cfg.dtmet, 60.0) == 0.0;
  std::int64_t elapsed = 0;
  int count = 0;
  while (read_met_record(r, state, cfg, &rec.first)) {
    rec.last = r.line();
    rec.iyear = state.iyear;
    rec.jday = state.jday;
    rec.ihour = state.ihour;
    rec.imin = state.imin;
    ++count;
    if (count > 1) {
      const std::int64_t s = seconds_between(prev, rec);
      elapsed += s;
      const double due = (count - 1) * cfg.dtmet;
      const bool ok = whole_minutes ? static_cast<double>(s) == cfg.dtmet
                                    : static_cast<double>(elapsed) > due - 60.0 &&
                                          static_cast<double>(elapsed) < due + 60.0;
      if (!ok) out_of_step(met_name, prev, rec, s, cfg.dtmet);
    }
    if (tm != nullptr) {
      double tmsg = 0.0, tmv = 0.0;
      try {
        readtm(tf, tmline, tm_name, rec.iyear, rec.jday, rec.ihour, rec.imin, tmsg, tmv, count,
               tmsaved);
      } catch (const RunStop& e) {
        throw RunStop(e.what(), 2);
      }
    }
    prev = rec;
  }
  if (count == 0) throw RunStop("Error reading file " + quote(met_name) + ": it holds no met record", 2);
}

}  // namespace talvern
