// Lane masks for AVX-512 kernels over nodes: a kernel's last, partial vector
// touches only the lanes of its mask.
#pragma once

#include <immintrin.h>

namespace talvern::avx512 {

// The mask of the first min(rest, 8) lanes of 8 doubles (rest >= 0).
[[gnu::target("avx512f"), gnu::always_inline]] inline __mmask8 first_lanes8(int rest) {
  return rest >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << rest) - 1u);
}

}  // namespace talvern::avx512
