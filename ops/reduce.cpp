// Reductions: whole-tensor folds into 0-d tensors, and sum/mean along one dimension.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/simd_dispatch.h"
#include "ops/reduce_dim.h"
#include "ops/reduce_pieces.h"
#include "ops/reduce_rows.h"
#include "creation/factories.h"

// Keep a*b+c as two roundings in every instruction-set build (AVX-512 would otherwise fuse them).
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

// ---------------------------------------------------------------------------------------------
// Whole-tensor kernels. Each keeps kLanes independent partial results so the loop vectorises
// without relying on reassociation; the lane layout is fixed in the source, so every
// instruction-set build produces the same value.
// ---------------------------------------------------------------------------------------------

constexpr size_t kLanes = 16;

// The whole blocks of kLanes elements, starting at lane 0. A local copy of the lanes, loaded
// and stored in one piece, and a counted loop are what let the compiler keep them in vector
// registers: with the loop bound tested on i, the AVX2 build stored them back every block.
template <class T, class Step>
inline __attribute__((always_inline)) size_t fold_blocks(const T* p, size_t n, double* lanes,
                                                         size_t i, Step step) {
    double acc[kLanes];
    std::memcpy(acc, lanes, sizeof acc);
    const size_t blocks = (n - i) / kLanes;
    const T* q = p + i;
    for (size_t b = 0; b < blocks; ++b, q += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) acc[j] = step(acc[j], q[j]);
    }
    std::memcpy(lanes, acc, sizeof acc);
    return i + blocks * kLanes;
}

// Folds n elements into the kLanes running values, element i going to lane (lane + i) % kLanes;
// returns the lane of the element after the last. Every piece of a strided input continues
// the lanes where the previous one stopped, so a fold over pieces equals one pass.
template <class T, class Step>
inline __attribute__((always_inline)) size_t fold_kernel(const T* p, size_t n, double* lanes,
                                                         size_t lane, Step step) {
    size_t i = 0;
    for (; i < n && lane != 0; ++i, lane = (lane + 1) % kLanes) lanes[lane] = step(lanes[lane], p[i]);
    if (i + kLanes <= n) i = fold_blocks(p, n, lanes, i, step);
    for (; i < n; ++i, ++lane) lanes[lane] = step(lanes[lane], p[i]);
    return lane % kLanes;
}

template <class T> struct SumStep {
    double operator()(double a, T x) const { return a + to_double<T>(x); }
};

template <class T> struct ProdStep {
    double operator()(double a, T x) const { return a * to_double<T>(x); }
};

// Squared deviation from m, each step stored as the elementwise operations store it: the
// deviation x - m and its square are both rounded to T before the square is added. This is
// sub(m), mul and sum() fused into one pass, with the same values.
template <class T> struct SqDevStep {
    double m;
    double operator()(double a, T x) const {
        const double d = to_double<T>(from_double<T>(to_double<T>(x) - m));
        return a + to_double<T>(from_double<T>(d * d));
    }
};

// maxNum/minNum: a NaN never replaces a number, and a NaN running value is replaced by the
// first number, after which it can never become NaN again. So the fold starts at the first
// non-NaN element and from there is a plain comparison, which vectorises.
template <class T, bool IsMax> inline bool beats(T x, T m) { return IsMax ? x > m : x < m; }

template <class T, bool IsMax>
inline __attribute__((always_inline)) T extreme_kernel(const T* p, size_t n) {
    size_t start = 0;
    if constexpr (std::is_floating_point_v<T>) {
        while (start < n && p[start] != p[start]) ++start;
        if (start == n) return p[0];  // every element is NaN
    }
    // Comparisons are cheap, so more lanes than the sums to keep several vectors in flight.
    constexpr size_t lanes = 64;
    T acc[lanes];
    for (size_t j = 0; j < lanes; ++j) acc[j] = p[start];
    size_t i = start + 1;
    for (; i + lanes <= n; i += lanes) {
        for (size_t j = 0; j < lanes; ++j) {
            const T x = p[i + j];
            acc[j] = beats<T, IsMax>(x, acc[j]) ? x : acc[j];
        }
    }
    T m = acc[0];
    for (size_t j = 1; j < lanes; ++j) m = beats<T, IsMax>(acc[j], m) ? acc[j] : m;
    for (; i < n; ++i) m = beats<T, IsMax>(p[i], m) ? p[i] : m;
    if constexpr (std::is_floating_point_v<T>) {
        // A sequential fold keeps the first element equal to the extreme; only the sign of a
        // zero can tell the lanes apart from it, so pick that zero again in order.
        if (m == 0) {
            for (size_t k = start; k < n; ++k) {
                if (p[k] == 0) return p[k];
            }
        }
    }
    return m;
}

