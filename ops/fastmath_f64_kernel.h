#pragma once
// The float64 exp, log and square kernels: their constants, error bounds and scalar lanes.
// fastmath_f64.cpp adds the wide lanes and runs them; tools/verify_math.cpp measures the
// error of the pairs against quad precision.
//
// Each element is evaluated as an unevaluated sum hi + lo within E = 2^-7 ulp of the exact
// value (the bounds are worked out at each kernel). glibc documents its exp within 0.511 ulp
// and its log within 0.519 ulp in round-to-nearest; taken as B = 0.52 and B = 0.53, a library
// call must return hi wherever |lo| < (1 - B - E) ulp (settled_lanes). Every other element
// (about 2 (B - 1/2 + E) of them, plus the inputs outside the ranges below) is marked and
// redone by the call itself. tools/verify_math.cpp checks the whole claim against the library.
// The AVX-512 lanes fuse the multiply-adds: a fused step rounds once where the unfused one
// rounds twice, so each rounding term below is at most what it is without fusing, and E holds
// for both sequences (the verifier measures both).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ops/fastmath_detail.h"
#include "ops/fastmath_tables.h"

namespace vorta::fastmath::f64 {

using detail::bits_of;
using detail::double_of;

constexpr double kEvalError = 0x1p-7;  // E, in ulps of the result
constexpr double kExpReach = 1.0 - 0.52 - kEvalError;
constexpr double kLogReach = 1.0 - 0.53 - kEvalError;

// exp(x) = 2^e 2^(j/256) exp(r) with k = 256 e + j = round(256 x / ln 2), |r| <= ln 2 / 512.
// ln 2 / 256 in two parts: kExpStepHi has 34 significant bits, so k kExpStepHi is exact for
// |k| < 2^19 and x - k kExpStepHi is exact (Sterbenz).
constexpr double kExpScale = 0x1.71547652b82fep8;  // 256 / ln 2
constexpr double kExpStepHi = 0x1.62e42fef80000p-9;
constexpr double kExpStepLo = 0x1.1cf79abc9e3b4p-44;
constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer held in the low bits

// Error of hi + lo relative to the result, each term at most: r rounded 2^-62.5, T r rounded
// 2^-62.5, their sum with the smaller terms rounded 2^-62.5, the degree 5 Taylor remainder
// 2^-66.7, the table pairs 2^-78. Below 2^-60.9 in all, which is 2^-7.9 ulp (an ulp is at
// least 2^-53 of the value); the verifier measures 2^-8.5. Inputs in [-708, 709] keep 2^e
// and the result normal and finite.

// log(x) = k ln 2 - log(c) + log1p(r): x = 2^k z with z in [0.707, 1.414) by bits, cut into
// 64 intervals, c a 26-bit reciprocal of z's interval (exactly 1 for the interval
// [1 - 2^-8, 1 + 2^-7)), r = z c - 1 with |r| <= 2^-7 formed exactly as a pair from a 27-bit
// head of z.
constexpr uint64_t kLogOffset = tables::kLogOffset;
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // 42 bits: k kLn2Hi is exact
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;

// Error relative to the result, each term at most: the Taylor remainder r^10 / 10 (2^-66
// even where the result is near r), r^2 rounded (through -r^2/2) 2^-61, the sums of the low
// parts 2^-66, the cubic part's roundings 2^-67, the tables 2^-96. Outside the interval
// around 1, |r| is at most the result (below 1 both are near 2^-8, above it 2^-7), so the
// same bounds hold: in all below 2^-60.8, which is 2^-7.8 ulp; the verifier measures 2^-8.9.

// x * x as hi + lo exactly (Dekker's product with Veltkamp's split, or one fused step). The
// exponent window keeps hi normal and finite, the split free of overflow and lo free of
// underflow.
// glibc documents its pow as within 0.54 ulp of the exact value (0.52 with FMA). The exact
// square is hi + lo with |lo| < 29/64 ulp of hi, so hi's neighbours lie more than 0.546 ulp
// away and pow must return hi. A power of two as hi is redone: the double below it is only
// half an ulp away.
constexpr uint64_t kSquareLowExponent = 1023 - 450;
constexpr uint64_t kSquareHighExponent = 1023 + 500;
constexpr double kSquareSafeLo = 29.0 / 64.0;

// One copy of the passes per lane type, each compiled for its instruction set.
namespace scalar_lane {
using V = double;
using I = int64_t;
using U = uint64_t;
constexpr size_t kLanes = 1;
inline U bits(V v) { return bits_of(v); }
inline V dbl(U u) { return double_of(u); }
inline I mask(bool b) { return -static_cast<I>(b); }
inline void store_marks(I m, uint8_t* marks) { *marks = static_cast<uint8_t>(m); }
inline V lookup16(const double* table, U i) { return table[i]; }
inline V lookup64(const double* table, U i) { return table[i]; }
}  // namespace scalar_lane

namespace lanes_scalar {
using namespace scalar_lane;
constexpr bool kFused = false;
inline V mul_add(V a, V b, V c) { return a * b + c; }
inline V mul_sub_from(V a, V b, V c) { return c - a * b; }
#include "ops/fastmath_f64_lanes.inc"
}  // namespace lanes_scalar

// The fused sequence of the AVX-512 lanes, one element at a time, so that tools/verify_math.cpp
// measures its error too. The library itself never runs it.
namespace lanes_scalar_fused {
using namespace scalar_lane;
constexpr bool kFused = true;
inline V mul_add(V a, V b, V c) { return std::fma(a, b, c); }
inline V mul_sub_from(V a, V b, V c) { return std::fma(-a, b, c); }
#include "ops/fastmath_f64_lanes.inc"
}  // namespace lanes_scalar_fused

}  // namespace vorta::fastmath::f64
