// Timing of whole runs of the shipped cases: the Col de Porte winter and its
// first month, the bundled example and the Rofental winter. Each reports the
// seconds of one run, its passes through the time loop, its node-steps (the
// nodes of every pass, summed, counted by the run itself), the microseconds
// per node-step and the members per minute that one core runs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "numerics/libm.h"
#include "numerics/vexp.h"
#include "run/talvern.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExamples = fs::path(TALVERN_SOURCE_DIR) / "examples";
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

// The files of a shipped case (its folder's top level) into `to`.
void copy_case(const std::string& name, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(kExamples / name))
    if (e.is_regular_file())
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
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

void run_case(benchmark::State& state, const fs::path& dir) {
  // The exp the program takes: the batched one where it has the library's
  // bits here, and exp, log and pow without their wrappers where that holds.
  talvern::vexp_select();
  talvern::libm::select();
  const bool own = talvern::vexp_path() == talvern::ExpPath::own;
  state.SetLabel(own ? talvern::vexp_isa() : "library exp");
  std::ostringstream console;
  double seconds = 0.0;
  talvern::RunCount count;
  for (auto _ : state) {
    console.str("");
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = talvern::run_talvern(dir, console, &count);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError(("run_talvern returned " + std::to_string(rc)).c_str());
      return;
    }
  }
  if (count.node_steps <= 0) {
    state.SkipWithError("the run computed no node-steps");
    return;
  }
  const double node_steps = static_cast<double>(count.node_steps);
  // Plain values timed here rather than inverted rate counters, which the
  // console output would label with a misleading "s" unit.
  const double per_run = seconds / static_cast<double>(state.iterations());
  state.counters["passes"] = static_cast<double>(count.passes);
  state.counters["node_steps"] = node_steps;
  state.counters["s_per_run"] = per_run;
  state.counters["us_per_node_step"] = per_run / node_steps * 1e6;
  state.counters["members_per_min"] = 60.0 / per_run;
}

void BM_Winter(benchmark::State& state) {
  static CaseDir dir("winter");
  static const bool ready = (copy_case("col-de-porte-2005", dir.dir), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Winter)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Month(benchmark::State& state) {
  static CaseDir dir("month");
  static const bool ready =
      (copy_case("col-de-porte-2005", dir.dir), truncate_met(dir.dir, kMonthRecords), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Month)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Example(benchmark::State& state) {
  static CaseDir dir("example");
  static const bool ready = (copy_case("small", dir.dir), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Example)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rofental(benchmark::State& state) {
  static CaseDir dir("rofental");
  static const bool ready = (copy_case("rofental-2022", dir.dir), true);
  (void)ready;
  run_case(state, dir.dir);
}
BENCHMARK(BM_Rofental)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
