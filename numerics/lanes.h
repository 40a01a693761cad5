// How many nodes the per-node kernels take at once. They follow the batched
// exp's instruction set, so that one choice (TALVERN_ISA, or the processor)
// fixes every vector path of a run: the library's exp goes with the plain
// loops, AVX2 with four nodes, AVX-512 with eight. Every path gives the same
// bits; only the speed differs.
#pragma once

#include "numerics/vexp.h"

namespace talvern {

enum class Lanes { one = 1, four = 4, eight = 8 };

inline Lanes node_lanes() {
  if (vexp_path() == ExpPath::library) return Lanes::one;
  const char* isa = vexp_isa();  // "avx512", "avx2" or "scalar"
  if (isa[0] != 'a') return Lanes::one;
  return isa[3] == '5' ? Lanes::eight : Lanes::four;
}

// Whether this processor runs the kernels of that width (for the checks that
// compare every width with the plain loops).
inline bool lanes_supported(Lanes l) {
  __builtin_cpu_init();
  if (l == Lanes::eight) return __builtin_cpu_supports("avx512f");
  if (l == Lanes::four) return __builtin_cpu_supports("avx2");
  return true;
}

}  // namespace talvern
