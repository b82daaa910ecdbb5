// Matrix multiplication of two 2-d tensors.
//
// Every output element Z[i, j] is built as Z = Z + A[i, k] * B[k, j] for k = 0, 1, ..., K-1, one
// rounding per operation, starting from zero. The fast float32/float64 route below blocks and
// register-tiles that loop but only ever loads a partial Z, adds the next products in ascending
// k, and stores it back, so its values equal those of the plain i-k-j loop on every target.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "core/parallel.h"
#include "creation/factories.h"

// Keep z + a*b as two roundings on every target clone (avx512f would otherwise fuse them).
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

// =============================================================================================
// Fast route: float32 x float32 -> float32 and float64 x float64 -> float64.
// Self-contained; replace this section to change how the floating products are computed.
// =============================================================================================

constexpr size_t kMR = 6;      // rows of Z per register tile
constexpr size_t kNV = 2;      // vectors of Z per tile row
constexpr size_t kKC = 256;    // k-block: Z partials are stored back between blocks
constexpr size_t kMC = 96;     // rows of A per block (multiple of kMR)
constexpr size_t kNCBytes = 1 << 20;  // packed B block kept in L2

// VB is the vector width in bytes: 64 on processors with AVX-512, 32 elsewhere.
template <class T, size_t VB> struct VecOf {
    typedef T type __attribute__((vector_size(VB)));
    static constexpr size_t width = VB / sizeof(T);
};

// Z[0..kMR) x [0..NR) += A rows (a[r][0..kc)) times the packed panel bp (kc rows of NR values),
// in ascending k per element.
template <class T, size_t VB>
inline __attribute__((always_inline)) void micro_tile(size_t kc, const T* const* a, const T* bp,
                                                      T* z, size_t ldz) {
    using V = typename VecOf<T, VB>::type;
    constexpr size_t W = VecOf<T, VB>::width;
    V acc[kMR][kNV];
    for (size_t r = 0; r < kMR; ++r) {
        for (size_t v = 0; v < kNV; ++v) std::memcpy(&acc[r][v], z + r * ldz + v * W, sizeof(V));
    }
    for (size_t k = 0; k < kc; ++k) {
        V b[kNV];
        for (size_t v = 0; v < kNV; ++v) std::memcpy(&b[v], bp + (k * kNV + v) * W, sizeof(V));
        for (size_t r = 0; r < kMR; ++r) {
            const T ar = a[r][k];
            for (size_t v = 0; v < kNV; ++v) acc[r][v] = acc[r][v] + b[v] * ar;
        }
    }
    for (size_t r = 0; r < kMR; ++r) {
        for (size_t v = 0; v < kNV; ++v) std::memcpy(z + r * ldz + v * W, &acc[r][v], sizeof(V));
    }
}

// One (kc x nc) block of B, already packed into panels of NR columns, against rows
// [i0, i0 + mc) of A. Edge tiles run through a small buffer so the kernel always sees a full tile.
template <class T, size_t VB>
inline __attribute__((always_inline)) void block_product(const T* A, size_t K, size_t i0,
                                                         size_t mc, size_t k0, size_t kc,
                                                         const T* packed, size_t j0, size_t nc,
                                                         T* Z, size_t N) {
    constexpr size_t NR = kNV * VecOf<T, VB>::width;
    for (size_t jr = 0; jr < nc; jr += NR) {
        const size_t nr = std::min(NR, nc - jr);
        const T* bp = packed + (jr / NR) * kc * NR;
        for (size_t ir = 0; ir < mc; ir += kMR) {
            const size_t mr = std::min(kMR, mc - ir);
            const T* a[kMR];
            // Missing rows repeat the first one; their results land only in the edge buffer.
            for (size_t r = 0; r < kMR; ++r) a[r] = A + (i0 + ir + (r < mr ? r : 0)) * K + k0;
            T* z = Z + (i0 + ir) * N + j0 + jr;
            if (mr == kMR && nr == NR) {
                micro_tile<T, VB>(kc, a, bp, z, N);
                continue;
            }
            T edge[kMR * NR] = {};
            for (size_t r = 0; r < mr; ++r) std::memcpy(edge + r * NR, z + r * N, nr * sizeof(T));
            micro_tile<T, VB>(kc, a, bp, edge, NR);
            for (size_t r = 0; r < mr; ++r) std::memcpy(z + r * N, edge + r * NR, nr * sizeof(T));
        }
    }
}

