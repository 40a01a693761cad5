// The CSV output: one row per met period, the time as an ISO 8601 timestamp,
// then the series of output/series.h. A comment line of the units, one field
// per column, comes before the header row of plain names, so that
// pandas.read_csv(FILE, comment="#") reads the names and skips the units.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "model/observer.h"

namespace talvern {

class CsvWriter : public RunObserver {
 public:
  // Creates the file; throws OutputError when it cannot. `tz`: the hours of
  // the met clock ahead of UTC, when the case says it (the units of `time`).
  explicit CsvWriter(const std::filesystem::path& path, std::optional<double> tz = {});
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
  std::optional<double> tz_;
};

}  // namespace talvern
