/*
 * Keeps one process-wide instruction set, which starts as the widest the processor supports and is
 * replaced only by one that passes the same test.
 */
#include "numerics/isa.h"

#include <atomic>

namespace talvern {

namespace {

Isa widest() {
  if (isa_available(Isa::avx512)) return Isa::avx512;
  if (isa_available(Isa::avx2)) return Isa::avx2;
  return Isa::generic;
}

std::atomic<Isa>& chosen() {
  // Initialised on first call, thread-safely, so static initialisers elsewhere may already use it.
  static std::atomic<Isa> isa{widest()};
  return isa;
}

}  // namespace

bool isa_available(Isa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case Isa::avx512:
      // Both features are needed: a processor with avx512f but no avx512dq gets avx2 or generic
      // from widest().
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    case Isa::avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::generic:
      return true;
  }
  return false;
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    case Isa::generic:
      return "generic";
  }
  return "generic";
}

Isa kernel_isa() { return chosen().load(std::memory_order_relaxed); }

bool use_kernel_isa(Isa isa) {
  if (!isa_available(isa)) return false;
  // Relaxed order suffices, as the value publishes no other data.
  chosen().store(isa, std::memory_order_relaxed);
  return true;
}

}  // namespace talvern
