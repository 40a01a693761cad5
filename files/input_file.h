// An input of a run must be a regular file: a fifo or a device would be read
// forever or block the run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talvern {

// "Input file "met.in" is a fifo, not a regular file" when `path` exists and
// is not a regular file; nothing for a regular or a missing file (the open
// reports the missing file).
std::optional<std::string> not_regular_input(const std::filesystem::path& path,
                                             const std::string& name);

// Stops the run (status 2) with that message.
void check_input_file(const std::filesystem::path& path, const std::string& name);

}  // namespace talvern
