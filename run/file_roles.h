// The files of a run and what it does with them: an input must be a regular
// file (a fifo or a device would be read forever or block the run), and no
// output may be an input or another output under a second name, a link or
// a hard link, since opening an output empties it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/input_file.h"

namespace talvern {

// One file of a run, with the role that a message names it by.
struct RunFile {
  std::string role;            // "the met file", "--csv"
  std::string name;            // as the user wrote it
  std::filesystem::path path;  // as the run opens it
};

struct FileRoles {
  std::vector<RunFile> inputs;   // in the order the run reads them
  std::vector<RunFile> outputs;  // in the order the run creates them
};

// The inputs and outputs of the case in `dir`: FILENAME, the parameter file,
// the met file, the measured-temperature file when the parameter file asks
// for it, and the three outputs. Stops, as check_input_file, at an input on
// the way that is not a regular file; an unreadable list gives what was read.
FileRoles case_file_roles(const std::filesystem::path& dir);

// The first output that is one of the inputs or another output: the same
// regular file once links are followed, or the same path when it does not
// exist yet. Outputs that are devices (/dev/null) are never in conflict.
std::optional<std::string> same_file_conflict(const FileRoles& roles);

}  // namespace talvern
