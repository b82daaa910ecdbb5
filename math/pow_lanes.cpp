// The fast phase of pow on AVX2 (with FMA) and AVX-512 lanes. Only the lanes whose rounding
// the phase settles are kept, and those hold the correctly rounded power, so every instruction
// set gives the same bits whatever its fused steps round.
#include "math/pow_lanes.h"

#ifdef VORTA_POW_WIDE_LANES
#include <immintrin.h>

#include <cstring>

#include "math/pow_rows.h"

namespace vorta::math::pow_detail {

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// Two vectors a step, scheduled before register allocation so their chains interleave: with 16
// registers some values spill, but the phase still takes some 40% less time per element.
#pragma GCC optimize("schedule-insns")
namespace lanes_avx2 {
typedef double V __attribute__((vector_size(32)));
typedef int64_t I __attribute__((vector_size(32)));
typedef uint64_t U __attribute__((vector_size(32)));
constexpr size_t kLanes = kAvx2Lanes;
constexpr bool kFused = true;
constexpr bool kTwoVectors = true;
inline V fused(V a, V b, V c) {
    return (V)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
}
// Loads rather than gathers (see the AVX-512 lanes below): no slower where gathers are
// quick, several times faster where the microcode slows them down. Each lane's row comes in
// 16-byte halves, lanes 0 and 2 (1 and 3) side by side, and one unpack per pair of columns
// transposes them: a load per half-row and lane instead of one per table and lane.
inline void rows(const pow_tables::Row4* table, U i, V (&c)[4]) {
    const double* p0 = table[i[0]].c;
    const double* p1 = table[i[1]].c;
    const double* p2 = table[i[2]].c;
    const double* p3 = table[i[3]].c;
    const __m256d lo02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p0)),
                                              _mm_load_pd(p2), 1);
    const __m256d lo13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p1)),
                                              _mm_load_pd(p3), 1);
    const __m256d hi02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p0 + 2)),
                                              _mm_load_pd(p2 + 2), 1);
    const __m256d hi13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p1 + 2)),
                                              _mm_load_pd(p3 + 2), 1);
    c[0] = (V)_mm256_unpacklo_pd(lo02, lo13);
    c[1] = (V)_mm256_unpackhi_pd(lo02, lo13);
    c[2] = (V)_mm256_unpacklo_pd(hi02, hi13);
    c[3] = (V)_mm256_unpackhi_pd(hi02, hi13);
}
inline void rows(const pow_tables::Row2* table, U i, V (&c)[2]) {
    const __m256d r02 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(table[i[0]].c)), _mm_load_pd(table[i[2]].c), 1);
    const __m256d r13 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(table[i[1]].c)), _mm_load_pd(table[i[3]].c), 1);
    c[0] = (V)_mm256_unpacklo_pd(r02, r13);
    c[1] = (V)_mm256_unpackhi_pd(r02, r13);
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
// 32 registers leave room), independent steps are interleaved, those of the pass's two vectors
// too: some 15% less time per element, and two vectors another 5-10%.
#pragma GCC optimize("schedule-insns")
namespace lanes_avx512 {
typedef double V __attribute__((vector_size(64)));
typedef int64_t I __attribute__((vector_size(64)));
typedef uint64_t U __attribute__((vector_size(64)));
constexpr size_t kLanes = kAvx512Lanes;
constexpr bool kFused = true;
constexpr bool kTwoVectors = true;
inline V fused(V a, V b, V c) {
    return (V)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
}
// Eight loads rather than a gather: with the microcode that guards against gather data
// sampling (Skylake to Ice Lake), a gather of eight doubles takes some forty cycles, several
// times the loads, and pow looks up nine tables per lane.
// As on AVX2, rows in 16-byte halves: those of the even lanes side by side, then those of the
// odd lanes, and an unpack per pair of columns.
// Shuffles rather than the unmasked intrinsics, whose undefined sources GCC 12 warns about.
typedef double V4 __attribute__((vector_size(32)));
inline V halves(const double* p0, const double* p2, const double* p4, const double* p6) {
    const V4 a = (V4)_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p0)),
                                          _mm_load_pd(p2), 1);
    const V4 b = (V4)_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p4)),
                                          _mm_load_pd(p6), 1);
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <typename Row, size_t N>
inline void rows(const Row* table, U i, V (&c)[N]) {
    for (size_t k = 0; k < N; k += 2) {
        const V even = halves(table[i[0]].c + k, table[i[2]].c + k, table[i[4]].c + k,
                              table[i[6]].c + k);
        const V odd = halves(table[i[1]].c + k, table[i[3]].c + k, table[i[5]].c + k,
                             table[i[7]].c + k);
        c[k] = __builtin_shufflevector(even, odd, 0, 8, 2, 10, 4, 12, 6, 14);
        c[k + 1] = __builtin_shufflevector(even, odd, 1, 9, 3, 11, 5, 13, 7, 15);
    }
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
