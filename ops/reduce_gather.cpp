#include "ops/reduce_gather.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorta {

namespace {

// Both transposes load 128-bit quarters of source rows straight into the vector lanes where
// they belong, so that only a transpose inside each lane is left: half the shuffles of a
// butterfly over whole vectors, and shuffles are what bounds a transpose.

// The in-lane interleaves (unpack low and high) as shuffle masks; the intrinsics would read
// an undefined vector that GCC warns about.
using WordMask __attribute__((vector_size(64))) = int32_t;
using PairMask __attribute__((vector_size(64))) = int64_t;
constexpr WordMask kLowWords = {0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29};
constexpr WordMask kHighWords = {2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31};
constexpr PairMask kLowPairs = {0, 8, 2, 10, 4, 12, 6, 14};
constexpr PairMask kHighPairs = {1, 9, 3, 11, 5, 13, 7, 15};

// 16 source rows of 4-byte elements. Vector m of quarter q holds, in lane l, quarter q of
// source row 4l + m; transposing the 4 x 4 blocks inside the lanes then leaves destination
// row 4q + k in vector k.
__attribute__((target("avx512f"))) void transpose_16(const float* src, size_t src_stride,
                                                     float* dst, size_t dst_stride,
                                                     size_t quarters) {
    for (size_t q = 0; q < quarters; ++q) {
        __m512 a[4];
        for (size_t m = 0; m < 4; ++m) {
            const float* row = src + m * src_stride + 4 * q;
            __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(row));
            v = _mm512_insertf32x4(v, _mm_loadu_ps(row + 4 * src_stride), 1);
            v = _mm512_insertf32x4(v, _mm_loadu_ps(row + 8 * src_stride), 2);
            a[m] = _mm512_insertf32x4(v, _mm_loadu_ps(row + 12 * src_stride), 3);
        }
        const __m512d t0 = _mm512_castps_pd(__builtin_shuffle(a[0], a[1], kLowWords));
        const __m512d t1 = _mm512_castps_pd(__builtin_shuffle(a[0], a[1], kHighWords));
        const __m512d t2 = _mm512_castps_pd(__builtin_shuffle(a[2], a[3], kLowWords));
        const __m512d t3 = _mm512_castps_pd(__builtin_shuffle(a[2], a[3], kHighWords));
        float* out = dst + 4 * q * dst_stride;
        _mm512_storeu_ps(out, _mm512_castpd_ps(__builtin_shuffle(t0, t2, kLowPairs)));
        _mm512_storeu_ps(out + dst_stride, _mm512_castpd_ps(__builtin_shuffle(t0, t2, kHighPairs)));
        _mm512_storeu_ps(out + 2 * dst_stride, _mm512_castpd_ps(__builtin_shuffle(t1, t3, kLowPairs)));
        _mm512_storeu_ps(out + 3 * dst_stride, _mm512_castpd_ps(__builtin_shuffle(t1, t3, kHighPairs)));
    }
}

// 8 source rows of 8-byte elements: vector m of quarter q holds, in lane l, quarter q of
// source row 2l + m, and one 2 x 2 transpose per lane finishes it.
__attribute__((target("avx512f"))) void transpose_8(const double* src, size_t src_stride,
                                                    double* dst, size_t dst_stride,
                                                    size_t quarters) {
    for (size_t q = 0; q < quarters; ++q) {
        __m512d a[2];
        for (size_t m = 0; m < 2; ++m) {
            const double* row = src + m * src_stride + 2 * q;
            // Quarters move as four floats: only the bits matter, and this needs no AVX512DQ.
            const auto quarter = [&](size_t l) {
                return _mm_castpd_ps(_mm_loadu_pd(row + 2 * l * src_stride));
            };
            __m512 v = _mm512_castps128_ps512(quarter(0));
            v = _mm512_insertf32x4(v, quarter(1), 1);
            v = _mm512_insertf32x4(v, quarter(2), 2);
            a[m] = _mm512_castps_pd(_mm512_insertf32x4(v, quarter(3), 3));
        }
        double* out = dst + 2 * q * dst_stride;
        _mm512_storeu_pd(out, __builtin_shuffle(a[0], a[1], kLowPairs));
        _mm512_storeu_pd(out + dst_stride, __builtin_shuffle(a[0], a[1], kHighPairs));
    }
}

// Every source row's run, whole vector blocks first; the edges are copied element by element.
template <class U, class Block>
__attribute__((target("avx512f"))) void transpose_runs(const char* src, size_t src_stride,
                                                       char* dst, size_t dst_stride, size_t runs,
                                                       size_t len, Block block) {
    constexpr size_t width = 64 / sizeof(U);
    constexpr size_t step = 16 / sizeof(U);
    const auto at = [](size_t element) { return element * sizeof(U); };
    size_t i = 0;
    for (; i + width <= runs; i += width) {
        size_t k = 0;
        while (len - k >= step) {
            const size_t depth = std::min(width, (len - k) / step * step);
            // The intrinsics' loads and stores may alias any element type.
            block(reinterpret_cast<const U*>(src + at(i * src_stride + k)), src_stride,
                  reinterpret_cast<U*>(dst + at(k * dst_stride + i)), dst_stride, depth / step);
            k += depth;
        }
        for (; k < len; ++k) {
            for (size_t j = i; j < i + width; ++j) {
                std::memcpy(dst + at(k * dst_stride + j), src + at(j * src_stride + k), sizeof(U));
            }
        }
    }
    for (; i < runs; ++i) {
        for (size_t k = 0; k < len; ++k) {
            std::memcpy(dst + at(k * dst_stride + i), src + at(i * src_stride + k), sizeof(U));
        }
    }
}

}  // namespace

bool transpose_runs_available() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

void transpose_runs(const void* src, size_t src_stride, void* dst, size_t dst_stride,
                    size_t runs, size_t len, size_t bytes) {
    const char* s = static_cast<const char*>(src);
    char* d = static_cast<char*>(dst);
    if (bytes == 4) {
        transpose_runs<float>(s, src_stride, d, dst_stride, runs, len, transpose_16);
    } else {
        transpose_runs<double>(s, src_stride, d, dst_stride, runs, len, transpose_8);
    }
}

}  // namespace vorta
