// Batched exp that gives, bit for bit, what the C library's exp gives on
// the processors where it is used. It evaluates the same algorithm as
// glibc's exp on x86-64 processors with FMA (a 128-entry table of 2^(i/128),
// a degree-5 polynomial, every fused multiply-add where that build fuses),
// four or eight arguments at a time with AVX2 or AVX-512, chosen at run time.
// Where the processor has neither, or where the self-check finds that the
// library computes something else, each argument goes to the library's exp.
#pragma once

#include <cstddef>

namespace talvern {

// y[i] = exp(x[i]) for i in [0, n); x and y may be the same array.
void vexp(const double* x, double* y, std::size_t n);

// The batched routine itself, whatever the choice below: the self-check and
// the checker compare it with the library.
void vexp_own(const double* x, double* y, std::size_t n);

// Compares vexp_own with the library's exp on a fixed set of arguments
// (zeros, subnormal and normal results, the overflow and underflow edges,
// the table's boundaries, NaN, infinities and a sweep of the model's
// range). True when every result has the same bits.
bool vexp_selfcheck();

// Which code vexp uses: the batched routine (after the self-check) or the
// library's exp for every argument.
enum class ExpPath { own, library };

// Runs the self-check once and sets vexp's path accordingly; when the
// library disagrees it says so once on stderr. Asking for the library
// skips the check. Returns the path taken.
ExpPath vexp_select(ExpPath wanted = ExpPath::own);

// The path vexp takes now (the library until vexp_select chose otherwise).
ExpPath vexp_path();

// The instruction set the batched routine runs with here: "avx512",
// "avx2" or "scalar" (the library's exp per argument).
const char* vexp_isa();

// Makes the batched routine use the named instruction set ("avx512",
// "avx2", "scalar") if this processor has it; false otherwise. For the
// checks that compare every variant with the library.
bool vexp_use_isa(const char* name);

}  // namespace talvern
