// How a run stops. A fatal condition throws RunStop; the program's entry point
// prints its message on standard output and exits with a non-zero status, and
// tests catch it to observe the stop without ending the test process.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace talvern {

struct RunStop : std::runtime_error {
  // message: the exact stop text ("" for a stop that prints nothing);
  // status: the exit status of the program (non-zero for a fatal stop).
  explicit RunStop(const std::string& message, int status = 1)
      : std::runtime_error(message), status(status) {}
  int status;
};

// An output that could not be written or closed: the run stops with one line
// naming the file and the reason, on standard error, and status 3, so that a
// run never reports success over lost output.
struct OutputError : RunStop {
  explicit OutputError(const std::string& message) : RunStop(message, 3) {}
};

// A stop whose message names a file or routine the user does not have (the
// message stays word for word, as scripts match it): `detail` says what it
// means here, and the run adds the period it stopped in and prints it as a
// second line.
struct DetailedStop : RunStop {
  DetailedStop(const std::string& message, std::string detail)
      : RunStop(message), detail(std::move(detail)) {}
  std::string detail;
};

// Stops the run with the given message.
[[noreturn]] inline void stop(const std::string& message) { throw RunStop(message); }

}  // namespace talvern
