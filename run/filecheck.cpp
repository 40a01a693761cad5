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

// Case file i (4 report, 5 budget, 6 outflow) checked; its name is formed
// only when it has failed, not at the end of every period.
void check_case_file(const std::ostream& f, const Model& m, int i) {
  if (!f) check_written(f, file_name(m.cfg, i));
}

void check_all(const Model& m) {
  check_case_file(m.files.report, m, 4);
  check_case_file(m.files.budget, m, 5);
  check_case_file(m.files.outflow, m, 6);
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