// Runtime dispatch: a 64-byte tile for AVX-512, and 32-byte tiles cloned for AVX2 and the
// baseline. Each computes the same operations per element, so the values agree.
#define VORTA_MATMUL_BLOCK(T)                                                                  \
    __attribute__((target("avx512f"))) void block_product_wide(                               \
        const T* A, size_t K, size_t i0, size_t mc, size_t k0, size_t kc, const T* packed,     \
        size_t j0, size_t nc, T* Z, size_t N) {                                                \
        block_product<T, 64>(A, K, i0, mc, k0, kc, packed, j0, nc, Z, N);                      \
    }                                                                                          \
    __attribute__((target_clones("avx2", "default"))) void block_product_narrow(               \
        const T* A, size_t K, size_t i0, size_t mc, size_t k0, size_t kc, const T* packed,     \
        size_t j0, size_t nc, T* Z, size_t N) {                                                \
        block_product<T, 32>(A, K, i0, mc, k0, kc, packed, j0, nc, Z, N);                      \
    }
VORTA_MATMUL_BLOCK(float)
VORTA_MATMUL_BLOCK(double)
#undef VORTA_MATMUL_BLOCK

// Copies B[k0..k0+kc) x [j0..j0+nc) into panels of NR columns, each kc rows of NR values,
// zero-padding the last panel.
template <class T, size_t VB>
void pack_b(const T* B, size_t N, size_t k0, size_t kc, size_t j0, size_t nc, T* out) {
    constexpr size_t NR = kNV * VecOf<T, VB>::width;
    for (size_t jr = 0; jr < nc; jr += NR) {
        const size_t nr = std::min(NR, nc - jr);
        T* panel = out + (jr / NR) * kc * NR;
        for (size_t k = 0; k < kc; ++k) {
            const T* src = B + (k0 + k) * N + j0 + jr;
            T* dst = panel + k * NR;
            std::memcpy(dst, src, nr * sizeof(T));
            std::fill(dst + nr, dst + NR, T(0));
        }
    }
}

// Columns per packed block: a multiple of NR that keeps kKC x nc values within kNCBytes.
template <class T, size_t VB> size_t packed_columns() {
    constexpr size_t NR = kNV * VecOf<T, VB>::width;
    return std::max(NR, kNCBytes / (kKC * sizeof(T)) / NR * NR);
}

template <class T, size_t VB> size_t packed_size(size_t K, size_t N) {
    constexpr size_t NR = kNV * VecOf<T, VB>::width;
    return std::min(kKC, K) * std::min(packed_columns<T, VB>(), (N + NR - 1) / NR * NR);
}

// Rows [0, M) of Z = A x B, with a caller-provided buffer of packed_size values.
template <class T, size_t VB>
void matmul_blocked(const T* A, const T* B, T* Z, size_t M, size_t K, size_t N, T* packed) {
    const size_t nc_max = packed_columns<T, VB>();
    for (size_t j0 = 0; j0 < N; j0 += nc_max) {
        const size_t nc = std::min(nc_max, N - j0);
        // k-blocks in ascending order: each element's partial sum continues where it stopped.
        for (size_t k0 = 0; k0 < K; k0 += kKC) {
            const size_t kc = std::min(kKC, K - k0);
            pack_b<T, VB>(B, N, k0, kc, j0, nc, packed);
            for (size_t i0 = 0; i0 < M; i0 += kMC) {
                const size_t mc = std::min(kMC, M - i0);
                if constexpr (VB == 64) {
                    block_product_wide(A, K, i0, mc, k0, kc, packed, j0, nc, Z, N);
                } else {
                    block_product_narrow(A, K, i0, mc, k0, kc, packed, j0, nc, Z, N);
                }
            }
        }
    }
}

