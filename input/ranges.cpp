/*
 * Keeps one constant table of limits and serves it in two ways: a lookup by field name and a
 * tab-separated printout. The lookup hands out a pointer to a row; the caller then tests its value
 * with contains() and can quote the row's rule text when the value fails, as soilchart does.
 * Conditions that involve another field, such as rhodry below rhosol, stand here only as text, so
 * the caller has to test them itself. The table never changes, so the calls need no order and the
 * pointers stay valid for the whole run.
 */
#include "input/ranges.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace talvern {

namespace {

// As a bound this means no limit on that side; contains() turns away infinite values before it
// compares.
constexpr double inf = std::numeric_limits<double>::infinity();
// Marks a row without a code. It has to be tested with isnan, because NaN compares unequal even to
// itself.
constexpr double none = std::numeric_limits<double>::quiet_NaN();
// Short forms for the inclusive flags: "0.0, 1.0, ex, in" reads 0 < x <= 1. The third flag in a
// row belongs to code_from and has no effect when that is none.
constexpr bool in = true, ex = false;

// Wide enough for every ordinary prior (a viscosity log-normal around 3.67e5
// with sigma 0.7 stays inside 1e3 to 1e12 beyond five sigma), narrow enough
// that no bound leads to a non-finite result: below a viscosity of about 1e3
// the compaction empties nodes within a step, and an instrument height of a
// few hundred metres puts the stability functions out of their range.
const AcceptedRange table[] = {
    // The run options.
    {"bp", Applies::All, 100.0, 1200.0, in, in, none, ex, "mb", "must lie between 100 and 1200 mb", ""},
    {"bext", Applies::All, 0.0, inf, in, ex, none, ex, "1/m", "must be 0 or more", ""},
    {"dtmet", Applies::All, 1.0, 86400.0, in, in, none, ex, "s", "must lie between 1 and 86400 s",
     "at least dtmin"},
    {"albedo", Applies::All, 0.0, inf, in, ex, none, ex, "1",
     "must be 0 or more (1 or more: estimated)", "1 or more: estimated from the snow"},
    {"ssrsnow", Applies::All, 0.0, 1.0, in, ex, none, ex, "1", "must be 0 or more and below 1", ""},
    {"rhonew", Applies::All, -inf, inf, ex, ex, none, ex, "kg/m3", "must be a number",
     "0: the met file's density; below 0 or above 950: estimated; otherwise fixed, at least 30"},
    {"rhocmax", Applies::All, 0.0, 917.0, in, in, none, ex, "kg/m3",
     "must lie between 0 and 917 kg/m3", ""},
    {"Eta0", Applies::All, 1e3, 1e12, in, in, none, ex, "kg-s/m2",
     "must lie between 1000 and 1e12 kg-s/m2", ""},
    // The instrument heights, hgt(1) to hgt(3).
    {"hgt", Applies::All, 0.0, 100.0, ex, in, none, ex, "m", "must lie above 0 and at most 100 m",
     "above the snow during the whole run"},
    // The layer-type table.
    {"quartz", Applies::All, 0.0, 1.0, in, in, none, ex, "1", "a fraction, 0 to 1", ""},
    {"z0", Applies::Snow, 0.0, 1.0, ex, ex, none, ex, "m", "must lie above 0 and below 1 m", ""},
    {"z0", Applies::Soil, 0.0, 100.0, ex, ex, none, ex, "m", "must be above 0 and below hgt(2)",
     "below hgt(2); read only when Cd is above 900"},
    {"Cd", Applies::Snow, 0.0, 1.0, ex, in, 900.0, in, "1",
     "must lie above 0 and at most 1, or be 900 or more (derived from z0)", ""},
    {"Cd", Applies::Soil, 0.0, 1.0, ex, in, 900.0, ex, "1",
     "must lie above 0 and at most 1, or above 900 (derived from z0)", ""},
    {"cdce", Applies::Soil, 1e-3, 1e3, in, in, none, ex, "1", "must lie between 0.001 and 1000", ""},
    {"cdch", Applies::Soil, 1e-3, 1e3, in, in, none, ex, "1", "must lie between 0.001 and 1000", ""},
    {"cwlat", Applies::All, 0.0, 1000.0, in, in, none, ex, "W/m2/mb", "must lie between 0 and 1000", ""},
    {"cwsen", Applies::All, 0.0, 1000.0, in, in, none, ex, "W/m2/K", "must lie between 0 and 1000", ""},
    {"vfac", Applies::All, 0.0, 1.0, in, in, none, ex, "1", "a factor, 0 to 1", ""},
    // The time-step controls.
    {"dtmin", Applies::All, 0.01, 86400.0, in, in, none, ex, "s", "must be at least 0.01 s",
     "at most dtmet, dtmax and dtssmax"},
    {"dssallowed", Applies::All, 0.0, inf, ex, ex, none, ex, "1", "must be above 0", ""},
    {"errtallowd", Applies::All, 1e-6, inf, in, ex, none, ex, "K", "must be at least 1e-6 K", ""},
    // The descriptions of user soils (codes 90 to 99).
    {"rhosol", Applies::Soil, 100.0, 10000.0, in, in, none, ex, "kg/m3",
     "must lie between 100 and 10000 kg/m3", ""},
    {"rhodry", Applies::Soil, 0.0, 10000.0, ex, ex, none, ex, "kg/m3",
     "must be above 0 and below rhosol", "below rhosol"},
    {"cpsol", Applies::Soil, 10.0, 10000.0, in, in, none, ex, "J/kg/K",
     "must lie between 10 and 10000 J/kg/K", ""},
    {"kdry", Applies::Soil, 1e-4, 100.0, in, in, none, ex, "W/m/K",
     "must lie between 1e-4 and 100 W/m/K", ""},
    {"plast", Applies::Soil, 0.0, inf, in, ex, none, ex, "1", "must be 0 or more", ""},
    {"alb", Applies::Soil, 0.0, 1.0, in, in, none, ex, "1", "a fraction, 0 to 1", ""},
    {"em", Applies::Soil, 0.0, 1.0, in, in, none, ex, "1", "a fraction, 0 to 1", ""},
    // The site geometry and the visible fraction.
    {"xlat", Applies::All, -90.0, 90.0, ex, ex, none, ex, "degrees_north",
     "must lie between -90 and 90 degrees, poles excluded", ""},
    {"fvis", Applies::All, 0.0, 1.0, in, in, none, ex, "1", "a fraction, 0 to 1", ""},
    // The initial profile, every node.
    {"to", Applies::All, 150.0, 350.0, in, in, none, ex, "K", "must lie between 150 and 350 K", ""},
    {"dzo", Applies::All, 1e-5, 100.0, in, in, none, ex, "m", "must lie between 1e-5 and 100 m", ""},
    {"bwo", Applies::All, 0.0, 1000.0, in, in, none, ex, "kg/m3",
     "must lie between 0 and 1000 kg/m3", ""},
    {"do", Applies::All, 0.0, 0.1, in, in, none, ex, "m", "must lie between 0 and 0.1 m", ""},
};

const char* applies_name(Applies a) {
  return a == Applies::Snow ? "snow" : a == Applies::Soil ? "soil" : "all";
}

// The shortest text that reads back as the same double ("inf", "-inf" at the open ends).
std::string number(double x) {
  // An absent code becomes an empty cell, which keeps the columns aligned.
  if (std::isnan(x)) return "";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The shortest form of a double needs at most 24 characters, so the result code of to_chars is
  // not tested.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  // to_chars writes no terminating zero; r.ptr marks the end of the text.
  return std::string(buf, r.ptr);
}

const char* yesno(bool b) { return b ? "true" : "false"; }

}  // namespace

