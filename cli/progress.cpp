#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "output/clock.h"
#include "run/talvern.h"

namespace talvern {

namespace {
constexpr auto refresh = std::chrono::milliseconds(250);
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressLine::run_start(const Model& m) {
  start_ = clock::now();
  next_ = start_;  // the first period shows the line at once
  // The met file's size: its read position tells the share done.
  auto* buf = m.files.metfile.rdbuf();
  const auto here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here < 0) return;  // not a file that can be sought: no share shown
  const auto end = buf->pubseekoff(0, std::ios::end, std::ios::in);
  // Finding the size moved the read position to the end; it must go back, or the run would find no
  // records left.
  buf->pubseekoff(here, std::ios::beg, std::ios::in);
  met_bytes_ = end > 0 ? static_cast<std::uintmax_t>(end) : 0;
}

void ProgressLine::period_end(const Model& m) {
  const auto now = clock::now();
  if (now < next_) return;
  // Counted from now rather than from the missed time, so a slow period is not followed by a burst
  // of redraws.
  next_ = now + refresh;
  show(m);
}

// A period that takes very many passes: the line says so, with the step the
// control is trying, so that a stall is seen as one.
void ProgressLine::period_stalling(const Model& m) {
  char note[96];
  std::snprintf(note, sizeof note, " stalling: %ld passes in this period, step %.3g s",
                m.watch.period_passes, m.st.dt);
  show(m, note);
}

void ProgressLine::show(const Model& m, const std::string& note) {
  const double elapsed = std::chrono::duration<double>(clock::now() - start_).count();
  const auto pos = m.files.metfile.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
  const double done =
      met_bytes_ > 0 && pos >= 0 ? static_cast<double>(pos) / static_cast<double>(met_bytes_) : 0.0;
  const double rate = elapsed > 0.0 ? m.st.iter / elapsed : 0.0;
  char left[32] = "--:--:--";
  if (done > 0.0 && done <= 1.0) {
    const long s = static_cast<long>(elapsed * (1.0 - done) / done + 0.5);
    std::snprintf(left, sizeof left, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  }
  const std::string date = cf_datetime(met_seconds(m.met)).substr(0, 16);
  char line[160];
  std::snprintf(line, sizeof line,
                "\rtalvern: %s  %5.1f %% of the met file  %7.0f passes/s  %s left ", date.c_str(),
                100.0 * done, rate, left);
  std::string text = std::string(line) + note;
  // A line after a longer one (a stalling note) covers what is left of it.
  if (text.size() < last_) text.resize(last_, ' ');
  last_ = text.size();
  width_ = std::max(width_, text.size());
  out_ << text << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
  shown_ = false;
}

void ProgressLine::run_end(const Model&) { clear(); }

void ProgressLine::run_interrupted(const Model&, const std::string&) { clear(); }

void ProgressLine::run_stopped(const Model&) noexcept {
  // An exception leaving a noexcept function would terminate the program, so a failed write is
  // dropped.
  try {
    clear();
  } catch (...) {
  }
}

// Does nothing if the line is already wiped; the stream must still exist at this point.
ProgressLine::~ProgressLine() { clear(); }

}  // namespace talvern
