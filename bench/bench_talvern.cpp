// Timing of whole runs on the shared Col de Porte winter: a full winter and
// its first month.
//
// Node-steps cannot be counted from outside the run, so they are estimated
// from the compact report: each period line gives the node count n at the
// end of the period and the cumulative pass count. The estimate is the sum
// over periods of (passes in the period x nodes at its end); it is exact
// when the node count does not change within a period.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "run/talvern.h"

namespace fs = std::filesystem;

namespace {

const fs::path kWinterSrc = fs::path(TALVERN_SHARED_DIR) / "data" / "cdp-2005";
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
  for (auto _ : state) {
    console.str("");
    const int rc = talvern::run_talvern(dir, console);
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
  // Per-iteration figures: the framework divides by the iteration count
  // (kAvgIterations) and inverts rates (kInvert gives time per unit).
  using C = benchmark::Counter;
  state.counters["periods"] = C(static_cast<double>(sz.periods));
  state.counters["node_steps"] = C(sz.node_steps);
  state.counters["s_per_run"] = C(static_cast<double>(state.iterations()), C::kIsRate | C::kInvert);
  state.counters["us_per_node_step"] =
      C(sz.node_steps * 1e-6 * static_cast<double>(state.iterations()), C::kIsRate | C::kInvert);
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
