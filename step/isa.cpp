/*
 * Settles which vector instruction set the step kernels use: a set named in the environment wins
 * if the processor has it, otherwise the widest supported one.
 */
#include "step/isa.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace talvern {

bool step_isa_available(StepIsa isa) {
  switch (isa) {
    case StepIsa::avx512:
      return __builtin_cpu_supports("avx512f");
    case StepIsa::avx2:
      return __builtin_cpu_supports("avx2");
    case StepIsa::generic:
      return true;
  }
  return false;
}

namespace {
StepIsa choose() {
  if (const char* e = std::getenv("TALVERN_ISA"); e != nullptr) {
    constexpr std::pair<const char*, StepIsa> named[] = {
        {"generic", StepIsa::generic}, {"avx2", StepIsa::avx2}, {"avx512", StepIsa::avx512}};
    // An unknown name, or a set this processor lacks, matches nothing and falls through to the
    // automatic choice.
    for (const auto& [name, isa] : named)
      if (std::strcmp(e, name) == 0 && step_isa_available(isa)) return isa;
  }
  if (step_isa_available(StepIsa::avx512)) return StepIsa::avx512;
  if (step_isa_available(StepIsa::avx2)) return StepIsa::avx2;
  return StepIsa::generic;
}
}  // namespace

StepIsa step_isa() {
  // Evaluated on the first call only; later changes to the environment have no effect.
  static const StepIsa isa = choose();
  return isa;
}

}  // namespace talvern
