/*
 * Probes the folder, then the target, for the first obstacle; a failed creation without one
 * reports its errno.
 */
#include "files/outpath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvern {

std::string create_problem(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = p.parent_path();
  // A bare name such as "out.txt" has no parent, so the current folder is probed.
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  const std::string shown = folder.lexically_normal().string();
  if (!fs::exists(where, ec)) return "no folder \"" + shown + "\"";
  if (!fs::is_directory(where, ec)) return "\"" + shown + "\" is not a folder";
  if (fs::is_directory(p, ec)) return "it is a folder";
  const bool exists = fs::exists(p, ec);
  // Overwriting needs write permission on the file; creating needs write and search on the folder.
  if (::access(exists ? p.c_str() : where.c_str(), exists ? W_OK : W_OK | X_OK) != 0)
    return std::strerror(errno);
  return "";
}

std::string create_failure(const std::filesystem::path& p, int err) {
  const std::string why = create_problem(p);
  if (!why.empty()) return why;
  return err != 0 ? std::strerror(err) : "it cannot be opened for writing";
}

}  // namespace talvern
