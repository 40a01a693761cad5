// The cost of the CSV and NetCDF outputs on the shipped Col de Porte winter:
// each iteration runs the winter without them and with both, in turn, so a
// change of the machine's load touches both alike. Reported: the fastest run
// of each kind, in wall-clock and in processor time, and the outputs' extra
// time in percent of each (processor time is the steadier on a busy machine).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "output/csv_writer.h"
#include "output/netcdf_writer.h"
#include "run/talvern.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCase = fs::path(TALVERN_SOURCE_DIR) / "examples" / "col-de-porte-2005";

struct TempCase {
  fs::path dir;
  TempCase() {
    std::string tmpl = (fs::temp_directory_path() / "talvern-bench-outputs-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make temp folder");
    dir = tmpl;
    for (const char* f : {"FILENAME", "column.in", "met.in"}) fs::copy_file(kCase / f, dir / f);
  }
  ~TempCase() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Times {
  double wall = 1e300, cpu = 1e300;
  void keep_min(const Times& t) {
    wall = std::min(wall, t.wall);
    cpu = std::min(cpu, t.cpu);
  }
};

Times timed_run(const fs::path& dir, bool outputs) {
  std::ostringstream console;
  talvern::RunSetup setup;
  setup.console = &console;
  setup.stops = &console;
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  int rc = 0;
  if (outputs) {
    talvern::CsvWriter csv(dir / "winter.csv");
    talvern::NetcdfOptions opt;
    opt.case_name = "col-de-porte-2005";
    opt.source = "talvern bench";
    talvern::NetcdfWriter nc(dir / "winter.nc", opt);
    setup.observers = {&csv, &nc};
    rc = talvern::run_talvern(dir, setup);
  } else {
    rc = talvern::run_talvern(dir, setup);
  }
  Times t;
  t.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) throw std::runtime_error("run_talvern returned " + std::to_string(rc));
  return t;
}

void BM_WinterOutputs(benchmark::State& state) {
  static TempCase tc;
  Times plain, both;
  bool first_plain = true;
  for (auto _ : state) {
    try {
      if (first_plain) {
        plain.keep_min(timed_run(tc.dir, false));
        both.keep_min(timed_run(tc.dir, true));
      } else {
        both.keep_min(timed_run(tc.dir, true));
        plain.keep_min(timed_run(tc.dir, false));
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    first_plain = !first_plain;
  }
  state.counters["s_without"] = plain.wall;
  state.counters["s_with_csv_netcdf"] = both.wall;
  state.counters["extra_pct"] = (both.wall / plain.wall - 1.0) * 100.0;
  state.counters["cpu_s_without"] = plain.cpu;
  state.counters["cpu_s_with"] = both.cpu;
  state.counters["cpu_extra_pct"] = (both.cpu / plain.cpu - 1.0) * 100.0;
}
BENCHMARK(BM_WinterOutputs)->Iterations(6)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
