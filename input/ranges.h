// The accepted range of every real-valued parameter of the parameter file:
// the start-up refuses a value outside it, naming the file, the line and the
// field, and `talvern --print-ranges` prints the table for the ensemble and
// calibration tools, which draw their members inside it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace talvern {

enum class Applies { All, Snow, Soil };

struct AcceptedRange {
  const char* name;     // the field as a parameter file's comments and the ensemble file name it
  Applies applies;      // a layer-type field whose range differs for snow and soil types
  double low, high;     // bounds; +-infinity where a side is open
  bool low_inclusive, high_inclusive;
  // Values above `code_from` (from it on when code_inclusive) are accepted as
  // a code rather than a value: a drag coefficient above 900 is derived from
  // the roughness length. NaN when the field has no such code.
  double code_from;
  bool code_inclusive;
  const char* unit;     // "1" for a number without unit
  const char* rule;     // the rule as a refusal states it
  const char* note;     // a further condition checked against other fields, or ""

  // Whether the model accepts x (never a NaN or an infinity).
  bool contains(double x) const;
};

// The row of `name` (for `applies` when the field has snow and soil rows);
// nullptr when the table has no such row.
const AcceptedRange* accepted_range(std::string_view name, Applies applies = Applies::All);

// The table as tab-separated text, a header row first: name, applies, low,
// high, low_inclusive, high_inclusive, code_from, code_inclusive, unit, rule,
// note.
void print_ranges(std::ostream& out);

}  // namespace talvern
