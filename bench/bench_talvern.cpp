// Timing of whole runs on the shipped Col de Porte winter: a full winter and
// its first month.
//
// Node-steps cannot be counted from outside the run, so they are estimated
// from the compact report: each period line gives the node count n at the
// end of the period and the cumulative pass count. The estimate is the sum
// over periods of (passes in the period x nodes at its end); it is exact
// when the node count does not change within a period.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "run/talvern.h"

namespace fs = std::filesystem;

namespace {

const fs::path kWinterSrc = fs::path(TALVERN_SOURCE_DIR) / "examples" / "col-de-porte-2005";
constexpr int kMonthRecords = 31 * 24;

// A fresh case folder under the temp directory, removed at exit.
struct CaseDir {
  fs::path dir;
  explicit CaseDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("talvern-bench-" + tag + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make temp folder");
    dir = tmpl;
  }
  ~CaseDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void copy_case(const fs::path& to) {
  for (const char* f : {"FILENAME", "column.in", "met.in", "obs_daily.txt"}) {
    const fs::path src = kWinterSrc / f;
    if (fs::exists(src)) fs::copy_file(src, to / f, fs::copy_options::overwrite_existing);
  }
}

// Keeps only the first `records` lines of the met file, giving a shorter run.
void truncate_met(const fs::path& dir, int records) {
  std::ifstream in(dir / "met.in");
  std::ostringstream kept;
  std::string line;
  for (int i = 0; i < records && std::getline(in, line); ++i) kept << line << '\n';
  in.close();
  std::ofstream(dir / "met.in", std::ios::trunc) << kept.str();
}

// Parses a fixed-width integer field; asterisks (overflow) or blanks give -1.
long field(const std::string& s, size_t pos, size_t width) {
  if (s.size() < pos + width) return -1;
  try {
    return std::stol(s.substr(pos, width));
  } catch (...) {
    return -1;
  }
}

// Periods and estimated node-steps of a run, from its compact report.
struct RunSize {
  long periods = 0;
  double node_steps = 0.0;
};

RunSize size_from_report(const fs::path& report) {
  std::ifstream in(report);
  RunSize r;
  std::string line;
  long prev_iter = 0;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    // Period line columns: date (13), 2X, three F11.3 (33), 2X, I4 n,
    // 1X, A1 phase, I7 iter, 1X, A1 flag, then '|'.
    const std::string left = line.substr(0, bar);
    const long n = field(left, 50, 4);
    const long iter = field(left, 56, 7);
    if (n < 0 || iter < 0) continue;
    r.node_steps += static_cast<double>(iter - prev_iter) * static_cast<double>(n);
    prev_iter = iter;
    ++r.periods;
  }
  return r;
}

void run_case(benchmark::State& state, const fs::path& dir) {
  std::ostringstream console;
  double seconds = 0.0;
  for (auto _ : state) {
    console.str("");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = talvern::run_talvern(dir, console);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError(("run_talvern returned " + std::to_string(rc)).c_str());
      return;
    }
  }
  const RunSize sz = size_from_report(dir / "report.out");
  if (sz.periods == 0 || sz.node_steps <= 0.0) {
    state.SkipWithError("no compact period lines in report.out");
    return;
  }
  // Plain values timed here rather than inverted rate counters, which the
  // console output would label with a misleading "s" unit.
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["periods"] = static_cast<double>(sz.periods);
  state.counters["node_steps"] = sz.node_steps;
  state.counters["s_per_run"] = per_run;
  state.counters["us_per_node_step"] = per_run / sz.node_steps * 1e6;
}

void BM_Winter(benchmark::State& state) {
  static CaseDir dir("winter");
  static const bool ready = (copy_case(dir.dir), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Winter)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Month(benchmark::State& state) {
  static CaseDir dir("month");
  static const bool ready = (copy_case(dir.dir), truncate_met(dir.dir, kMonthRecords), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Month)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
