#include "cli/run_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli/command_line.h"
#include "run/talvern.h"
#include "state/state_file.h"
#include "textio/stop.h"

namespace talvern {

namespace fs = std::filesystem;

namespace {

// A fault of the files themselves, not of the command line: one line, no usage.
int case_error(const std::string& line, std::ostream& err) {
  err << "talvern: " << line << '\n';
  err.flush();
  return 2;
}

}  // namespace

std::optional<int> check_run_files(const RunOptions& o, const StateOptions& s, FileRoles& roles,
                                   std::ostream& err) {
  try {
    roles = case_file_roles(o.case_dir);
  } catch (const RunStop& e) {
    return case_error(e.what(), err);
  }
  if (auto conflict = same_file_conflict(roles)) return case_error(*conflict, err);
  if (!s.restart.empty()) {
    const RunFile f{"--restart", o.restart->string(), s.restart};
    if (auto problem = not_regular_input(f.path, f.name)) return case_error(*problem, err);
    roles.inputs.push_back(f);
  }

  std::vector<RunFile> mine;
  auto add = [&](const char* flag, const std::optional<fs::path>& p) {
    if (p) mine.push_back({flag, p->string(), in_case(o, *p)});
  };
  add("--netcdf", o.netcdf);
  add("--csv", o.csv);
  add("--save-state", o.save_state);
  for (const MetDate& d : s.save_state_at) {
    const fs::path p = dated_state_path(s, o.case_dir, d);
    mine.push_back({"--save-state-at", p.string(), p});
  }
  add("--save-profile", o.save_profile);

  // None of the six names of FILENAME, even one the run does not use.
  std::error_code ec;
  const auto listed = case_files(o.case_dir);
  for (const RunFile& f : mine) {
    const fs::file_status st = fs::status(f.path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) continue;  // /dev/null takes any output
    const auto path = fs::weakly_canonical(fs::absolute(f.path), ec);
    for (const auto& l : listed) {
      if (path == fs::weakly_canonical(fs::absolute(l), ec)) {
        return usage_error(f.role + ": \"" + f.name + "\" is one of the case's own files (FILENAME)",
                           err);
      }
    }
  }
  roles.outputs.insert(roles.outputs.end(), mine.begin(), mine.end());
  if (auto conflict = same_file_conflict(roles)) return usage_error(*conflict, err);
  return std::nullopt;
}

OutputLocks::~OutputLocks() {
  for (int fd : fds_) ::close(fd);
}

std::optional<int> OutputLocks::lock(const FileRoles& roles, std::ostream& err) {
  std::error_code ec;
  // Without its inputs, or with an output it cannot create, the run stops
  // before it writes anything: it creates no file for a lock either.
  for (const RunFile& f : roles.inputs)
    if (!fs::exists(f.path, ec)) return std::nullopt;
  for (const RunFile& f : roles.outputs) {
    const fs::path folder = fs::absolute(f.path, ec).parent_path();
    if (!fs::is_directory(folder, ec)) return std::nullopt;
  }
  std::string busy;
  for (const RunFile& f : roles.outputs) {
    const fs::file_status st = fs::status(f.path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) continue;  // /dev/null takes every run
    // Opened for writing without emptying it; the output's own open does that.
    const bool existed = fs::exists(st);
    const int fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) continue;  // the run says why it cannot create it
    if (!existed) created_.push_back(f.path);
    // A lock of the open file itself, not of the process: closing another
    // descriptor of the file (the output's own) does not let it go.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
      fds_.push_back(fd);
      continue;
    }
    const int e = errno;
    ::close(fd);
    if (e == EAGAIN || e == EACCES) busy += (busy.empty() ? "\"" : ", \"") + f.name + "\"";
  }
  if (busy.empty()) return std::nullopt;
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  err << "talvern: another run is writing " << busy << " now; this run is not started\n";
  err.flush();
  return 2;
}

void OutputLocks::discard_if_created(const std::filesystem::path& p) {
  std::error_code ec;
  for (const fs::path& c : created_) {
    if (!fs::equivalent(c, p, ec)) continue;
    if (fs::is_regular_file(c, ec) && fs::file_size(c, ec) == 0) fs::remove(c, ec);
    return;
  }
}

}  // namespace talvern
