// The files of one invocation checked before anything is opened: inputs that
// are not regular files, outputs that are an input or another output under a
// second name; then a lock on every output, so that a second run writing the
// same files at the same time is refused while the first one lives.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "cli/options.h"
#include "run/file_roles.h"
#include "state/state_options.h"

namespace talvern {

// The inputs and outputs of the run of `o`: those of the case and those of
// the command line. Status 2 when an input is not a regular file or an
// output is one of the inputs or of the other outputs: one line on `err`,
// followed by the usage when an option names the file.
std::optional<int> check_run_files(const RunOptions& o, const StateOptions& s, FileRoles& roles,
                                   std::ostream& err);

// Locks held on the outputs until the program ends (the kernel also lets
// them go when it dies).
class OutputLocks {
 public:
  OutputLocks() = default;
  OutputLocks(const OutputLocks&) = delete;
  OutputLocks& operator=(const OutputLocks&) = delete;
  ~OutputLocks();
  // Locks the regular outputs of `roles`, creating those not there yet. When
  // another run holds some of them: one line naming them on `err`, status 2,
  // and no lock is kept.
  std::optional<int> lock(const FileRoles& roles, std::ostream& err);
  // Removes `p` again if the lock created it and nothing was written to it:
  // an output the run never opened (a run refused at start-up) is left as
  // if the run had not been.
  void discard_if_created(const std::filesystem::path& p);

 private:
  std::vector<int> fds_;
  std::vector<std::filesystem::path> created_;  // made by the lock, empty
};

}  // namespace talvern
