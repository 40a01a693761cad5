// Why an output file cannot be created, in words a user can act on.
#pragma once

#include <filesystem>
#include <string>

namespace talvern {

// The reason the file `p` cannot be created, as far as it can be told
// without creating it: its folder is missing or is no folder, `p` is a
// folder, or writing is not permitted there. "" when nothing stands in the
// way.
std::string create_problem(const std::filesystem::path& p);

// The reason a creation of `p` failed with errno `err`: the problem
// create_problem finds, else the system's text for `err`.
std::string create_failure(const std::filesystem::path& p, int err);

}  // namespace talvern