// Accepts the union of the range and the codes. For Cd of snow, 0.002 passes by the range, 5 fails
// both tests and 900 passes as a code; for soil 900 fails, since there the code limit is
// exclusive.
bool AcceptedRange::contains(double x) const {
  // Has to come first: an infinite Cd would otherwise pass as a code above 900.
  if (!std::isfinite(x)) return false;
  if (!std::isnan(code_from) && (code_inclusive ? x >= code_from : x > code_from)) return true;
  const bool above = low_inclusive ? x >= low : x > low;
  const bool below = high_inclusive ? x <= high : x < high;
  return above && below;
}

// The first matching row wins, and names are case-sensitive. With the default Applies::All only
// rows for all types match, so "cdce" or "z0" is found only when snow or soil is asked for as fits
// its rows.
const AcceptedRange* accepted_range(std::string_view name, Applies applies) {
  // The loop variable must stay a reference, since its address is returned.
  for (const AcceptedRange& r : table)
    if (name == r.name && (r.applies == Applies::All || r.applies == applies)) return &r;
  // soilchart uses the result without a null test, so renaming or removing a soil row means
  // changing the names passed there too.
  return nullptr;
}

void print_ranges(std::ostream& out) {
  // The column order here must match the order of the fields written in the loop below.
  out << "name\tapplies\tlow\thigh\tlow_inclusive\thigh_inclusive\tcode_from\tcode_inclusive\tunit"
         "\trule\tnote\n";
  // Texts go out unescaped, so no unit, rule or note may hold a tab or line break. Without a code,
  // both code cells stay empty, so the placeholder flag is not printed as "false".
  for (const AcceptedRange& r : table) {
    out << r.name << '\t' << applies_name(r.applies) << '\t' << number(r.low) << '\t'
        << number(r.high) << '\t' << yesno(r.low_inclusive) << '\t' << yesno(r.high_inclusive)
        << '\t' << number(r.code_from) << '\t'
        << (std::isnan(r.code_from) ? "" : yesno(r.code_inclusive)) << '\t' << r.unit << '\t'
        << r.rule << '\t' << r.note << '\n';
  }
}

}  // namespace talvern
