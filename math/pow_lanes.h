#pragma once
// The fast phase of pow over runs of elements, one copy per instruction set.
#include <cstddef>
#include <cstdint>

namespace vorta::math::pow_detail {

/// Fills out[i] with x[i]^y[i] (y[0] for every i when one_y) and marks[i] with 0 where that
/// is the correctly rounded power, with 1 where the element is left to the scalar pow. n is a
/// multiple of the pass's lane count.
using PowPass = void (*)(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                         bool one_y);

/// Fills out[i] with x[i]^(1/2), a square root per element; n is a multiple of the lane count.
using HalfPass = void (*)(const double* x, double* out, size_t n);

void pow_pass_baseline(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                       bool one_y);
void half_pass_baseline(const double* x, double* out, size_t n);
#if defined(__GNUC__) && defined(__x86_64__)
#define VORTA_POW_WIDE_LANES 1
void pow_pass_avx2(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                   bool one_y);
void pow_pass_avx512(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                     bool one_y);
void half_pass_avx2(const double* x, double* out, size_t n);
void half_pass_avx512(const double* x, double* out, size_t n);
constexpr size_t kAvx2Lanes = 4;
constexpr size_t kAvx512Lanes = 8;
#endif

/// The fast phase for one element: true with x^y in out when it settles the rounding; z is
/// then or otherwise y ln x to 2^-70 relative. x > 0 finite, y finite and nonzero.
bool pow_fast(double x, double y, double& out, double& z);

}  // namespace vorta::math::pow_detail
