#include "core/strided.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/cpus.h"
#include "core/dispatch.h"
#include "core/simd_dispatch.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VORTA_TRANSPOSE_X86 1
#else
#define VORTA_TRANSPOSE_X86 0
#endif

namespace vorta {

size_t StridedWalk::units() const {
    if (!tiled) return numel;
    const size_t nd = shape.size();
    return numel / (shape[nd - 2] * shape[nd - 1]) * ((shape[nd - 2] + band - 1) / band);
}

size_t StridedWalk::unit_elements() const { return tiled ? band * shape.back() : 1; }

namespace {

// The dimension a tensor moves through memory fastest along (smallest stride), or none.
size_t fastest_dim(const StridedWalk& w, size_t k) {
    size_t best = w.shape.size();
    for (size_t d = 0; d < w.shape.size(); ++d) {
        if (best == w.shape.size() || w.stride[d][k] < w.stride[best][k]) best = d;
    }
    return best;
}

// Whether a tensor of this shape with this stride is laid out row-major without gaps (size-1
// dimensions may have any stride).
bool packed_row_major(const Shape& shape, const Shape& stride) {
    size_t expected = 1;
    for (size_t d = shape.size(); d-- > 0;) {
        if (shape[d] == 1) continue;
        if (stride[d] != expected) return false;
        expected *= shape[d];
    }
    return true;
}

}  // namespace

StridedWalk plan_walk(const Shape& shape, const std::vector<const Shape*>& strides) {
    StridedWalk w;
    w.tensors = strides.size();
    checked_numel(shape, w.numel);
    if (w.numel == 0) return w;
    // The commonest walk: every tensor packed, which the general plan merges into one run of
    // all the elements; small calls skip its sorting and merging.
    if (w.numel > 1 && std::all_of(strides.begin(), strides.end(), [&](const Shape* st) {
            return packed_row_major(shape, *st);
        })) {
        Positions unit{};
        for (size_t k = 0; k < w.tensors; ++k) unit[k] = 1;
        w.shape.assign(1, w.numel);
        w.stride.assign(1, unit);
        return w;
    }
    for (size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1) continue;
        Positions s{};
        for (size_t k = 0; k < w.tensors; ++k) s[k] = (*strides[k])[d];
        w.shape.push_back(shape[d]);
        w.stride.push_back(s);
    }
    // The walk follows the memory order most tensors share (the first tensor's on a tie), so
    // that as many as possible stream; it orders the dimensions by that tensor's strides,
    // largest first, stably.
    size_t lead = 0;
    size_t lead_votes = 0;
    for (size_t k = 0; k < w.tensors; ++k) {
        const size_t fast = fastest_dim(w, k);
        size_t votes = 0;
        for (size_t j = 0; j < w.tensors; ++j) votes += fastest_dim(w, j) == fast;
        if (votes > lead_votes) {
            lead = k;
            lead_votes = votes;
        }
    }
    for (size_t i = 1; i < w.shape.size(); ++i) {
        for (size_t j = i; j > 0 && w.stride[j - 1][lead] < w.stride[j][lead]; --j) {
            std::swap(w.shape[j - 1], w.shape[j]);
            std::swap(w.stride[j - 1], w.stride[j]);
        }
    }
    // Merge a dimension into the next when every tensor steps over it as one run.
    size_t kept = 0;
    for (size_t d = 1; d < w.shape.size(); ++d) {
        bool merge = true;
        for (size_t k = 0; k < w.tensors; ++k) {
            merge = merge && w.stride[kept][k] == w.stride[d][k] * w.shape[d];
        }
        if (merge) {
            w.shape[kept] *= w.shape[d];
            w.stride[kept] = w.stride[d];
        } else {
            ++kept;
            w.shape[kept] = w.shape[d];
            w.stride[kept] = w.stride[d];
        }
    }
    if (!w.shape.empty()) {
        w.shape.resize(kept + 1);
        w.stride.resize(kept + 1);
    }
    // A tensor whose fastest dimension is not the walk's last one reads across rows: bring
    // that dimension next to the last and walk the two in tiles.
    const size_t nd = w.shape.size();
    if (nd < 2) return w;
    for (size_t k = 0; k < w.tensors; ++k) {
        const size_t q = fastest_dim(w, k);
        if (q == nd - 1 || w.stride[q][k] >= w.stride[nd - 1][k]) continue;
        const size_t q_size = w.shape[q];
        const Positions q_stride = w.stride[q];
        w.shape.erase(w.shape.begin() + static_cast<std::ptrdiff_t>(q));
        w.stride.erase(w.stride.begin() + static_cast<std::ptrdiff_t>(q));
        w.shape.insert(w.shape.end() - 1, q_size);
        w.stride.insert(w.stride.end() - 1, q_stride);
        w.tiled = true;
        break;
    }
    return w;
}

