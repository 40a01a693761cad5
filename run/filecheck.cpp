#include "run/filecheck.h"

#include <cerrno>
#include <cstring>

#include "run/talvern.h"

namespace talvern {

void check_written(const std::ostream& f, const std::string& name) {
  if (f) return;
  // The failed write left its reason in errno; a later successful call may
  // not have cleared it, so it is the best reason at hand.
  const int e = errno;
  throw OutputError("Cannot write output file \"" + name +
                    "\": " + (e != 0 ? std::strerror(e) : "write failed"));
}

namespace {

void check_all(const Model& m) {
  check_written(m.files.report, file_name(m.cfg, 4));
  check_written(m.files.budget, file_name(m.cfg, 5));
  check_written(m.files.outflow, file_name(m.cfg, 6));
}

void close_one(std::ofstream& f, const std::string& name) {
  if (!f.is_open()) return;
  f.flush();
  check_written(f, name);
  f.close();
  check_written(f, name);
}

}  // namespace

void CaseFileCheck::period_end(const Model& m) { check_all(m); }

void close_case_outputs(Model& m) {
  close_one(m.files.report, file_name(m.cfg, 4));
  close_one(m.files.budget, file_name(m.cfg, 5));
  close_one(m.files.outflow, file_name(m.cfg, 6));
}

}  // namespace talvern
