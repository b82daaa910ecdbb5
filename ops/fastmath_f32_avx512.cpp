// The float32 exp and log passes for AVX-512: eight double lanes per half of sixteen floats,
// the tables held in registers and read by permutes, 2^floor(u) applied by scalef, and the marks
// taken straight from the comparison masks. The steps are those of fastmath_f32_lanes.inc, but
// the polynomials and the sums of products fuse each multiply with its add: one rounding where
// the portable lanes make two, so the error bound E holds here too. The value y may then differ
// from the portable lanes' in its last bits, and so may the set of elements left to the
// library; every float the pass keeps is still the library's (the verifier checks each kernel
// on all 2^32 inputs).
#include "ops/fastmath_f32.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#include "ops/fastmath_f32_kernel.h"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")

namespace vorta::fastmath::f32 {

namespace {

// A vector type for the shifts, and the masked forms of some intrinsics: GCC 12's plain forms
// start from an undefined register, which -Wmaybe-uninitialized reports.
typedef uint64_t U8 __attribute__((vector_size(64)));

struct Table16 {
    __m512d lo;
    __m512d hi;
    explicit Table16(const double* t) : lo(_mm512_load_pd(t)), hi(_mm512_load_pd(t + 8)) {}
    // Only the low four bits of each index lane count.
    __m512d operator()(__m512i i) const { return _mm512_permutex2var_pd(lo, i, hi); }
};

inline __m512d poly4(__m512d r, const double* c) {
    __m512d p = _mm512_set1_pd(c[4]);
    for (int j = 3; j >= 0; --j) p = _mm512_fmadd_pd(r, p, _mm512_set1_pd(c[j]));
    return p;
}

// Lanes of keep whose result lies more than margin ulps from a float midpoint.
inline __mmask8 far_from_midpoint(__mmask8 keep, __m512d y, uint64_t margin) {
    const __m512i s = _mm512_add_epi64(_mm512_castpd_si512(y), _mm512_set1_epi64(static_cast<int64_t>(midpoint_bias(margin))));
    return _mm512_mask_test_epi64_mask(keep, s, _mm512_set1_epi64(static_cast<int64_t>(midpoint_field(margin))));
}

// vreducepd's control: keep four fraction bits (u - floor(16 u) / 16), rounding down, with the
// precision exception suppressed.
constexpr int kReduceFloor16 = (4 << 4) | 0x08 | 0x01;

struct Exp {
    Table16 frac{tables::kExp2Frac};
    // The inputs the kernel decides, sixteen floats at a time.
    static __mmask16 admissible(__m512 x) {
        return _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(x, _mm512_set1_ps(kExpLow), _CMP_GE_OQ), x,
                                       _mm512_set1_ps(kExpHigh), _CMP_LE_OQ);
    }
    __m512d operator()(__m512d x, __mmask8 in_range, __mmask8& keep) const {
        const __m512d u = _mm512_mul_pd(x, _mm512_set1_pd(kInvLn2));
        const __m512d t = _mm512_mask_add_round_pd(u, 0xFF, u, _mm512_set1_pd(kShift),
                                                   _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512d f = _mm512_mask_reduce_pd(u, 0xFF, u, kReduceFloor16);
        const __m512d q = _mm512_mul_pd(frac(_mm512_castpd_si512(t)), poly4(f, tables::kExpPoly));
        // q 2^floor(u), exactly
        const __m512d y = _mm512_mask_scalef_pd(q, 0xFF, q, u);
        keep = far_from_midpoint(in_range, y, kExpMargin);
        return y;
    }
};

struct Log {
    Table16 inv{tables::kLogInv};
    Table16 neg_log_inv{tables::kLogNegLogInv};
    // Positive and finite, sixteen floats at a time: every such float is a normal double.
    static __mmask16 admissible(__m512 x) {
        return _mm512_cmplt_epu32_mask(_mm512_sub_epi32(_mm512_castps_si512(x), _mm512_set1_epi32(1)),
                                       _mm512_set1_epi32(0x7F7FFFFF));
    }
    __m512d operator()(__m512d x, __mmask8 positive_finite, __mmask8& keep) const {
        // z = 2^-e x, halved where that is 1.5 or more; e = floor(log2 x).
        const __m512d z = _mm512_mask_getmant_pd(x, 0xFF, x, _MM_MANT_NORM_p75_1p5, _MM_MANT_SIGN_nan);
        const __m512d e = _mm512_mask_getexp_pd(x, 0xFF, x);
        const __m512i i = (__m512i)((U8)_mm512_castpd_si512(z) >> 48);
        // z c - 1 is exact, fused or not.
        const __m512d r = _mm512_fmsub_pd(z, inv(i), _mm512_set1_pd(1.0));
        const __m512d r2 = _mm512_mul_pd(r, r);
        // q by pairs of terms, which shortens the chain the getmant and getexp latencies start.
        const double* c = tables::kLog1pPoly;
        const __m512d q01 = _mm512_fmadd_pd(r, _mm512_set1_pd(c[1]), _mm512_set1_pd(c[0]));
        const __m512d q23 = _mm512_fmadd_pd(r, _mm512_set1_pd(c[3]), _mm512_set1_pd(c[2]));
        const __m512d q45 = _mm512_fmadd_pd(r, _mm512_set1_pd(c[5]), _mm512_set1_pd(c[4]));
        const __m512d q = _mm512_fmadd_pd(r2, _mm512_fmadd_pd(r2, q45, q23), q01);
        const __m512d p = _mm512_fmadd_pd(r2, q, r);
        const __m512d y = _mm512_add_pd(_mm512_fmadd_pd(e, _mm512_set1_pd(kLn2), neg_log_inv(i)), p);
        keep = far_from_midpoint(positive_finite, y, kLogMargin);
        return y;
    }
};

template <class Lanes>
inline void group(const Lanes& f, const float* in, float* out, uint8_t* kept, __mmask8 admissible) {
    __mmask8 keep;
    const __m512d y = f(_mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(in)), admissible, keep);
    _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(0xFF, y));
    _store_mask8(reinterpret_cast<__mmask8*>(kept), keep);
}

template <class Lanes>
void pass(const float* __restrict in, float* __restrict out, uint8_t* __restrict kept, size_t groups) {
    const Lanes f;
    size_t g = 0;
    // Two groups per step, the inputs checked sixteen at a time.
    for (; g + 2 <= groups; g += 2) {
        const __mmask16 ok = Lanes::admissible(_mm512_loadu_ps(in + g * kGroup));
        group(f, in + g * kGroup, out + g * kGroup, kept + g, static_cast<__mmask8>(ok));
        group(f, in + (g + 1) * kGroup, out + (g + 1) * kGroup, kept + g + 1,
              static_cast<__mmask8>(_kshiftri_mask16(ok, 8)));
    }
    if (g < groups) {
        const __mmask16 ok = Lanes::admissible(_mm512_maskz_loadu_ps(0xFF, in + g * kGroup));
        group(f, in + g * kGroup, out + g * kGroup, kept + g, static_cast<__mmask8>(ok));
    }
}

}  // namespace

Passes avx512_passes() { return {pass<Exp>, pass<Log>}; }

}  // namespace vorta::fastmath::f32

#pragma GCC pop_options
#endif
