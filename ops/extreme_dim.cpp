// max, min, argmax and argmin along one dimension, and argmax and argmin of the flattened
// tensor. Each output takes what max() or min() would give over its elements in index order,
// with the index of the first element equal to it.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/simd_dispatch.h"
#if VORTA_SIMD_BUILDS
#include <immintrin.h>  // the AVX2 and AVX-512 lanes' scans only
#endif
#include "ops/reduce_along.h"
#include "ops/reduce_dim.h"
#include "ops/reduce_pieces.h"
#include "ops/reduce_rows.h"

namespace vorta {

namespace {

// What the extremes compare: int64 elements as the doubles they read as, so the index points
// at an element equal to the extreme that max() carries as a double; bools as truth values.
template <class T> using KeyOf = std::conditional_t<std::is_same_v<T, int64_t>, double, T>;

template <class T> inline KeyOf<T> key_of(T x) {
    if constexpr (std::is_same_v<T, int64_t>) return static_cast<double>(x);
    else if constexpr (std::is_same_v<T, bool_storage>) return x != 0 ? 1 : 0;
    else return x;
}

// maxNum / minNum in index order: a later element replaces the running one when strictly
// beyond it, or when the running one is NaN and it is not; so the first of equal extremes
// stays, and the result is NaN only when every element is.
template <bool IsMax, class K> inline bool replaces(K x, K a) {
    const bool beyond = IsMax ? x > a : x < a;
    if constexpr (std::is_floating_point_v<K>) return beyond || (a != a && x == x);
    else return beyond;
}

// The same test without branches, for loops that select lane by lane.
template <bool IsMax, class K> inline bool replaces_branchless(K x, K a) {
    const bool beyond = IsMax ? x > a : x < a;
    if constexpr (std::is_floating_point_v<K>) return beyond | ((a != a) & (x == x));
    else return beyond;
}

// The extreme stored as max() stores it: carried as a double, then converted.
template <class T> inline T store_extreme(KeyOf<T> k) { return from_double<T>(to_double(k)); }

template <class T, bool IsMax> struct ExtremeOp {
    using In = T;
    using Out = T;
    using State = KeyOf<T>;
    static State first(T x) { return key_of(x); }
    static State step(State a, T x, size_t) {
        const State k = key_of(x);
        return replaces_branchless<IsMax>(k, a) ? k : a;
    }
    static Out finish(State s) { return store_extreme<T>(s); }
};

template <class T, bool IsMax> struct ArgOp {
    using In = T;
    using Out = int64_t;
    struct State {
        KeyOf<T> key;
        int64_t index;
    };
    static State first(T x) { return {key_of(x), 0}; }
    static State step(State a, T x, size_t r) {
        const KeyOf<T> k = key_of(x);
        return replaces_branchless<IsMax>(k, a.key) ? State{k, static_cast<int64_t>(r)} : a;
    }
    static Out finish(State s) { return s.index; }
};

// The extreme of a packed run and the index of its first element equal to it.
template <class T> struct RunResult {
    KeyOf<T> key;
    size_t index;
};

// The float and double runs' arg-extreme scans, written with each build's vector lanes.
#if VORTA_SIMD_BUILDS
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace avx512 {
#include "ops/arg_lanes_avx512.inc"
#include "ops/arg_lanes.inc"
}  // namespace avx512
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "ops/arg_lanes_avx2.inc"
#include "ops/arg_lanes.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif
namespace baseline {
template <class T> struct Lanes {
    static constexpr bool kHave = false;
};
#include "ops/arg_lanes.inc"
}  // namespace baseline

#define VORTA_SIMD_LOOPS "ops/extreme_dim_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(arg_run)
VORTA_SIMD_DISPATCH(extreme_run)

template <class T, bool IsMax> RunResult<T> packed_run(const T* p, size_t n, bool want_index) {
    if (want_index) return arg_run<T, std::bool_constant<IsMax>>(p, n);
    return {key_of(extreme_run<T, std::bool_constant<IsMax>>(p, n)), 0};
}

// Runs lying packed and long enough are folded by the whole-tensor kernels; the result is the
// same as the element-by-element fold.
template <class Op, class T, bool IsMax, bool Arg>
inline void rows_or_packed(const T* x, const size_t* pos, size_t count, size_t len, size_t step,
                           typename Op::Out* out) {
    if (step != 1 || len < kDirectRow) {
        fold_rows<Op>(x, pos, count, len, step, out);
        return;
    }
    for (size_t g = 0; g < count; ++g) {
        const RunResult<T> r = packed_run<T, IsMax>(x + pos[g], len, Arg);
        if constexpr (Arg) out[g] = static_cast<int64_t>(r.index);
        else out[g] = store_extreme<T>(r.key);
    }
}

}  // namespace

template <class T, bool IsMax> struct AlongKernels<ExtremeOp<T, IsMax>> {
    using Op = ExtremeOp<T, IsMax>;
    static void rows(const T* x, const size_t* pos, size_t count, size_t len, size_t step, T* out) {
        rows_or_packed<Op, T, IsMax, false>(x, pos, count, len, step, out);
    }
    static void columns(const T* x, size_t len, size_t step, size_t n, size_t col_step, T* out,
                        size_t out_step) {
        fold_columns<Op>(x, len, step, n, col_step, out, out_step);
    }
};

template <class T, bool IsMax> struct AlongKernels<ArgOp<T, IsMax>> {
    using Op = ArgOp<T, IsMax>;
    static void rows(const T* x, const size_t* pos, size_t count, size_t len, size_t step,
                     int64_t* out) {
        rows_or_packed<Op, T, IsMax, true>(x, pos, count, len, step, out);
    }
    static void columns(const T* x, size_t len, size_t step, size_t n, size_t col_step,
                        int64_t* out, size_t out_step) {
        fold_columns<Op>(x, len, step, n, col_step, out, out_step);
    }
};

namespace {

// Elements of a packed run per core: the one-pass kernels fold a few per cycle, so a piece
// smaller than this ends sooner on the calling thread than handed to another.
constexpr size_t kRunGrain = 4 * kCheapGrain;

// Elements per output from which a few outputs' packed runs are each cut across the cores.
constexpr size_t kSplitRun = 2 * kRunGrain;

// One packed run cut into pieces on several cores; the pieces' results are then taken in
// order, each replacing the running one only as a later element would, so the result is the
// fold's.
template <class T, bool IsMax> RunResult<T> split_run(const T* p, size_t n, bool want_index) {
    const size_t parts = parallel_chunks(n, kRunGrain, 64);  // parallel_for numbers its chunks
    std::vector<RunResult<T>> found(parts);
    std::vector<size_t> starts(parts);
    parallel_for(n, kRunGrain, [&](size_t begin, size_t end, size_t part) {
        found[part] = packed_run<T, IsMax>(p + begin, end - begin, want_index);
        starts[part] = begin;
    }, 64);
    RunResult<T> r = found[0];
    for (size_t k = 1; k < parts; ++k) {
        if (replaces<IsMax>(found[k].key, r.key)) r = {found[k].key, starts[k] + found[k].index};
    }
    return r;
}

// Elements of a band of rows folded across: enough that meeting the bands' results costs
// little beside folding them, few enough that a band stays in the second-level cache while its
// column blocks walk down it.
constexpr size_t kColumnBand = size_t{1} << 15;

// Outputs folded across rows, with a long reduced dimension: it is cut into bands of rows,
// each folded on its own into partial results (on several cores, and from the cache rather
// than from memory once per column block); the bands' results are then met in order, each
// replacing the running one only as a later element would, so the result is the fold's.
// Returns false, doing nothing, when the dimension is too short to cut.
template <bool IsMax, bool Arg, class T, class Out>
bool split_columns(const AlongPlan& p, const T* x, Out* out) {
    using Op = std::conditional_t<Arg, ArgOp<T, IsMax>, ExtremeOp<T, IsMax>>;
    const size_t grain = std::max<size_t>(1, kChunksPerGrain * kColumnBand / p.outputs);
    // One thread folding rows no wider than a block already reads each element once, in order.
    const bool one_block = p.kept[p.across] <= kAlongColumns;
    if (one_block && parallel_parts(p.len, grain) == 1) return false;
    const size_t parts = parallel_chunks(p.len, grain, 1);  // parallel_for numbers its chunks
    if (parts == 1) return false;
    // The first band's results go straight to out.
    std::vector<Out> later((parts - 1) * p.outputs);
    std::vector<size_t> starts(parts);
    parallel_for(p.len, grain, [&](size_t begin, size_t end, size_t part) {
        AlongPlan band = p;
        band.len = end - begin;
        Out* to = part == 0 ? out : later.data() + (part - 1) * p.outputs;
        fold_columns_along<Op>(band, x + begin * p.step, to);
        starts[part] = begin;
    }, 1);
    if constexpr (Arg) {
        // An index's key is read again from its element.
        std::vector<size_t> base(p.outputs);
        PositionPair at(p.kept, p.kept_stride, p.out_stride, 0);
        for (size_t o = 0; o < p.outputs; ++o, at.next()) base[o] = at.a();
        for (size_t k = 1; k < parts; ++k) {
            const Out* found = later.data() + (k - 1) * p.outputs;
            for (size_t o = 0; o < p.outputs; ++o) {
                const size_t r = starts[k] + static_cast<size_t>(found[o]);
                const KeyOf<T> now = key_of(x[base[o] + static_cast<size_t>(out[o]) * p.step]);
                if (replaces<IsMax>(key_of(x[base[o] + r * p.step]), now)) out[o] = static_cast<Out>(r);
            }
        }
    } else {
        // A stored extreme reads back as the key it was stored from.
        for (size_t k = 1; k < parts; ++k) {
            const Out* found = later.data() + (k - 1) * p.outputs;
            for (size_t o = 0; o < p.outputs; ++o) {
                out[o] = replaces_branchless<IsMax>(key_of(found[o]), key_of(out[o])) ? found[o] : out[o];
            }
        }
    }
    return true;
}

template <bool IsMax, bool Arg, class T, class Out>
void extreme_along(const Tensor& x, size_t d, Out* out) {
    const AlongPlan p = plan_along(x, d);
    if (p.across != p.kept.size() &&
        split_columns<IsMax, Arg>(p, static_cast<const T*>(x.data()), out)) {
        return;
    }
    // A few long packed runs: too few outputs to keep every core busy.
    if (p.across == p.kept.size() && p.step == 1 && p.len >= kSplitRun &&
        p.outputs < parallel_parts(p.outputs * p.len, kRunGrain)) {
        PositionPair at(p.kept, p.kept_stride, p.out_stride, 0);
        for (size_t o = 0; o < p.outputs; ++o, at.next()) {
            const RunResult<T> r = split_run<T, IsMax>(static_cast<const T*>(x.data()) + at.a(), p.len, Arg);
            if constexpr (Arg) out[o] = static_cast<int64_t>(r.index);
            else out[o] = store_extreme<T>(r.key);
        }
        return;
    }
    using Op = std::conditional_t<Arg, ArgOp<T, IsMax>, ExtremeOp<T, IsMax>>;
    fold_along<Op>(x, d, out);
}

template <bool IsMax, bool Arg> const char* op_name() {
    if constexpr (Arg) return IsMax ? "argmax" : "argmin";
    else return IsMax ? "max" : "min";
}

// A reduced dimension of length 0 has no extreme, even when there are no outputs either.
template <bool IsMax, bool Arg> void check_some(size_t len) {
    if (len == 0) {
        throw std::runtime_error(std::string("cannot perform ") + op_name<IsMax, Arg>() +
                                 " on empty tensor");
    }
}

// x reduced along d (of non-zero length) into a fresh tensor of the given shape.
template <bool IsMax, bool Arg> Tensor reduce(const Tensor& x, size_t d, const Shape& out_shape) {
    Tensor out = empty(out_shape, Arg ? DType::Int64 : x.dtype());
    if (out.numel() == 0) return out;
    dispatch_dtype(x.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        using Out = std::conditional_t<Arg, int64_t, T>;
        extreme_along<IsMax, Arg, T>(x, d, static_cast<Out*>(out.data()));
    });
    return out;
}

template <bool IsMax, bool Arg> Tensor along_dim(const Tensor& x, long long dim, bool keepdim) {
    const HostLockRelease unlocked(x.numel());
    const size_t d = normalise_dim(dim, x.dim());
    check_some<IsMax, Arg>(x.size(d));
    return reduce<IsMax, Arg>(x, d, reduced_shape(x.shape(), d, keepdim));
}

// The flattened tensor: a 1-d view of it where one exists, else a packed copy.
template <bool IsMax> Tensor arg_flat(const Tensor& x, bool keepdim) {
    const HostLockRelease unlocked(x.numel());
    check_some<IsMax, true>(x.numel());
    const Tensor flat = x.reshape({-1});
    return reduce<IsMax, true>(flat, 0, keepdim ? Shape(x.dim(), 1) : Shape{});
}

template <bool IsMax> Tensor arg(const Tensor& x, std::optional<long long> dim, bool keepdim) {
    if (dim) return along_dim<IsMax, true>(x, *dim, keepdim);
    return arg_flat<IsMax>(x, keepdim);
}

}  // namespace

Tensor Tensor::max(long long dim, bool keepdim) const { return along_dim<true, false>(*this, dim, keepdim); }
Tensor Tensor::min(long long dim, bool keepdim) const { return along_dim<false, false>(*this, dim, keepdim); }
Tensor Tensor::argmax(std::optional<long long> dim, bool keepdim) const { return arg<true>(*this, dim, keepdim); }
Tensor Tensor::argmin(std::optional<long long> dim, bool keepdim) const { return arg<false>(*this, dim, keepdim); }

}  // namespace vorta
