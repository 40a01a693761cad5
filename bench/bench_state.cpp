// Timing of saving and reading a state on the station winter's largest
// column: 154 nodes, on 13 March after the season's last big snowfall.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "run/talvern.h"
#include "state/state_file.h"

namespace fs = std::filesystem;

namespace {

const fs::path kWinter = fs::path(TALVERN_SOURCE_DIR) / "examples" / "col-de-porte-2005";
constexpr int kLargest = 3924;  // the period of the largest column

// Building one runs the winter model once, so that both benchmarks have a real state file on disk
// and the same state loaded in memory.
struct StateCase {
  fs::path dir;
  std::unique_ptr<talvern::Model> m = std::make_unique<talvern::Model>();
  talvern::StateHeader header;
  StateCase() {
    std::string tmpl = (fs::temp_directory_path() / "talvern-bench-state-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make temp folder");
    dir = tmpl;
    for (const char* f : {"FILENAME", "column.in"}) fs::copy_file(kWinter / f, dir / f);
    std::ifstream in(kWinter / "met.in");
    std::ofstream out(dir / "met.in");
    std::string line;
    // Ends the met file at record 3924, so the state saved at the end of the run is the one with
    // the largest column.
    for (int i = 0; i < kLargest && std::getline(in, line); ++i) out << line << '\n';
    // Closing flushes the buffered tail; without it the run below could read a met file cut short.
    out.close();
    talvern::StateOptions o;
    o.save_state = dir / "largest.state";
    std::ostringstream console;
    if (talvern::run_talvern(dir, console, o) != 0) throw std::runtime_error(console.str());
    const talvern::StateFile sf = talvern::read_state(o.save_state);
    talvern::load_state(sf, *m);
    // The checksum and season come from the saved file, so the benchmark's saves carry the header
    // of a real run.
    header = {sf.paramsum, sf.season};
  }
  ~StateCase() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call and shared afterwards: the model run happens once, outside the timed
// loops, and the folder goes at program exit.
StateCase& state_case() {
  static StateCase c;
  return c;
}

void BM_SaveState(benchmark::State& state) {
  StateCase& c = state_case();
  // A file of its own, so that largest.state stays as the run wrote it for BM_ReadState.
  const fs::path p = c.dir / "bench.state";
  for (auto _ : state) talvern::save_state(*c.m, p, c.header);
  state.counters["nodes"] = c.m->col.n;
  state.counters["bytes"] = static_cast<double>(fs::file_size(p));
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadState(benchmark::State& state) {
  StateCase& c = state_case();
  const fs::path p = c.dir / "largest.state";
  // A separate model, allocated before timing, keeps the shared one that BM_SaveState writes
  // unchanged.
  auto m = std::make_unique<talvern::Model>();
  for (auto _ : state) talvern::load_state(talvern::read_state(p), *m);
  state.counters["nodes"] = m->col.n;
}
BENCHMARK(BM_ReadState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