namespace strided_detail {

#if VORTA_TRANSPOSE_X86
namespace {

#define VORTA_AVX512 __attribute__((target("avx512f")))

// The zero-masked forms with every lane on: GCC 12 warns about the plain forms' undefined
// pass-through operand.
constexpr __mmask16 kAll16 = 0xffff;
constexpr __mmask8 kAll8 = 0xff;

// Lane i of the result holds the 16 bytes at in + i * step: the 128-bit moves of a transpose
// ride on loads, which leaves only the moves inside each 128-bit lane to the shuffle unit.
VORTA_AVX512 inline __m512i load_lanes(const char* in, size_t step) {
    const auto lane = [&](size_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * step));
    };
    __m512i v = _mm512_castsi128_si512(lane(0));
    v = _mm512_inserti32x4(v, lane(1), 1);
    v = _mm512_inserti32x4(v, lane(2), 2);
    return _mm512_inserti32x4(v, lane(3), 3);
}

// 16 x 16 elements of 4 bytes; strides in bytes. Lane i of r[m] holds columns 4j .. 4j + 3 of
// row 4i + m, so a 4 x 4 transpose inside every lane gives rows 4j .. 4j + 3 of the result.
VORTA_AVX512 void transpose16x16_4(const char* in, size_t is, char* out, size_t os) {
    for (int j = 0; j < 4; ++j) {
        __m512i r[4];
        for (int m = 0; m < 4; ++m) r[m] = load_lanes(in + m * is + 16 * j, 4 * is);
        const __m512i t0 = _mm512_maskz_unpacklo_epi32(kAll16, r[0], r[1]);
        const __m512i t1 = _mm512_maskz_unpackhi_epi32(kAll16, r[0], r[1]);
        const __m512i t2 = _mm512_maskz_unpacklo_epi32(kAll16, r[2], r[3]);
        const __m512i t3 = _mm512_maskz_unpackhi_epi32(kAll16, r[2], r[3]);
        char* const o = out + 4 * j * os;
        _mm512_storeu_si512(o, _mm512_maskz_unpacklo_epi64(kAll8, t0, t2));
        _mm512_storeu_si512(o + os, _mm512_maskz_unpackhi_epi64(kAll8, t0, t2));
        _mm512_storeu_si512(o + 2 * os, _mm512_maskz_unpacklo_epi64(kAll8, t1, t3));
        _mm512_storeu_si512(o + 3 * os, _mm512_maskz_unpackhi_epi64(kAll8, t1, t3));
    }
}

// 8 x 8 elements of 8 bytes; strides in bytes. Lane i of r0 and r1 holds columns 2j, 2j + 1
// of rows 2i and 2i + 1, so a 2 x 2 transpose inside every lane gives rows 2j and 2j + 1.
VORTA_AVX512 void transpose8x8_8(const char* in, size_t is, char* out, size_t os) {
    for (int j = 0; j < 4; ++j) {
        const __m512i r0 = load_lanes(in + 16 * j, 2 * is);
        const __m512i r1 = load_lanes(in + is + 16 * j, 2 * is);
        char* const o = out + 2 * j * os;
        _mm512_storeu_si512(o, _mm512_maskz_unpacklo_epi64(kAll8, r0, r1));
        _mm512_storeu_si512(o + os, _mm512_maskz_unpackhi_epi64(kAll8, r0, r1));
    }
}

