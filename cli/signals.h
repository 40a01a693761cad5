// SIGINT, SIGTERM and SIGHUP ask a run to end: the first one is noted and the
// run ends at the end of its current pass with its outputs closed; a second
// one ends the program at once, as without this handler.
#pragma once

#include <csignal>

namespace talvern {

// Installs the handler of the three signals.
void catch_stop_signals();

// 0, or the number of the first of the three signals received.
const volatile std::sig_atomic_t* stop_signal();

}  // namespace talvern
