// Sums along one dimension: packed inputs by rows of the memory order, strided ones through
// their strides without a packed copy.
#include "ops/reduce_dim.h"

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "core/simd_dispatch.h"
#include "core/strided.h"

// Keep a*b+c as two roundings in every instruction-set build (AVX-512 would otherwise fuse them).
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

// ---------------------------------------------------------------------------------------------
// Per-dimension sum: accumulates in the output type. Integer outputs wrap around (two's
// complement, done in unsigned arithmetic) rather than overflow.
// ---------------------------------------------------------------------------------------------

template <class Out> inline Out add_in(Out a, Out b) {
    if constexpr (std::is_integral_v<Out>) {
        using U = std::make_unsigned_t<Out>;
        return static_cast<Out>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return a + b;
    }
}

// The element read as a double, then converted to the output type; the round trip is exact
// for everything but int64 beyond 2^53, so it is only spelled out where it matters. Exact says
// the caller found its int64 elements within 2^53.
template <class Out, bool Exact = false, class In> inline Out as_output(In x) {
    if constexpr (std::is_same_v<Out, In> && (Exact || !std::is_same_v<In, int64_t>)) {
        return x;
    } else {
        return from_double<Out>(to_double<In>(x));
    }
}

// Whether the n packed elements at x read back through double unchanged: always, but for int64
// beyond 2^53. The test is integer arithmetic that vectorises, where the round trip itself
// does not on processors without int64 conversions, so runs that pass skip it.
template <class In> inline bool exact_run(const In* x, size_t n) {
    if constexpr (!std::is_same_v<In, int64_t>) {
        (void)x;
        (void)n;
        return true;
    } else {
        uint64_t outside = 0;
        for (size_t i = 0; i < n; ++i) {
            outside |= (static_cast<uint64_t>(x[i]) + (uint64_t{1} << 53)) >> 54;
        }
        return outside == 0;
    }
}

// Calls body(std::true_type) when the n packed elements at x pass exact_run, else
// body(std::false_type), for as_output's Exact.
template <class In, class Body> inline void with_exactness(const In* x, size_t n, Body&& body) {
    if (exact_run(x, n)) body(std::true_type{});
    else body(std::false_type{});
}

// Rows reduced together in the last-dimension case: independent chains hide add latency while
// each output still receives its additions in index order.
constexpr size_t kRowGroup = 8;

#define VORTA_SIMD_LOOPS "ops/reduce_dim_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(sum_dim)
VORTA_SIMD_DISPATCH(fold_runs)
VORTA_SIMD_DISPATCH(add_run)


// Calls fn(pa, pb) for every index of shape, in row-major order, with its positions under the
// strides a and b.
template <class Fn> void for_each_position_pair(const Shape& shape, const Shape& a, const Shape& b, Fn&& fn) {
    for (size_t s : shape) {
        if (s == 0) return;
    }
    std::vector<size_t> index(shape.size(), 0);
    size_t pa = 0, pb = 0;
    while (true) {
        fn(pa, pb);
        size_t d = shape.size();
        while (true) {
            if (d == 0) return;
            --d;
            pa += a[d];
            pb += b[d];
            if (++index[d] < shape[d]) break;
            pa -= a[d] * shape[d];
            pb -= b[d] * shape[d];
            index[d] = 0;
        }
    }
}

// Every output folds its elements in index order, whichever loop order reads memory best:
// along the summed dimension when it is the closest-packed one, else a summed index at a time
// across a row of outputs along the closest-packed output dimension.
template <class Out, class In>
void sum_strided(const In* x, const Shape& shape, const Shape& stride, size_t d, Out* out) {
    const size_t len = shape[d];
    const size_t step = stride[d];
    Shape kept, kept_stride;
    for (size_t k = 0; k < shape.size(); ++k) {
        if (k == d) continue;
        kept.push_back(shape[k]);
        kept_stride.push_back(stride[k]);
    }
    const Shape out_stride = packed_strides(kept);
    size_t f = kept.size();
    for (size_t k = 0; k < kept.size(); ++k) {
        if (kept[k] > 1 && (f == kept.size() || kept_stride[k] <= kept_stride[f])) f = k;
    }
    if (f == kept.size() || len == 1 || step < kept_stride[f]) {
        size_t pos[kRowGroup];
        size_t held = 0;
        size_t done = 0;
        for_each_position(kept, kept_stride, [&](size_t p) {
            pos[held++] = p;
            if (held == kRowGroup) {
                fold_runs<Out, In>(x, pos, held, len, step, out + done);
                done += held;
                held = 0;
            }
        });
        if (held > 0) fold_runs<Out, In>(x, pos, held, len, step, out + done);
        return;
    }
    const size_t row = kept[f];
    const size_t row_step = kept_stride[f];
    const size_t row_out_step = out_stride[f];
    kept[f] = 1;
    for_each_position_pair(kept, kept_stride, out_stride, [&](size_t px, size_t po) {
        for (size_t r = 0; r < len; ++r) add_run<Out, In>(x + px + r * step, row_step, out + po, row_out_step, row);
    });
}

}  // namespace

size_t normalise_dim(long long dim, size_t ndim) {
    const long long n = static_cast<long long>(ndim);
    const long long d = dim < 0 ? dim + n : dim;
    if (d < 0 || d >= n) throw std::out_of_range("dim out of range");
    return static_cast<size_t>(d);
}

Shape reduced_shape(const Shape& shape, size_t d, bool keepdim) {
    Shape out;
    for (size_t k = 0; k < shape.size(); ++k) {
        if (k != d) out.push_back(shape[k]);
        else if (keepdim) out.push_back(1);
    }
    return out;
}

void sum_along(const Tensor& x, size_t d, void* out) {
    dispatch_dtype(x.dtype(), [&](auto tag) {
        using In = typename decltype(tag)::type;
        using Out = std::conditional_t<std::is_same_v<In, bool_storage>, int64_t, In>;
        const In* src = static_cast<const In*>(x.data());
        Out* dst = static_cast<Out*>(out);
        if (!x.is_contiguous()) {
            sum_strided(src, x.shape(), x.stride(), d, dst);
            return;
        }
        size_t outer = 1, inner = 1;
        for (size_t k = 0; k < x.dim(); ++k) {
            if (k < d) outer *= x.size(k);
            if (k > d) inner *= x.size(k);
        }
        sum_dim<Out, In>(src, dst, outer, x.size(d), inner);
    });
}

}  // namespace vorta