#undef VORTA_AVX512

#define VORTA_AVX2 __attribute__((target("avx2")))

// The 4 x 4 transpose of 4-byte elements inside each 128-bit lane of v[0..3], stored as four
// rows os bytes apart.
VORTA_AVX2 inline void store_lane_transposes(const __m256* v, char* out, size_t os) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    _mm256_storeu_ps(reinterpret_cast<float*>(out), _mm256_shuffle_ps(t0, t2, 0x44));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + os), _mm256_shuffle_ps(t0, t2, 0xee));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + 2 * os), _mm256_shuffle_ps(t1, t3, 0x44));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + 3 * os), _mm256_shuffle_ps(t1, t3, 0xee));
}

// 8 x 8 elements of 4 bytes; strides in bytes. Columns 4j .. 4j + 3 of row i + 4 sit in the
// upper half of r[i], so the 4 x 4 transposes inside both halves give rows 4j .. 4j + 3.
VORTA_AVX2 void transpose8x8_4(const char* in, size_t is, char* out, size_t os) {
    for (int j = 0; j < 2; ++j) {
        __m256 r[4];
        for (int i = 0; i < 4; ++i) {
            const char* p = in + i * is + 16 * j;
            const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float*>(p));
            const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float*>(p + 4 * is));
            r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
        }
        store_lane_transposes(r, out + 4 * j * os, os);
    }
}

// 4 x 4 elements of 8 bytes; strides in bytes. Row i + 2 sits in the upper half of r[i], so
// the 2 x 2 transposes inside both halves give rows j and j + 2 of the result.
VORTA_AVX2 void transpose4x4_8(const char* in, size_t is, char* out, size_t os) {
    for (int j = 0; j < 2; ++j) {
        __m256d r[2];
        for (int i = 0; i < 2; ++i) {
            const char* p = in + i * is + 16 * j;
            const __m128d lo = _mm_loadu_pd(reinterpret_cast<const double*>(p));
            const __m128d hi = _mm_loadu_pd(reinterpret_cast<const double*>(p + 2 * is));
            r[i] = _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
        }
        char* const o = out + 2 * j * os;
        _mm256_storeu_pd(reinterpret_cast<double*>(o), _mm256_unpacklo_pd(r[0], r[1]));
        _mm256_storeu_pd(reinterpret_cast<double*>(o + os), _mm256_unpackhi_pd(r[0], r[1]));
    }
}

#undef VORTA_AVX2

}  // namespace
#endif

size_t transpose_whole_blocks(const void* in, size_t in_stride, void* out, size_t out_stride,
                              size_t rows, size_t cols, size_t size, size_t& done_cols) {
    done_cols = 0;
#if VORTA_TRANSPOSE_X86
    using Kernel = void (*)(const char*, size_t, char*, size_t);
    Kernel kernel = nullptr;
    size_t side = 0;
    switch (dispatch_level()) {
        case SimdLevel::kAvx512:
            side = 64 / size;
            kernel = size == 4 ? transpose16x16_4 : transpose8x8_8;
            break;
        case SimdLevel::kAvx2:
            side = 32 / size;
            kernel = size == 4 ? transpose8x8_4 : transpose4x4_8;
            break;
        case SimdLevel::kBaseline:
            return 0;
    }
    if (rows < side || cols < side) return 0;
    const size_t is = in_stride * size;
    const size_t os = out_stride * size;
    const size_t whole_rows = rows / side * side;
    done_cols = cols / side * side;
    const char* src = static_cast<const char*>(in);
    char* dst = static_cast<char*>(out);
    for (size_t i = 0; i < whole_rows; i += side) {
        for (size_t j = 0; j < done_cols; j += side) {
            kernel(src + i * is + j * size, is, dst + j * os + i * size, os);
        }
    }
    return whole_rows;
#else
    (void)in, (void)in_stride, (void)out, (void)out_stride, (void)rows, (void)cols, (void)size;
    return 0;
#endif
}

}  // namespace strided_detail

size_t strided_extent(const Shape& shape, const Shape& stride) {
    size_t last = 0;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 0) return 0;
        last += (shape[d] - 1) * stride[d];
    }
    return last + 1;
}