// Scans in chunks so the comparison vectorises while still stopping early.
constexpr size_t kScanChunk = 1024;

template <class T, bool WantNonZero>
inline __attribute__((always_inline)) bool find_kernel(const T* p, size_t n) {
    for (size_t i = 0; i < n; i += kScanChunk) {
        const size_t end = std::min(n, i + kScanChunk);
        unsigned hit = 0;
        for (size_t j = i; j < end; ++j) hit |= WantNonZero ? (p[j] != T(0)) : (p[j] == T(0));
        if (hit) return true;
    }
    return false;
}

// The kernels' entries, built once per instruction set; the generic kernels inline into each.
#define VORTA_SIMD_LOOPS "ops/reduce_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(fold_sum)
VORTA_SIMD_DISPATCH(fold_prod)
VORTA_SIMD_DISPATCH(fold_sq_dev)
VORTA_SIMD_DISPATCH(max_run)
VORTA_SIMD_DISPATCH(min_run)
VORTA_SIMD_DISPATCH(any_nonzero)
VORTA_SIMD_DISPATCH(any_zero)

// sum and mean widen bool to int64; every other type keeps its own.
DType sum_type(DType dt) { return dt == DType::Bool ? DType::Int64 : dt; }

Tensor scalar_result(DType dt, double value) {
    Tensor r = empty({}, dt);
    write_element(r.data(), dt, value);
    return r;
}


// Whether every partial sum of n elements of T is exact in double, so that the sum is the
// same in any order: int32 values below 2^31 in magnitude, fewer than 2^22 of them, and bools.
template <class T> bool exact_in_any_order(size_t n) {
    if constexpr (std::is_same_v<T, bool_storage>) return true;
    else if constexpr (std::is_same_v<T, int32_t>) return n < (size_t{1} << 22);
    else return false;
}

// Folds t piece by piece through fold(p, n, lanes, lane), then combines the lanes in order:
// the same value as one pass over a packed copy, whatever the layout. With as_stored, a
// tensor filling a block is folded as it lies in memory: only for folds that are exact.
template <class T, bool Multiply, class Fold>
double fold_lanes(const Tensor& t, Fold fold, bool as_stored = false) {
    double lanes[kLanes];
    for (double& a : lanes) a = Multiply ? 1.0 : 0.0;
    size_t lane = 0;
    for_each_fold_piece<T>(
        t,
        [&](const T* p, size_t n) {
            lane = fold(p, n, lanes, lane);
            return true;
        },
        as_stored);
    double r = Multiply ? 1.0 : 0.0;
    for (size_t j = 0; j < kLanes; ++j) r = Multiply ? r * lanes[j] : r + lanes[j];
    return r;
}

// Any element passing the test, piece by piece, stopping at the first piece with one. The
// answer does not depend on the order, so a tensor filling a block is scanned as it lies.
template <class T, bool WantNonZero> bool find_pieces(const Tensor& t) {
    bool found = false;
    for_each_fold_piece<T>(
        t,
        [&](const T* p, size_t n) {
            found = WantNonZero ? any_nonzero<T>(p, n) : any_zero<T>(p, n);
            return !found;
        },
        true);
    return found;
}

}  // namespace

Tensor Tensor::sum() const {
    const HostLockRelease unlocked(numel());
    const size_t n = numel();
    const double s = dispatch_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (n == 0) return 0.0;
        return fold_lanes<T, false>(
            *this,
            [](const T* p, size_t k, double* lanes, size_t lane) {
                return fold_sum<T>(p, k, lanes, lane);
            },
            exact_in_any_order<T>(n) && fills_block(*this));
    });
    return scalar_result(sum_type(dtype()), s);
}

Tensor Tensor::sum(long long dim, bool keepdim) const {
    const HostLockRelease unlocked(numel());
    const size_t d = normalise_dim(dim, this->dim());
    const size_t len = size(d);
    Tensor out = zeros(reduced_shape(shape(), d, keepdim), sum_type(dtype()));
    if (out.numel() == 0 || len == 0) return out;
    sum_along(*this, d, out.data());
    return out;
}

Tensor Tensor::mean() const { return sum().div(static_cast<double>(numel())); }

Tensor Tensor::mean(long long dim, bool keepdim) const {
    const Tensor s = sum(dim, keepdim);
    return s.div(static_cast<double>(size(normalise_dim(dim, this->dim()))));
}

