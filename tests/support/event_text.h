// The lines recorded events print, as the report file and the console get
// them: a routine's test checks the text a user reads.
#pragma once

#include <sstream>
#include <string>

#include "column/events.h"
#include "report/events.h"

namespace talvern::test {

inline std::string report_text(const Events& events) {
  std::ostringstream report, console;
  print_events(events, report, console);
  return report.str();
}

inline std::string console_text(const Events& events) {
  std::ostringstream report, console;
  print_events(events, report, console);
  return console.str();
}

}  // namespace talvern::test
