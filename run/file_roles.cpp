#include "run/file_roles.h"

#include <system_error>

#include "files/input_file.h"
#include "run/talvern.h"
#include "state/state_file.h"
#include "textio/stop.h"

namespace talvern {

namespace {

namespace fs = std::filesystem;

std::string shown(const RunFile& f) { return f.role + " \"" + f.name + "\""; }

// What an output is made of before the run opens it.
enum class Kind { missing, regular, other };

Kind kind(const fs::path& p) {
  std::error_code ec;
  const fs::file_status s = fs::status(p, ec);
  if (ec || !fs::exists(s)) return Kind::missing;
  return fs::is_regular_file(s) ? Kind::regular : Kind::other;
}

// Whether the two names lead to one file: the same device and inode once
// links are followed, or, for files not made yet, the same place.
bool same_file(const fs::path& a, Kind ka, const fs::path& b, Kind kb) {
  std::error_code ec;
  if (ka == Kind::regular && kb == Kind::regular) return fs::equivalent(a, b, ec) && !ec;
  if (ka == Kind::missing && kb == Kind::missing) {
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ca.empty() && ca == cb;
  }
  return false;
}

}  // namespace

FileRoles case_file_roles(const fs::path& dir) {
  FileRoles r;
  const fs::path list = dir / "FILENAME";
  check_input_file(list, "FILENAME");
  r.inputs.push_back({"the file list", "FILENAME", list});
  RunConfig cfg;
  try {
    read_file_list(dir, cfg);
  } catch (const RunStop&) {
    return r;  // the run itself says what is wrong with the list
  }
  auto file = [&](int i, const char* role) {
    return RunFile{role, file_name(cfg, i), dir / file_name(cfg, i)};
  };
  for (const RunFile& f : {file(1, "the parameter file"), file(2, "the met file")}) {
    check_input_file(f.path, f.name);
    r.inputs.push_back(f);
  }
  // The measured-temperature file is read only when the parameter file asks
  // for it; its reader refuses a file that is not regular on the way.
  if (read_parameters(dir).itm >= 1) {
    RunFile f = file(3, "the measured-temperature file");
    check_input_file(f.path, f.name);
    r.inputs.push_back(f);
  }
  r.outputs = {file(4, "the report"), file(5, "the energy-budget table"),
               file(6, "the outflow table")};
  return r;
}

std::optional<std::string> same_file_conflict(const FileRoles& roles) {
  std::vector<Kind> in, out;
  for (const RunFile& f : roles.inputs) in.push_back(kind(f.path));
  for (const RunFile& f : roles.outputs) out.push_back(kind(f.path));
  for (std::size_t j = 0; j < roles.outputs.size(); ++j) {
    const RunFile& o = roles.outputs[j];
    if (out[j] == Kind::other) continue;  // a device such as /dev/null takes any number of outputs
    for (std::size_t i = 0; i < roles.inputs.size(); ++i) {
      if (same_file(o.path, out[j], roles.inputs[i].path, in[i]))
        return shown(o) + " is the same file as " + shown(roles.inputs[i]) +
               ": an output may not be one of the run's inputs";
    }
    for (std::size_t k = 0; k < j; ++k) {
      if (same_file(o.path, out[j], roles.outputs[k].path, out[k]))
        return shown(roles.outputs[k]) + " and " + shown(o) +
               " are the same file: the outputs need different files";
    }
  }
  return std::nullopt;
}

}  // namespace talvern