Shape packed_strides(const Shape& shape) {
    Shape stride(shape.size(), 1);
    for (size_t i = shape.size(); i-- > 1;) stride[i - 1] = stride[i] * shape[i];
    return stride;
}

// Leading whole vectors of a packed conversion the compiler cannot vectorise for the build's
// instruction set; builds without such loops leave every element to the plain loop.
#if VORTA_SIMD_BUILDS
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
template <class D, class S> inline D convert_element(S v);
#include "core/convert_avx2.inc"
}  // namespace avx2
#pragma GCC pop_options
namespace avx512 {
template <class D, class S> size_t convert_vectors(D*, const S*, size_t) { return 0; }
}  // namespace avx512
#endif
namespace baseline {
template <class D, class S> size_t convert_vectors(D*, const S*, size_t) { return 0; }
}  // namespace baseline

#define VORTA_SIMD_LOOPS "core/convert_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(convert_packed)

namespace {

template <class D, class S>
void copy_run(D* __restrict dst, size_t ds, const S* __restrict src, size_t ss, size_t n) {
    if constexpr (std::is_same_v<D, S>) {
        if (ds == 1 && ss == 1) {
            std::memcpy(dst, src, n * sizeof(D));
            return;
        }
        if (ds == 1 && ss == 2) {
            // Every other element, as x[:, ::2] reads: a constant step the compiler vectorises.
            for (size_t i = 0; i < n; ++i) dst[i] = src[2 * i];
            return;
        }
        for (size_t i = 0; i < n; ++i) dst[i * ds] = src[i * ss];
    } else {
        // Unit strides on both sides are the loop of every packed conversion (astype, cat of
        // mixed types): vector loops for the processor's instruction set.
        if (ds == 1 && ss == 1) {
            convert_packed<D, S>(dst, src, n);
            return;
        }
        // Strided runs move through small packed blocks, so the conversion stays the vector loop.
        constexpr size_t kBlock = 256;
        S in_block[kBlock];
        D out_block[kBlock];
        for (size_t i0 = 0; i0 < n; i0 += kBlock) {
            const size_t m = std::min(kBlock, n - i0);
            const S* from = src + i0 * ss;
            if (ss != 1) {
                for (size_t k = 0; k < m; ++k) in_block[k] = from[k * ss];
                from = in_block;
            }
            D* to = ds == 1 ? dst + i0 : out_block;
            convert_packed<D, S>(to, from, m);
            if (ds != 1) {
                for (size_t k = 0; k < m; ++k) dst[(i0 + k) * ds] = out_block[k];
            }
        }
    }
}

// A same-type copy between two layouts whose rows cross moves whole tiles with the block
// transpose. The walk keeps the destination forward, so the source is the one that crosses.
template <class T> bool transpose_tiles(const StridedWalk& w, T* out, const T* in) {
    if (!w.tiled) return false;
    const Positions inner = w.inner_stride();
    const Positions& rows_at = w.stride[w.shape.size() - 2];
    if (inner[0] != 1 || rows_at[1] != 1) return false;
    parallel_tiles(w, kCheapGrain, [&](const Positions& c, size_t rows, size_t cols) {
        prefetch_tile(in + c[1], rows_at[1], inner[1], rows);
        prefetch_tile(out + c[0], rows_at[0], inner[0], rows);
        transpose_block(in + c[1], inner[1], out + c[0], rows_at[0], cols, rows);
    });
    return true;
}

// A conversion between two layouts whose rows cross. The tiles of a band arrive left to right;
// a few of them are brought side by side into rows of the source type (the block transpose),
// then converted as rows several tiles long, so the result is written in long runs and the
// conversion is the packed vector loop.
template <class D, class S> bool convert_tiles(const StridedWalk& w, D* out, const S* in) {
    if (!w.tiled) return false;
    const Positions inner = w.inner_stride();
    const Positions& rows_at = w.stride[w.shape.size() - 2];
    if (inner[0] != 1) return false;
    constexpr size_t kWidth = kTile * (32768 / (kTile * kTile * sizeof(S)));
    const size_t unit_grain = std::max<size_t>(1, kCheapGrain / w.unit_elements());
    parallel_for(
        w.units(), unit_grain,
        [&](size_t begin, size_t end) {
            S seg[kTile * kWidth];
            D* seg_out = nullptr;
            size_t seg_rows = 0;
            size_t filled = 0;
            const auto flush = [&] {
                for (size_t r = 0; r < seg_rows; ++r) {
                    convert_packed<D, S>(seg_out + r * rows_at[0], seg + r * kWidth, filled);
                }
                filled = 0;
            };
            walk_tiles(w, begin, end, [&](const Positions& c, size_t rows, size_t cols) {
                if (filled != 0 && (out + c[0] != seg_out + filled || filled + cols > kWidth)) {
                    flush();
                }
                if (filled == 0) {
                    seg_out = out + c[0];
                    seg_rows = rows;
                }
                prefetch_tile(in + c[1], rows_at[1], inner[1], rows);
                const S* from = in + c[1];
                S* to = seg + filled;
                if (rows_at[1] == 1) {
                    transpose_block(from, inner[1], to, kWidth, cols, rows);
                } else {
                    for (size_t r = 0; r < rows; ++r) {
                        for (size_t k = 0; k < cols; ++k) {
                            to[r * kWidth + k] = from[r * rows_at[1] + k * inner[1]];
                        }
                    }
                }
                filled += cols;
            });
            if (filled != 0) flush();
        },
        1);
    return true;
}

}  // namespace

