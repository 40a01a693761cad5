/*
 * Looks up the file type behind a path and words a message for an existing non-regular one, which
 * the checking function throws as a stop.
 */
#include "files/input_file.h"

#include <system_error>

#include "textio/stop.h"

namespace talvern {

namespace {

namespace fs = std::filesystem;

const char* kind_of(fs::file_type t) {
  switch (t) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a fifo";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return "something else";
  }
}

}  // namespace

std::optional<std::string> not_regular_input(const fs::path& path, const std::string& name) {
  std::error_code ec;
  // The status call follows symbolic links, so a link to a regular file passes.
  const fs::file_status s = fs::status(path, ec);
  // A path whose status cannot be read passes too.
  if (ec || !fs::exists(s) || fs::is_regular_file(s)) return std::nullopt;
  return "Input file \"" + name + "\" is " + kind_of(s.type()) + ", not a regular file";
}

void check_input_file(const fs::path& path, const std::string& name) {
  if (auto problem = not_regular_input(path, name)) throw RunStop(*problem, 2);
}

}  // namespace talvern
