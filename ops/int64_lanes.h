#pragma once
// int64 arithmetic is defined through double, and AVX2 has no conversions between int64 and
// double lanes. Where a lane's double arithmetic is exact, the integer arithmetic gives its
// value, and where its element and result are small, two additions convert each way; these
// loops take four lanes at a time so and fall back to the double form, element by element,
// for the four lanes of any vector where one does not pass.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/simd_dispatch.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VORTA_INT64_LANES 1
#else
#define VORTA_INT64_LANES 0
#endif

namespace vorta::int64_lanes {

/// Whether the exact lanes run here (any x86 processor with AVX2).
inline bool available() {
#if VORTA_INT64_LANES
    return dispatch_level() != SimdLevel::kBaseline;
#else
    return false;
#endif
}

#if VORTA_INT64_LANES
#define VORTA_INT64_AVX2 __attribute__((target("avx2")))

/// Whether every lane of a and of b lies in [-2^52, 2^52): adding 2^52 takes that range onto
/// [0, 2^53), and anything else, wrapped or not, has a higher bit set.
VORTA_INT64_AVX2 inline bool within52(__m256i a, __m256i b) {
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 52);
    const __m256i offset = _mm256_or_si256(_mm256_add_epi64(a, bias), _mm256_add_epi64(b, bias));
    return _mm256_testz_si256(offset, _mm256_set1_epi64x(~((int64_t{1} << 53) - 1)));
}

/// out[i] = slow(a[i], b[i]), or with one value b: where exact(va, vb, r) passes for a vector,
/// its lanes r instead. out may be a or b.
template <class B, class Exact, class Slow>
VORTA_INT64_AVX2 void binary_rows(const int64_t* a, B b, int64_t* out, size_t n, Exact exact,
                                  Slow slow) {
    constexpr bool tensor = std::is_pointer_v<B>;
    const auto other = [&](size_t i) {
        if constexpr (tensor) return b[i];
        else return b;
    };
    __m256i vb{};
    if constexpr (!tensor) vb = _mm256_set1_epi64x(b);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        if constexpr (tensor) vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        __m256i r;
        if (__builtin_expect(exact(va, vb, r), 1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
            continue;
        }
        for (size_t k = i; k < i + 4; ++k) out[k] = slow(a[k], other(k));
    }
    for (; i < n; ++i) out[i] = slow(a[i], other(i));
}

/// out[i] = slow(in[i]); where attempt(v, r) passes for a vector v of four elements, the lanes
/// it sets r to instead. out may be in.
template <class Attempt, class Slow>
VORTA_INT64_AVX2 void unary_rows(const int64_t* in, int64_t* out, size_t n, Attempt attempt,
                                 Slow slow) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i r;
        if (__builtin_expect(attempt(v, r), 1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
            continue;
        }
        for (size_t k = i; k < i + 4; ++k) out[k] = slow(in[k]);
    }
    for (; i < n; ++i) out[i] = slow(in[i]);
}

/// An attempt for unary_rows: the integer lanes(v) where every element lies in [-2^52, 2^52).
template <class Lanes> struct Exact {
    VORTA_INT64_AVX2 bool operator()(__m256i v, __m256i& r) const {
        if (!within52(v, v)) return false;
        r = Lanes{}(v);
        return true;
    }
};

/// Whether every lane of v lies in [-2^51, 2^51), where small_to_double converts.
VORTA_INT64_AVX2 inline bool within51(__m256i v) {
    const __m256i offset = _mm256_add_epi64(v, _mm256_set1_epi64x(int64_t{1} << 51));
    return _mm256_testz_si256(offset, _mm256_set1_epi64x(~((int64_t{1} << 52) - 1)));
}

/// The double of each lane in [-2^51, 2^51): added into the mantissa of 1.5 * 2^52, which
/// holds it exactly, then the 1.5 * 2^52 taken off again.
VORTA_INT64_AVX2 inline __m256d small_to_double(__m256i v) {
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256i biased = _mm256_add_epi64(v, _mm256_castpd_si256(magic));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), magic);
}

/// Whether every lane of d lies in (-2^51, 2^51), where small_to_int64 converts; NaN does not.
VORTA_INT64_AVX2 inline bool small_doubles(__m256d d) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
    return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p51), _CMP_LT_OQ)) == 0xF;
}

/// The element conversion (truncation toward zero) of lanes in (-2^51, 2^51): the whole part
/// plus 1.5 * 2^52 is exact, and its bits less those of 1.5 * 2^52 are the integer.
VORTA_INT64_AVX2 inline __m256i small_to_int64(__m256d d) {
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256d whole = _mm256_round_pd(d, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256i biased = _mm256_castpd_si256(_mm256_add_pd(whole, magic));
    return _mm256_sub_epi64(biased, _mm256_castpd_si256(magic));
}

/// An attempt for unary_rows where slow(x) is from_double(g(to_double(x))) for a double
/// function g that f computes lane for lane: where the four elements and results are small
/// enough to convert with the additions above, those results.
template <class F> struct ThroughDouble {
    F f;
    VORTA_INT64_AVX2 bool operator()(__m256i v, __m256i& r) const {
        if (!within51(v)) return false;
        const __m256d d = f(small_to_double(v));
        if (!small_doubles(d)) return false;
        r = small_to_int64(d);
        return true;
    }
};

/// Op's double form with the scalar x (Op::on_lanes), as f for ThroughDouble.
template <class Op> struct WithScalar {
    double x;
    VORTA_INT64_AVX2 __m256d operator()(__m256d d) const {
        Op::on_lanes(d, x);
        return d;
    }
};
#endif

}  // namespace vorta::int64_lanes