void copy_strided(void* dst, DType dst_dtype, const Shape& dst_stride, const void* src,
                  DType src_dtype, const Shape& src_stride, const Shape& shape) {
    const StridedWalk w = plan_walk(shape, {&dst_stride, &src_stride});
    dispatch_dtype(dst_dtype, [&](auto dst_tag) {
        using D = typename decltype(dst_tag)::type;
        dispatch_dtype(src_dtype, [&](auto src_tag) {
            using S = typename decltype(src_tag)::type;
            D* out = static_cast<D*>(dst);
            const S* in = static_cast<const S*>(src);
            if constexpr (std::is_same_v<D, S>) {
                if (transpose_tiles(w, out, in)) return;
            } else {
                if (convert_tiles(w, out, in)) return;
            }
            parallel_walk(w, kCheapGrain, [&](const Positions& pos, size_t n, const Positions& st) {
                copy_run<D, S>(out + pos[0], st[0], in + pos[1], st[1], n);
            });
        });
    });
}

void convert_packed_run(void* dst, DType dst_dtype, const void* src, DType src_dtype, size_t n) {
    dispatch_dtype(dst_dtype, [&](auto dst_tag) {
        using D = typename decltype(dst_tag)::type;
        dispatch_dtype(src_dtype, [&](auto src_tag) {
            using S = typename decltype(src_tag)::type;
            copy_run<D, S>(static_cast<D*>(dst), 1, static_cast<const S*>(src), 1, n);
        });
    });
}

void strided_copy(const Tensor& src, void* dst) {
    copy_strided(dst, src.dtype(), packed_strides(src.shape()), src.data(), src.dtype(),
                 src.stride(), src.shape());
}

void fill_strided(void* dst, DType dtype, const Shape& shape, const Shape& stride, double value) {
    const StridedWalk w = plan_walk(shape, {&stride});
    dispatch_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T v = from_double<T>(value);
        T* out = static_cast<T*>(dst);
        parallel_walk(w, kCheapGrain, [&](const Positions& pos, size_t n, const Positions& st) {
            T* p = out + pos[0];
            if (st[0] == 1) {
                std::fill(p, p + n, v);
            } else {
                for (size_t i = 0; i < n; ++i) p[i * st[0]] = v;
            }
        });
    });
}

void scatter_strided(const void* src, DType src_dtype, void* dst, DType dst_dtype,
                     const Shape& shape, const Shape& stride) {
    copy_strided(dst, dst_dtype, stride, src, src_dtype, packed_strides(shape), shape);
}

}  // namespace vorta
