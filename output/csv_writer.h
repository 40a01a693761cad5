// The CSV output: one row per met period, the time as an ISO 8601 timestamp,
// then the series of output/series.h; a header row of names with units.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "run/observer.h"

namespace talvern {

class CsvWriter : public RunObserver {
 public:
  // Creates the file; throws OutputError when it cannot.
  explicit CsvWriter(const std::filesystem::path& path);
  ~CsvWriter() override;
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  void run_start(const Model& m) override;
  void period_end(const Model& m) override;
  void run_end(const Model& m) override;
  void run_interrupted(const Model& m, const std::string& status) override;

 private:
  void fail(int err);
  std::filesystem::path path_;
  std::FILE* f_ = nullptr;
};

}  // namespace talvern
