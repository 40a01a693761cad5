#include "cli/signals.h"

#include <signal.h>

#include <initializer_list>

namespace talvern {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void on_stop_signal(int s) {
  if (received != 0) {
    // Asked twice: the default action, which ends the program now.
    ::signal(s, SIG_DFL);
    ::raise(s);
    return;
  }
  received = s;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads and writes go on; the run looks at the flag between passes
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

const volatile std::sig_atomic_t* stop_signal() { return &received; }

}  // namespace talvern
