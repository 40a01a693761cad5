// A throw-away run folder for end-to-end tests: write the input files, run
// the model in-process or as the real program, read the outputs back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvern::test {

class CaseDir {
 public:
  explicit CaseDir(const std::string& tag);
  ~CaseDir();
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies every file of `from` into the case folder.
  void copy_from(const std::filesystem::path& from) const;
  // Writes the usual FILENAME: column.in met.in measured.in report.out budget.out outflow.out
  void standard_filename() const;

  // Runs the model in-process; returns the exit status, console text in `console`.
  int run(std::string& console) const;
  // Runs the real executable in the folder with the command-line words
  // `args`; returns its exit status and its standard output and error in `out`.
  int run_program(std::string& out, int timeout_s = 120, const std::string& args = "") const;

 private:
  std::filesystem::path dir_;
};

}  // namespace talvern::test
