// float64 exp, log and pow(x, 2.0) that return exactly the library's value: the wide lanes
// of the kernels in fastmath_f64_kernel.h, chosen by the processor, and the library calls.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ops/fastmath.h"
#include "ops/fastmath_detail.h"
#include "ops/fastmath_f64_kernel.h"
#include "math/cr.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorta::fastmath {

namespace f64 {
#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes_avx2 {
typedef double V __attribute__((vector_size(32)));
typedef int64_t I __attribute__((vector_size(32)));
typedef uint64_t U __attribute__((vector_size(32)));
constexpr size_t kLanes = 4;
inline U bits(V v) { return (U)v; }
inline V dbl(U u) { return (V)u; }
inline I mask(I m) { return m; }
inline void store_marks(I m, uint8_t* marks) {
    const uint32_t bytes = static_cast<uint32_t>(_mm256_movemask_epi8((__m256i)m));
    std::memcpy(marks, &bytes, sizeof bytes);  // a nonzero byte per marked lane
}
inline V gather(const double* table, U i) {
    return (V)_mm256_i64gather_pd(table, (__m256i)i, 8);
}
inline V lookup16(const double* table, U i) { return gather(table, i); }
inline V lookup64(const double* table, U i) { return gather(table, i); }
constexpr bool kFused = false;
template <class B, class C> inline V mul_add(V a, B b, C c) { return a * b + c; }
template <class B, class C> inline V mul_sub_from(V a, B b, C c) { return c - a * b; }
#include "ops/fastmath_f64_lanes.inc"
}  // namespace lanes_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace lanes_avx512 {
typedef double V __attribute__((vector_size(64)));
typedef int64_t I __attribute__((vector_size(64)));
typedef uint64_t U __attribute__((vector_size(64)));
constexpr size_t kLanes = 8;
inline U bits(V v) { return (U)v; }
inline V dbl(U u) { return (V)u; }
inline I mask(I m) { return m; }
inline void store_marks(I m, uint8_t* marks) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(marks), _mm512_maskz_cvtepi64_epi8(0xFF, (__m512i)m));
}
// Tables held in registers, read by permutes: gathers are far slower.
inline __m512d lookup16_pd(const double* table, __m512i i) {
    return _mm512_permutex2var_pd(_mm512_load_pd(table), i, _mm512_load_pd(table + 8));
}
inline V lookup16(const double* table, U i) { return (V)lookup16_pd(table, (__m512i)i); }
inline V lookup64(const double* table, U i) {
    const __m512i j = (__m512i)i;
    const __mmask8 bit4 = _mm512_test_epi64_mask(j, _mm512_set1_epi64(16));
    const __mmask8 bit5 = _mm512_test_epi64_mask(j, _mm512_set1_epi64(32));
    const __m512d low = _mm512_mask_blend_pd(bit4, lookup16_pd(table, j), lookup16_pd(table + 16, j));
    const __m512d high = _mm512_mask_blend_pd(bit4, lookup16_pd(table + 32, j), lookup16_pd(table + 48, j));
    return (V)_mm512_mask_blend_pd(bit5, low, high);
}
// Fused: about a fifth fewer operations per element, each fused step rounding once.
constexpr bool kFused = true;
inline __m512d splat(V v) { return (__m512d)v; }
inline __m512d splat(double d) { return _mm512_set1_pd(d); }
template <class B, class C> inline V mul_add(V a, B b, C c) {
    return (V)_mm512_fmadd_pd((__m512d)a, splat(b), splat(c));
}
template <class B, class C> inline V mul_sub_from(V a, B b, C c) {
    return (V)_mm512_fnmadd_pd((__m512d)a, splat(b), splat(c));
}
#include "ops/fastmath_f64_lanes.inc"
}  // namespace lanes_avx512
#pragma GCC pop_options
#define VORTA_HAVE_WIDE_LANES 1
#endif
}  // namespace f64

namespace {

using namespace f64;

using Pass = void (*)(const double*, double*, uint8_t*, size_t);

struct Passes {
    Pass exp;
    Pass log;
    Pass square;
    size_t lanes;
};

Passes choose_passes() {
#ifdef VORTA_HAVE_WIDE_LANES
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return {lanes_avx512::pass_lanes<lanes_avx512::exp_lanes>,
                lanes_avx512::pass_lanes<lanes_avx512::log_lanes>,
                lanes_avx512::pass_lanes<lanes_avx512::square_lanes>, lanes_avx512::kLanes};
    if (__builtin_cpu_supports("avx2"))
        return {lanes_avx2::pass_lanes<lanes_avx2::exp_lanes>,
                lanes_avx2::pass_lanes<lanes_avx2::log_lanes>,
                lanes_avx2::pass_lanes<lanes_avx2::square_lanes>, lanes_avx2::kLanes};
#endif
    return {lanes_scalar::pass_lanes<lanes_scalar::exp_lanes>,
            lanes_scalar::pass_lanes<lanes_scalar::log_lanes>,
            lanes_scalar::pass_lanes<lanes_scalar::square_lanes>, 1};
}

const Passes& passes() {
    static const Passes chosen = choose_passes();
    return chosen;
}

// The widest pass over the whole lane groups, the scalar one over the rest, then the library
// call for every marked element. The marks are read eight at a time, so the cost of the redo
// follows the number of marks rather than the number of elements.
template <class Exact>
void run(Pass Passes::*wide, Pass scalar, const double* in, double* out, size_t n, Exact exact) {
    const Passes& p = passes();
    alignas(8) uint8_t marks[detail::kBlock + 8];
    for (size_t start = 0; start < n; start += detail::kBlock) {
        const size_t count = std::min(detail::kBlock, n - start);
        const size_t whole = count - count % p.lanes;
        (p.*wide)(in + start, out + start, marks, whole);
        scalar(in + start + whole, out + start + whole, marks + whole, count - whole);
        std::memset(marks + count, 0, 8);
        for (size_t w = 0; w < count; w += 8) {
            uint64_t word;
            std::memcpy(&word, marks + w, sizeof word);
            while (word != 0) {
                const size_t i = start + w + static_cast<size_t>(__builtin_ctzll(word)) / 8;
                out[i] = exact(in[i]);
                word &= ~(uint64_t{0xFF} << (__builtin_ctzll(word) & ~7));
            }
        }
    }
}

}  // namespace

void exp_float64(const double* in, double* out, size_t n) {
    math::cr_exp_array(in, out, n, detail::math_lanes());
}

void log_float64(const double* in, double* out, size_t n) {
    math::cr_log_array(in, out, n, detail::math_lanes());
}

void square_float64(const double* in, double* out, size_t n) {
    run(&Passes::square, lanes_scalar::pass_lanes<lanes_scalar::square_lanes>, in, out, n,
        [](double x) { return std::pow(x, opaque(2.0)); });
}

}  // namespace vorta::fastmath