Tensor Tensor::prod() const {
    const HostLockRelease unlocked(numel());
    const size_t n = numel();
    const double p = dispatch_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (n == 0) return 1.0;
        // A bool product is a conjunction; no need to multiply.
        if constexpr (std::is_same_v<T, bool_storage>) return find_pieces<T, false>(*this) ? 0.0 : 1.0;
        else return fold_lanes<T, true>(*this, [](const T* p, size_t k, double* lanes, size_t lane) {
            return fold_prod<T>(p, k, lanes, lane);
        });
    });
    return scalar_result(dtype(), p);
}

namespace {

// Extreme of a strided input from the extremes of its packed pieces. A piece of NaNs only
// gives NaN and is passed over; later pieces replace the running value only when strictly
// beyond it, so a zero extreme stays the first zero in row-major order, as in one pass.
template <class T, bool IsMax> T extreme_pieces(const Tensor& t) {
    T first{};
    T m{};
    bool started = false;
    bool have = false;
    // A tensor filling a block is read as it lies: order only shows in which NaN an all-NaN
    // input gives (its first element, first in memory too) and in which zero a zero extreme
    // is, looked up again below.
    for_each_fold_piece<T>(
        t,
        [&](const T* p, size_t n) {
            if (!started) first = p[0];
            started = true;
            const T c = IsMax ? max_run<T>(p, n) : min_run<T>(p, n);
            if (c != c) return true;
            if (!have || beats<T, IsMax>(c, m)) m = c;
            have = true;
            return true;
        },
        true);
    if (!have) return first;
    if (!std::is_floating_point_v<T> || m != 0 || t.is_contiguous()) return m;
    for_each_fold_piece<T>(t, [&](const T* q, size_t n) {
        const T* const hit = std::find(q, q + n, T(0));
        if (hit != q + n) m = *hit;
        return hit == q + n;
    });
    return m;
}

template <bool IsMax> Tensor extreme(const Tensor& t) {
    const HostLockRelease unlocked(t.numel());
    if (t.numel() == 0) {
        throw std::runtime_error(IsMax ? "cannot perform max on empty tensor"
                                       : "cannot perform min on empty tensor");
    }
    Tensor r = empty({}, t.dtype());
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T v;
        if constexpr (std::is_same_v<T, bool_storage>) {
            // max is "any true", min is "all true".
            v = IsMax ? find_pieces<T, true>(t) : !find_pieces<T, false>(t);
        } else {
            v = extreme_pieces<T, IsMax>(t);
        }
        *static_cast<T*>(r.data()) = from_double<T>(to_double<T>(v));
    });
    return r;
}

template <bool All> Tensor truth(const Tensor& t) {
    const HostLockRelease unlocked(t.numel());
    const bool v = dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return All ? !find_pieces<T, false>(t) : find_pieces<T, true>(t);
    });
    return scalar_result(DType::Bool, v ? 1.0 : 0.0);
}

}  // namespace

template <class T, bool IsMax> T packed_extreme(const T* p, size_t n) {
    return IsMax ? max_run<T>(p, n) : min_run<T>(p, n);
}
#define VORTA_PACKED_EXTREME(T)                                  \
    template T packed_extreme<T, true>(const T* p, size_t n);  \
    template T packed_extreme<T, false>(const T* p, size_t n);
VORTA_PACKED_EXTREME(float)
VORTA_PACKED_EXTREME(double)
VORTA_PACKED_EXTREME(int32_t)
VORTA_PACKED_EXTREME(int64_t)
VORTA_PACKED_EXTREME(bool_storage)
#undef VORTA_PACKED_EXTREME

Tensor Tensor::max() const { return extreme<true>(*this); }
Tensor Tensor::min() const { return extreme<false>(*this); }

Tensor Tensor::var(bool unbiased) const {
    const HostLockRelease unlocked(numel());
    const size_t n = numel();
    // The mean is rounded to the sum's element type before use, as mean() would return it.
    const double m = sum().div(static_cast<double>(n)).item_double();
    const double sq = dispatch_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (n == 0) return 0.0;
        return fold_lanes<T, false>(*this, [m](const T* p, size_t k, double* lanes, size_t lane) {
            return fold_sq_dev<T>(p, k, lanes, lane, m);
        });
    });
    const Tensor s = scalar_result(sum_type(dtype()), sq);
    // Unsigned, so the unbiased count of an empty tensor wraps instead of going negative.
    const uint64_t count = unbiased ? static_cast<uint64_t>(n) - 1 : static_cast<uint64_t>(n);
    return s.div(count == 0 ? 1.0 : static_cast<double>(count));
}

Tensor Tensor::std(bool unbiased) const { return var(unbiased).sqrt(); }

Tensor Tensor::all() const { return truth<true>(*this); }
Tensor Tensor::any() const { return truth<false>(*this); }

}  // namespace vorta
