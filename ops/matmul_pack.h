#pragma once
// Copying operand blocks into the k-major panels the matrix-product micro-kernel reads, and
// fetching the next block's source ahead of its copy. Only matmul_kernel.cpp includes this: the
// functions are inlined into that file's per-instruction-set entries, so their vector code
// takes each entry's width. Every path copies values unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorta {
namespace matmul_detail {

// Where element (w, k) of an operand lies: w runs across a panel (rows of A, columns of B), k
// along the shared dimension.
template <class T> struct PanelSource {
    const T* data;
    size_t w_stride, k_stride;

    PanelSource advanced(size_t w) const { return {data + w * w_stride, w_stride, k_stride}; }
};

template <class T> struct SameWidthInt;
template <> struct SameWidthInt<float> { using type = int32_t; };
template <> struct SameWidthInt<double> { using type = int64_t; };

// Copies the 8 x 8 block at src (rows w, row stride ws, columns k contiguous) transposed to out:
// out[k * ostride + w] = src[w * ws + k]. Three rounds of two-vector shuffles, which move bits
// unchanged.
template <class T>
inline __attribute__((always_inline)) void transpose8(const T* src, size_t ws, T* out,
                                                      size_t ostride) {
    typedef T V __attribute__((vector_size(8 * sizeof(T))));
    typedef typename SameWidthInt<T>::type I __attribute__((vector_size(8 * sizeof(T))));
    V r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], src + i * ws, sizeof(V));
    // Pairs of rows interleaved, then pairs of pairs, then the two halves.
    const I even = {0, 8, 2, 10, 4, 12, 6, 14}, odd = {1, 9, 3, 11, 5, 13, 7, 15};
    const I lo2 = {0, 1, 8, 9, 4, 5, 12, 13}, hi2 = {2, 3, 10, 11, 6, 7, 14, 15};
    const I lo4 = {0, 1, 2, 3, 8, 9, 10, 11}, hi4 = {4, 5, 6, 7, 12, 13, 14, 15};
    V a[8], b[8];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        a[i] = __builtin_shuffle(r[i], r[i + 1], even);
        a[i + 1] = __builtin_shuffle(r[i], r[i + 1], odd);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 8; i += 4) {
        b[i] = __builtin_shuffle(a[i], a[i + 2], lo2);
        b[i + 1] = __builtin_shuffle(a[i + 1], a[i + 3], lo2);
        b[i + 2] = __builtin_shuffle(a[i], a[i + 2], hi2);
        b[i + 3] = __builtin_shuffle(a[i + 1], a[i + 3], hi2);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const V lo = __builtin_shuffle(b[i], b[i + 4], lo4);
        const V hi = __builtin_shuffle(b[i], b[i + 4], hi4);
        std::memcpy(out + i * ostride, &lo, sizeof(V));
        std::memcpy(out + (i + 4) * ostride, &hi, sizeof(V));
    }
}

// Copies elements [0, width) x [k0, k0 + kc) of src into panels of W along w: panel p holds kc
// rows of W values, zero past width. Full panels have a loop of constant length. A source
// contiguous along w is read a whole row of the block at a time, so the hardware sees long
// runs; one contiguous along k (a row-major A, a transposed B) moves 8 x 8 blocks through
// registers.
template <class T, size_t W>
inline __attribute__((always_inline)) void pack(const PanelSource<T>& src, size_t width,
                                                size_t k0, size_t kc, T* out) {
    const size_t ws = src.w_stride, ks = src.k_stride;
    const size_t full = width / W * W;
    if (ws == 1) {
        for (size_t k = 0; k < kc; ++k) {
            const T* s = src.data + (k0 + k) * ks;
            for (size_t p = 0; p < full; p += W) {
                std::memcpy(out + p * kc + k * W, s + p, W * sizeof(T));
            }
        }
    } else {
        for (size_t p = 0; p < full; p += W) {
            const T* s = src.data + k0 * ks + p * ws;
            T* panel = out + p * kc;
            size_t k = 0;
            if constexpr (W >= 8) {
                if (ks == 1) {
                    for (; k + 8 <= kc; k += 8) {
#pragma GCC unroll 4
                        for (size_t g = 0; g + 8 <= W; g += 8) {
                            transpose8(s + g * ws + k, ws, panel + k * W + g, W);
                        }
                        // A width that is not a multiple of 8 ends with a group overlapping
                        // the one before, writing the shared columns again with equal values.
                        if constexpr (W % 8 != 0) {
                            transpose8(s + (W - 8) * ws + k, ws, panel + k * W + W - 8, W);
                        }
                    }
                }
            }
            for (; k < kc; ++k) {
                for (size_t c = 0; c < W; ++c) panel[k * W + c] = s[c * ws + k * ks];
            }
        }
    }
    if (full == width) return;
    const T* s = src.data + k0 * ks + full * ws;
    T* panel = out + full * kc;
    const size_t w = width - full;
    for (size_t k = 0; k < kc; ++k) {
        for (size_t c = 0; c < W; ++c) panel[k * W + c] = c < w ? s[c * ws + k * ks] : T(0);
    }
}

// Cache lines of up to three operand blocks, fetched into L2 a few at a time while the current
// blocks compute, so that packing them next finds them there instead of in memory.
class Prefetcher {
public:
    // Adds elements [0, width) x [k0, k0 + kc) of src, when one of its strides is 1; a block
    // strided both ways is left to the hardware.
    template <class T>
    void add(const PanelSource<T>& src, size_t width, size_t k0, size_t kc) {
        if (n_ == 3 || width == 0 || kc == 0) return;
        Run& r = runs_[n_];
        const char* base = reinterpret_cast<const char*>(src.data + k0 * src.k_stride);
        if (src.k_stride == 1) {
            r = {base, width, src.w_stride * sizeof(T), kc * sizeof(T)};
        } else if (src.w_stride == 1) {
            r = {base, kc, src.k_stride * sizeof(T), width * sizeof(T)};
        } else {
            return;
        }
        ++n_;
    }

    // Lines still to fetch, for pacing.
    size_t lines() const {
        size_t total = 0;
        for (size_t i = run_; i < n_; ++i) total += runs_[i].count * (runs_[i].bytes / 64 + 2);
        return total;
    }

    // Fetches up to n more lines.
    inline __attribute__((always_inline)) void fetch(size_t n) {
        for (; n != 0 && run_ < n_; --n) {
            const Run& r = runs_[run_];
            const uintptr_t row = reinterpret_cast<uintptr_t>(r.base) + row_ * r.stride;
            const uintptr_t line = (row & ~uintptr_t{63}) + offset_;
            __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
            offset_ += 64;
            if (line + 64 >= row + r.bytes) {
                offset_ = 0;
                if (++row_ == r.count) {
                    row_ = 0;
                    ++run_;
                }
            }
        }
    }

private:
    // count runs of bytes contiguous bytes, stride bytes apart.
    struct Run {
        const char* base;
        size_t count, stride, bytes;
    };
    Run runs_[3] = {};
    size_t n_ = 0, run_ = 0, row_ = 0, offset_ = 0;
};

}  // namespace matmul_detail
}  // namespace vorta
