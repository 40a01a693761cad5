// The new level of a winter column (12 thawed soil nodes with bound water
// under 60 snow nodes, a few of them wet or saturated) on each instruction
// set this processor has: the densities alone and the whole update.
#include <benchmark/benchmark.h>

#include <memory>

#include "numerics/isa.h"
#include "step/new_level_update.h"
#include "structure/density.h"

namespace {

using talvern::Column;
using talvern::Isa;
using talvern::LayerTypes;

struct WinterColumn {
  std::unique_ptr<Column> c = std::make_unique<Column>();
  LayerTypes lt;

  WinterColumn() {
    lt.lcode(1) = 2;
    lt.bwmin(1) = 40.0;
    lt.abnd43(1) = 0.7;
    lt.afree(1) = 10.0;
    lt.rhodry(1) = 1300.0;
    lt.vsolid(1) = 0.5;
    lt.tthaw(1) = 273.15;
    lt.tfrz(1) = 272.15;
    lt.lcode(2) = 1;
    lt.afree(2) = 100.0;
    lt.tthaw(2) = 273.15;
    lt.tfrz(2) = 273.05;
    Column& k = *c;
    k.n = 72;
    k.nsoil = 12;
    for (int i = 1; i <= k.n; ++i) {
      const bool soil = i <= k.nsoil;
      k.ltype(i) = soil ? 1 : 2;
      k.t(i) = soil ? 273.2 + 0.01 * i : 262.0 + 0.15 * (i - k.nsoil);
      k.bw(i) = soil ? 300.0 : 150.0 + 3.0 * (i % 40);
      k.bl(i) = 0.02 * k.bw(i);
      k.dz(i) = k.dzo(i) = 0.02;
      k.mass(i) = k.bw(i) * k.dz(i);
      k.por(i) = 0.6;
      k.ss(i) = i % 17 == 0 ? 1.0 : 0.1;
      k.ssr(i) = 0.04;
      k.u(i) = k.uo(i) = -1e-6 * i;
    }
  }
};

Isa isa_of(const benchmark::State& state) { return static_cast<Isa>(state.range(0)); }

// The densities, applied again and again to their own results (a fixed
// point: the state stays the same).
void BM_DensityNewColumn(benchmark::State& state) {
  if (!talvern::isa_available(isa_of(state))) {
    state.SkipWithError("instruction set not available here");
    return;
  }
  WinterColumn w;
  state.SetLabel(talvern::isa_name(isa_of(state)));
  for (auto _ : state) {
    talvern::density_new_column(*w.c, w.lt, isa_of(state));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w.c->n);
}
BENCHMARK(BM_DensityNewColumn)->DenseRange(0, 2);

void BM_NewLevelUpdate(benchmark::State& state) {
  if (!talvern::isa_available(isa_of(state))) {
    state.SkipWithError("instruction set not available here");
    return;
  }
  WinterColumn w;
  state.SetLabel(talvern::isa_name(isa_of(state)));
  for (auto _ : state) {
    talvern::new_level_update(*w.c, w.lt, false, isa_of(state));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w.c->n);
}
BENCHMARK(BM_NewLevelUpdate)->DenseRange(0, 2);

}  // namespace
