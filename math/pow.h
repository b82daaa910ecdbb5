#pragma once
// Correctly rounded power of doubles: x^y rounded to nearest, ties to even, for every input,
// with the special values of C99 Annex F; the same bits on every processor.
#include <cstddef>

#include "core/cpus.h"

namespace vorta::math {

/// x^y correctly rounded. NaN results keep the bits the platform's pow gives: an invalid
/// power ((-8)^(1/3)) is the processor's default NaN, a NaN argument comes back quieted
/// (x's when both are NaN; x's with its sign cleared when y is an odd integer).
double pow(double x, double y);

/// out[i] = pow(x[i], y[i]) for n elements, the fast phase on lanes of the given level (which
/// the processor must support); every level gives the same bits. out may be x or y.
void pow_arrays(const double* x, const double* y, double* out, size_t n, SimdLevel level);

/// out[i] = pow(x[i], y) for n elements, as pow_arrays with one exponent. out may be x.
void pow_array_scalar(const double* x, double y, double* out, size_t n, SimdLevel level);

}  // namespace vorta::math
