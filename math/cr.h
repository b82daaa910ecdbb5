#pragma once
// Correctly rounded exp and log of doubles (round to nearest, ties to even) for every input,
// with the special values of C99 Annex F: the same bits on every processor and system. The
// array forms take the vector instruction set as a parameter so the library needs nothing of
// the caller's; every level gives identical bits, NaNs included.
#include <cstddef>

namespace vorta::math {

/// Which vector lanes the array forms use. The caller checks that the processor has them.
enum class Lanes { kBaseline, kAvx2, kAvx512 };

/// e^x correctly rounded. A NaN comes back quieted with its sign and payload (x + x).
double cr_exp(double x);
/// log x correctly rounded: log(±0) = -inf, log(+inf) = +inf, log(1) = +0, and x < 0 gives
/// the processor's default NaN; a NaN comes back quieted with its sign and payload.
double cr_log(double x);

/// out[i] = cr_exp(in[i]); in and out may be the same array.
void cr_exp_array(const double* in, double* out, size_t n, Lanes lanes);
/// out[i] = cr_log(in[i]); in and out may be the same array.
void cr_log_array(const double* in, double* out, size_t n, Lanes lanes);

}  // namespace vorta::math
