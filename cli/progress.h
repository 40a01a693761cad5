// The progress line on standard error: simulated date, share of the met file
// done, passes per second and the time left. Refreshed at most four times a
// second; the clock is read once per met period.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <ostream>

#include "model/observer.h"

namespace talvern {

class ProgressLine : public RunObserver {
 public:
  explicit ProgressLine(std::ostream& out) : out_(out) {}

  void run_start(const Model& m) override;
  void period_end(const Model& m) override;
  void period_stalling(const Model& m) override;
  void run_end(const Model& m) override;
  void run_interrupted(const Model& m, const std::string& status) override;
  void run_stopped(const Model& m) noexcept override;
  ~ProgressLine() override;

 private:
  using clock = std::chrono::steady_clock;
  void show(const Model& m, const std::string& note = "");
  void clear();
  std::ostream& out_;
  clock::time_point start_{}, next_{};
  std::uintmax_t met_bytes_ = 0;  // size of the met file
  bool shown_ = false;
  std::size_t width_ = 79;  // length of the longest line shown
  std::size_t last_ = 0;    // length of the line shown last
};

// True when standard error is a terminal.
bool stderr_is_terminal();

}  // namespace talvern
