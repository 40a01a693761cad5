#pragma once

#include <istream>
#include <memory>
#include <string>

#include "textio/freeread.h"

namespace talvern {

// What the measured-temperature reader keeps between periods.
struct ReadtmSaved {
  int lday = 0, lhour = 0, lmin = 0;  // date and time of the last line read
  bool headskipped = false;           // the four heading lines of the 1990 layout are gone
  std::unique_ptr<FreeReader> free;   // reader of the free-format layout, made on first use
  int freebase = 0;                   // lines consumed before the free reader was made
};

// Reads the measured snow/ground-interface (tmsg) and surface (tm)
// temperatures of the current met period from the measured-temperature
// file `in` (named fname in messages; tmline counts its lines consumed) and
// checks that the line belongs to the met record's jday, ihour, imin. The
// layout follows the year: iyear 87 and 90 are fixed-column layouts, any
// other year free format. Values below 100 are degrees Celsius and are
// converted to kelvin; 373.15 K or more marks a missing value.
void readtm(std::istream& in, int& tmline, const std::string& fname, int iyear, int jday,
            int ihour, int imin, double& tmsg, double& tm, int iper, ReadtmSaved& saved);

}  // namespace talvern
