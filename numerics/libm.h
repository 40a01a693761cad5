// The C library's exp, log and pow without their entry points' error
// handling. glibc's exp, log and pow are wrappers that set errno on a range
// or domain error and call the real routine through a second call; the
// model reads no errno, so it calls the real routines, which glibc still
// exports (as __exp_finite, __log_finite, __pow_finite), directly. They are
// looked up at start-up, never linked, so the program also starts where they
// are gone; there, or where the self-check finds that they give other bits
// than the entry points, every call goes to the library's exp, log and pow.
#pragma once

namespace talvern::libm {

namespace detail {
// Their results depend on the arguments alone (no errno, no other state the
// program reads), which lets the compiler keep values in registers across a
// call, as it does for the library's own math functions.
typedef double (*Unary)(double) __attribute__((const));
typedef double (*Binary)(double, double) __attribute__((const));

// The routines every call below goes to: the library's entry points until
// select() chose the wrapper-free ones.
extern Unary exp_fn;
extern Unary log_fn;
extern Binary pow_fn;
}  // namespace detail

// The library's exp(x), log(x), pow(x, y), bit for bit, without errno.
inline double exp(double x) { return detail::exp_fn(x); }
inline double log(double x) { return detail::log_fn(x); }
inline double pow(double x, double y) { return detail::pow_fn(x, y); }

// Which routines the calls above take.
enum class Path { direct, library };

// Looks up the wrapper-free routines of the given symbol version and
// compares them with the library's exp, log and pow on a fixed set of
// arguments (special values, the ranges the model uses, random bit
// patterns): true when all three exist and every result has the same bits.
// Changes nothing.
bool selfcheck(const char* version = "GLIBC_2.15");

// Runs the look-up and the self-check and sets the path accordingly; when
// the direct routines are missing or disagree it says so once on stderr.
// Asking for the library skips both. Returns the path taken.
Path select(Path wanted = Path::direct, const char* version = "GLIBC_2.15");

// The path taken now.
Path path();

}  // namespace talvern::libm
