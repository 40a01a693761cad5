// The instruction set of the step control's vector kernels. Every kernel
// gives the bits of its generic loop: the same operations on the same
// operands in the same order.
#pragma once

namespace talvern {

enum class StepIsa { generic, avx2, avx512 };

// Chosen once for the run: the widest set this processor has, or the one
// TALVERN_ISA names (generic, avx2, avx512) when the processor has it, so
// that the checks comparing the outputs of every path run each kernel.
StepIsa step_isa();

// Whether this processor can run the kernels of the given set.
bool step_isa_available(StepIsa isa);

}  // namespace talvern
