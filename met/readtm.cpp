/*
 * Takes one record of measured temperatures per call and checks that its clock matches the met
 * period's. The year picks the layout: 87 and 90 are fixed columns read line by line, while other
 * years go through a free-format reader kept in the saved state. Each route keeps tmline up to
 * date for error messages, then meets the same clock test and Kelvin conversion. Nothing searches
 * for a matching record, so calls must follow the met periods one for one.
 */
#include "met/readtm.h"

#include "textio/fixedread.h"
#include "textio/quote.h"
#include "textio/stop.h"

namespace talvern {

namespace {

// Reads the next line of a fixed-layout file; the end of the file is fatal.
std::string next_line(std::istream& in, int& tmline, const std::string& fname,
                      const std::string& what) {
  std::string line;
  if (!std::getline(in, line)) {
    throw InputError("Error reading file " + quote(fname) + " at line " +
                         std::to_string(tmline) + ": end of file while reading " + what,
                     InputError::Kind::EndOfFile, tmline);
  }
  // Counted only after a successful read, so the end-of-file message above gives the last line
  // that was read.
  ++tmline;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Holds references only, so the line and file name must outlive it.
struct FixedLine {
  const std::string& line;
  const std::string& fname;
  int lineno;

  [[noreturn]] void fail(const std::string& field, int col, int w, const char* type) const {
    // Columns count from 1. A line that ends before the field gives empty text here, because
    // substr would throw for a start past the end.
    const std::string text = col - 1 < static_cast<int>(line.size())
                                 ? line.substr(static_cast<std::size_t>(col - 1),
                                               static_cast<std::size_t>(w))
                                 : std::string();
    throw InputError("Error reading file " + quote(fname) + " at line " + std::to_string(lineno) +
                         ": expected " + type + " for " + field + " (columns " +
                         std::to_string(col) + "-" + std::to_string(col + w - 1) +
                         "), found \"" + text + "\"",
                     InputError::Kind::BadValue, lineno);
  }
  int integer(const std::string& field, int col, int w) const {
    bool ok = true;
    const int v = fixed_int(line, col, w, ok);
    if (!ok) fail(field, col, w, "an integer");
    return v;
  }
  double real(const std::string& field, int col, int w, int d) const {
    bool ok = true;
    const double v = fixed_real(line, col, w, d, ok);
    if (!ok) fail(field, col, w, "a real number");
    return v;
  }
};

}  // namespace

void readtm(std::istream& in, int& tmline, const std::string& fname, int iyear, int jday,
            int ihour, int imin, double& tmsg, double& tm, int iper, ReadtmSaved& saved) {
  const std::string what = "the measured temperatures of day " + std::to_string(jday) +
                           " hour " + std::to_string(ihour) + " minute " + std::to_string(imin);
  if (iyear == 87) {
    // (3X,I2,1X,I2,4X,F5.1,43X,F6.1,F6.1): no minute field.
    const std::string line = next_line(in, tmline, fname, what);
    const FixedLine f{line, fname, tmline};
    saved.lday = f.integer("day", 4, 2);
    saved.lhour = f.integer("hour", 7, 2);
    tmsg = f.real("tmsg", 13, 5, 1);
    tm = f.real("tm", 61, 6, 1);
    // The value is dropped, but reading it makes a malformed field stop the run.
    f.real("third value", 67, 6, 1);
  } else if (iyear == 90) {
    // Four heading lines, then (2X,I3,1X,I2,I2,5X,F5.1,94X,F6.1,F6.1).
    if (iper <= 1 && !saved.headskipped) {
      // The saved flag keeps a second call with iper still at 1 from swallowing four data lines.
      for (int k = 0; k < 4; ++k) next_line(in, tmline, fname, "a heading line");
      saved.headskipped = true;
    }
    const std::string line = next_line(in, tmline, fname, what);
    const FixedLine f{line, fname, tmline};
    saved.lday = f.integer("day", 3, 3);
    saved.lhour = f.integer("hour", 7, 2);
    saved.lmin = f.integer("minute", 9, 2);
    tmsg = f.real("tmsg", 16, 5, 1);
    tm = f.real("tm", 115, 6, 1);
    f.real("third value", 121, 6, 1);
  } else {
    // Free format: year, day, hour, minute, tmsg, tm.
    if (!saved.free) {
      saved.free = std::make_unique<FreeReader>(in, fname);
      // Lines consumed before this reader existed; its own count is added to this after each
      // record.
      saved.freebase = tmline;
    }
    FreeReader& r = *saved.free;
    if (!r.begin()) {
      throw InputError("Error reading file " + quote(fname) + " at line " +
                           std::to_string(tmline) + ": end of file while reading " + what,
                       InputError::Kind::EndOfFile, tmline);
    }
    int year = 0;
    r.get(year, "year");
    r.get(saved.lday, "day");
    r.get(saved.lhour, "hour");
    r.get(saved.lmin, "minute");
    r.get(tmsg, "tmsg");
    r.get(tm, "tm");
    r.end();
    tmline = saved.freebase + r.line();
  }

  // The match is exact: a record one minute off stops the run.
  if (saved.lmin != imin || saved.lday != jday || saved.lhour != ihour) {
    stop("** file of measured values out of sync with met data**");
  }
  // Values below 100 are taken as Celsius: -5.0 becomes 268.15, while 268.15 stays as it is.
  if (tmsg < 100.0) tmsg += 273.15;
  if (tm < 100.0) tm += 273.15;
}

}  // namespace talvern
