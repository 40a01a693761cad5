/*
 * Gives each test a private folder under the system temp directory that lasts as long as its
 * object. Input files go in first, a run then reads them there, and the outputs are read back
 * before the destructor deletes everything.
 */
#include "tests/support/casedir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "run/talvern.h"

namespace talvern::test {

namespace {
std::atomic<int> counter{0};
}

CaseDir::CaseDir(const std::string& tag) {
  const auto base = std::filesystem::temp_directory_path();
  // The process id separates test programs running at once, the counter separates objects within
  // one, so a tag may repeat: talvern-x-412-0, then talvern-x-412-1.
  dir_ = base / ("talvern-" + tag + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++));
  // Process ids get reused, so a killed run may have left a folder of this name.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

CaseDir::~CaseDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  std::filesystem::remove_all(dir_, ec);
}

void CaseDir::write(const std::string& name, const std::string& text) const {
  std::ofstream f(dir_ / name, std::ios::binary);
  f << text;
}

std::string CaseDir::read(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::ostringstream s;
  // A missing file also reads as an empty string; exists() tells the two apart.
  s << f.rdbuf();
  return s.str();
}

bool CaseDir::exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

void CaseDir::copy_from(const std::filesystem::path& from) const {
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), dir_ / e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

void CaseDir::standard_filename() const {
  write("FILENAME", "'column.in' 'met.in' 'measured.in' 'report.out' 'budget.out' 'outflow.out'\n");
}

int CaseDir::run(std::string& console) const {
  std::ostringstream out;
  const int status = run_talvern(dir_, out);
  console = out.str();
  return status;
}

int CaseDir::run_program(std::string& out, int timeout_s, const std::string& args) const {
  const std::string cmd = "cd '" + dir_.string() + "' && timeout " + std::to_string(timeout_s) +
                          " '" TALVERN_EXE "' " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start " TALVERN_EXE);
  out.clear();
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int st = ::pclose(p);
  // An expired timeout exits with 124; death by signal 9 gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace talvern::test
