// The command line: talvern [OPTIONS] [CASE_DIR].
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/options.h"

namespace CLI {
class App;
}

namespace talvern {

// "talvern <version>".
std::string version_line();

// Declares every option of `o` on `app`.
void add_options(CLI::App& app, RunOptions& o);

// Parses argv into `o`. Returns an exit status when the program must end now:
// 0 after --help or --version (printed on `out`), 2 after a usage error (one
// line and the usage on `err`). Checks that the case folder exists.
std::optional<int> parse_command_line(int argc, const char* const* argv, RunOptions& o,
                                      std::ostream& out, std::ostream& err);

// The usage text (what --help prints).
std::string usage_text();

// One line and the usage on `err`; returns 2, the status of a usage error.
int usage_error(const std::string& line, std::ostream& err);

}  // namespace talvern
