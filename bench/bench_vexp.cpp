// The batched exp against the C library's scalar exp, per argument, on a
// pass-sized batch of the model's typical arguments (compaction, vapour and
// permeability exps of a few dozen nodes) and on a large batch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/vexp.h"

namespace {

std::vector<double> model_arguments(std::size_t n) {
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<double> t(240.0, 273.15), neg(-12.0, 0.0);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 3 == 0 ? -6150.0 / t(gen) : neg(gen);
  return x;
}

void BM_ExpLibrary(benchmark::State& state) {
  const auto x = model_arguments(static_cast<std::size_t>(state.range(0)));
  std::vector<double> y(x.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = std::exp(x[i]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExpLibrary)->Arg(96)->Arg(4096);

void BM_ExpBatched(benchmark::State& state) {
  const auto x = model_arguments(static_cast<std::size_t>(state.range(0)));
  std::vector<double> y(x.size());
  talvern::vexp_select();
  state.SetLabel(talvern::vexp_isa());
  for (auto _ : state) {
    talvern::vexp(x.data(), y.data(), x.size());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExpBatched)->Arg(96)->Arg(4096);

// The AVX2 variant on a processor that also has AVX-512.
void BM_ExpBatchedAvx2(benchmark::State& state) {
  const char* best = talvern::vexp_isa();
  if (!talvern::vexp_use_isa("avx2")) {
    state.SkipWithError("no AVX2 here");
    return;
  }
  const auto x = model_arguments(static_cast<std::size_t>(state.range(0)));
  std::vector<double> y(x.size());
  for (auto _ : state) {
    talvern::vexp_own(x.data(), y.data(), x.size());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  talvern::vexp_use_isa(best);
}
BENCHMARK(BM_ExpBatchedAvx2)->Arg(96)->Arg(4096);

}  // namespace
