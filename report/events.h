// The lines of a pass's events: most go to the report, the warnings of a
// failing iteration and the condition before a stop to the console.
#pragma once

#include <ostream>

#include "column/events.h"

namespace talvern {

// Prints every event of `events` in the order recorded.
void print_events(const Events& events, std::ostream& report, std::ostream& console);

}  // namespace talvern
