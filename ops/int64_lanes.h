#pragma once
// int64 arithmetic is defined through double, and AVX2 has no conversions between int64 and
// double lanes. Where a lane's double arithmetic is exact, the integer arithmetic gives its
// value; these loops take four lanes at a time that way and fall back to the double form for
// the four lanes of any vector where one does not pass.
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

/// out[i] = slow(in[i]); where every lane of a vector lies in [-2^52, 2^52), lanes(v) instead.
template <class Lanes, class Slow>
VORTA_INT64_AVX2 void unary_rows(const int64_t* in, int64_t* out, size_t n, Lanes lanes, Slow slow) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (__builtin_expect(within52(v, v), 1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), lanes(v));
            continue;
        }
        for (size_t k = i; k < i + 4; ++k) out[k] = slow(in[k]);
    }
    for (; i < n; ++i) out[i] = slow(in[i]);
}
#endif

}  // namespace vorta::int64_lanes
