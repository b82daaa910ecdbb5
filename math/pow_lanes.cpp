// The fast phase of pow on AVX2 (with FMA) and AVX-512 lanes. Only the lanes whose rounding
// the phase settles are kept, and those hold the correctly rounded power, so every instruction
// set gives the same bits whatever its fused steps round.
#include "math/pow_lanes.h"

#ifdef VORTA_POW_WIDE_LANES
#include <immintrin.h>

#include <cstring>

#include "math/pow_tables.h"

namespace vorta::math::pow_detail {

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace lanes_avx2 {
typedef double V __attribute__((vector_size(32)));
typedef int64_t I __attribute__((vector_size(32)));
typedef uint64_t U __attribute__((vector_size(32)));
constexpr size_t kLanes = kAvx2Lanes;
constexpr bool kFused = true;
inline V fused(V a, V b, V c) {
    return (V)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
}
// Loads rather than gathers (see the AVX-512 lanes below): no slower where gathers are
// quick, several times faster where the microcode slows them down.
inline V gather(const double* table, U i) {
    return V{table[i[0]], table[i[1]], table[i[2]], table[i[3]]};
}
inline V root(V v) {
    return (V)_mm256_sqrt_pd((__m256d)v);
}
#include "math/pow_lanes.inc"
}  // namespace lanes_avx2

void pow_pass_avx2(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                   bool one_y) {
    lanes_avx2::pow_pass_lanes(x, y, out, marks, n, one_y);
}

void half_pass_avx2(const double* x, double* out, size_t n) {
    lanes_avx2::half_pass_lanes(x, out, n);
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,fma")
// The phase is one long chain of dependent steps; scheduled before register allocation (the
// 32 registers leave room), independent steps are interleaved: some 15% less time per element.
// With AVX2's 16 registers the same scheduling gains nothing.
#pragma GCC optimize("schedule-insns")
namespace lanes_avx512 {
typedef double V __attribute__((vector_size(64)));
typedef int64_t I __attribute__((vector_size(64)));
typedef uint64_t U __attribute__((vector_size(64)));
constexpr size_t kLanes = kAvx512Lanes;
constexpr bool kFused = true;
inline V fused(V a, V b, V c) {
    return (V)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
}
// Eight loads rather than a gather: with the microcode that guards against gather data
// sampling (Skylake to Ice Lake), a gather of eight doubles takes some forty cycles, several
// times the loads, and pow looks up nine tables per lane.
inline V gather(const double* table, U i) {
    return V{table[i[0]], table[i[1]], table[i[2]], table[i[3]],
             table[i[4]], table[i[5]], table[i[6]], table[i[7]]};
}
// Masked, so no undefined source register enters (GCC 12 warns about the unmasked form's).
inline V root(V v) {
    return (V)_mm512_mask_sqrt_pd((__m512d)v, 0xFF, (__m512d)v);
}
#include "math/pow_lanes.inc"
}  // namespace lanes_avx512

void pow_pass_avx512(const double* x, const double* y, double* out, uint8_t* marks, size_t n,
                     bool one_y) {
    lanes_avx512::pow_pass_lanes(x, y, out, marks, n, one_y);
}

void half_pass_avx512(const double* x, double* out, size_t n) {
    lanes_avx512::half_pass_lanes(x, out, n);
}
#pragma GCC pop_options

}  // namespace vorta::math::pow_detail
#endif
