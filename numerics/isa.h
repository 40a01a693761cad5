// The instruction set of the per-node kernels that come in versions for
// wider vectors: AVX-512 (8 doubles), AVX2 (4 doubles) or the plain code
// that runs on any x86-64. One set for every such kernel of a run, the
// widest this processor has unless a run asks for another.
#pragma once

namespace talvern {

enum class Isa { generic, avx2, avx512 };

// The set the kernels use now.
Isa kernel_isa();

// True when this processor can run kernels built for isa.
bool isa_available(Isa isa);

// "generic", "avx2" or "avx512".
const char* isa_name(Isa isa);

// Makes every kernel use isa; false (nothing changed) when this processor
// cannot run it.
bool use_kernel_isa(Isa isa);

}  // namespace talvern
