#include "water/nlimit.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <emmintrin.h>

#include "textio/stop.h"

namespace talvern {

namespace {

constexpr int word_bits = 64;

// Bit k of words is set where p[k] > 0 (not for NaN), k in [0, count); the
// words' bits from count on are clear.
void wet_bits(const double* p, int count, std::uint64_t* words) {
  const __m128d zero = _mm_setzero_pd();
  for (int w = 0; w * word_bits < count; ++w) {
    const double* q = p + w * word_bits;
    const int end = std::min(count - w * word_bits, word_bits);
    std::uint64_t x = 0;
    int k = 0;
    for (; k + 2 <= end; k += 2)
      x |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpgt_pd(_mm_loadu_pd(q + k), zero)))
           << k;
    if (k < end) x |= static_cast<std::uint64_t>(q[k] > 0.0) << k;
    words[w] = x;
  }
}

// The highest k' <= k whose bit is `set`; -1 if there is none.
int highest(const std::uint64_t* words, int k, bool set) {
  if (k < 0) return -1;
  int w = k / word_bits;
  std::uint64_t x = (set ? words[w] : ~words[w]) & (~std::uint64_t{0} >> (63 - k % word_bits));
  while (x == 0) {
    if (--w < 0) return -1;
    x = set ? words[w] : ~words[w];
  }
  return w * word_bits + 63 - std::countl_zero(x);
}

}  // namespace

void nlimit(const Column& c, FlowSegs& fs) {
  fs.nlim = {};
  fs.nseg = 0;
  if (c.n <= c.nsoil) return;  // no snow

  // One bit per snow node, bit k for node lo + k, set where it is wet.
  const int lo = c.nsoil + 1;
  const int count = c.n - c.nsoil;
  std::uint64_t wet[nd / word_bits + 1];
  wet_bits(&c.sso(lo), count, wet);

  // From the surface down: a stretch runs from a wet node down to the node
  // above the next dry one, or to the lowest snow node.
  int k = count - 1;
  while ((k = highest(wet, k, true)) >= 0) {
    const int dry = highest(wet, k, false);
    ++fs.nseg;
    if (fs.nseg > nsegmax)
      stop("**execution halted in nlimit. dimensions on bounds exceeded 15 and must be "
           "increased.**");
    fs.nlim[fs.nseg][1] = lo + k;
    fs.nlim[fs.nseg][2] = lo + dry + 1;
    k = dry - 1;
  }
}

}  // namespace talvern