// Products this large are split by rows over the processor's cores. Every element is still
// computed by one thread in ascending k, so the values do not depend on the split.
constexpr size_t kThreadedWork = size_t{1} << 24;

template <class T, size_t VB>
void matmul_rows_parallel(const T* A, const T* B, T* Z, size_t M, size_t K, size_t N) {
    // Units of work are register tiles of kMR rows; each thread gets at least kThreadedWork
    // multiply-adds.
    const size_t tiles = (M + kMR - 1) / kMR;
    const size_t tile_work = std::max<size_t>(1, kMR * K * N);
    const size_t grain = std::max<size_t>(1, kThreadedWork / tile_work);
    const size_t stride = packed_size<T, VB>(K, N);
    // Buffers are allocated here so that no worker thread can fail.
    std::vector<T> packed(parallel_parts(tiles, grain) * stride);
    parallel_for(
        tiles, grain,
        [&](size_t first, size_t last, size_t part) {
            const size_t r0 = first * kMR;
            const size_t r1 = std::min(M, last * kMR);
            matmul_blocked<T, VB>(A + r0 * K, B, Z + r0 * N, r1 - r0, K, N,
                                  packed.data() + part * stride);
        },
        1);
}

template <class T> void matmul_fast(const T* A, const T* B, T* Z, size_t M, size_t K, size_t N) {
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (wide) {
        matmul_rows_parallel<T, 64>(A, B, Z, M, K, N);
    } else {
        matmul_rows_parallel<T, 32>(A, B, Z, M, K, N);
    }
}

// =============================================================================================
// General route: every other type combination. The running value passes through double and
// is converted to the result type after every step, exactly as the stored element would be.
// =============================================================================================

std::vector<double> as_doubles(const Tensor& t) {
    std::vector<double> out(t.numel());
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* p = static_cast<const T*>(t.data());
        for (size_t i = 0; i < out.size(); ++i) out[i] = to_double<T>(p[i]);
    });
    return out;
}

template <class R>
void matmul_general(const double* A, const double* B, R* Z, size_t M, size_t K, size_t N) {
    for (size_t i = 0; i < M; ++i) {
        R* z = Z + i * N;
        for (size_t k = 0; k < K; ++k) {
            const double a = A[i * K + k];
            const double* b = B + k * N;
            for (size_t j = 0; j < N; ++j) z[j] = from_double<R>(to_double<R>(z[j]) + a * b[j]);
        }
    }
}

}  // namespace

Tensor Tensor::matmul(const Tensor& other) const {
    if (dim() != 2 || other.dim() != 2) throw std::runtime_error("matmul expects 2D tensors");
    if (size(1) != other.size(0)) throw std::runtime_error("Matrix inner dimensions must match");
    const size_t M = size(0), K = size(1), N = other.size(1);
    const DType rt = promote_types(dtype(), other.dtype());
    if (device().type == DeviceType::CUDA) throw std::runtime_error(kCudaDisabled);

    Tensor Z = zeros({M, N}, rt);
    const Tensor A = contiguous();
    const Tensor B = other.contiguous();
    if (M == 0 || K == 0 || N == 0) return Z;

    if (is_floating(rt) && A.dtype() == rt && B.dtype() == rt) {
        dispatch_floating(rt, [&](auto tag) {
            using T = typename decltype(tag)::type;
            matmul_fast<T>(static_cast<const T*>(A.data()), static_cast<const T*>(B.data()),
                           static_cast<T*>(Z.data()), M, K, N);
        });
        return Z;
    }
    const std::vector<double> a = as_doubles(A);
    const std::vector<double> b = as_doubles(B);
    dispatch_dtype(rt, [&](auto tag) {
        using R = typename decltype(tag)::type;
        matmul_general<R>(a.data(), b.data(), static_cast<R*>(Z.data()), M, K, N);
    });
    return Z;
}

}  // namespace vorta
