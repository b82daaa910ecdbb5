// prod, all and any along one dimension. prod accumulates in the output type, strictly in
// index order, as sum(dim) does: float32 products in float32, integer products wrapping around
// (two's complement), bool products as conjunctions.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "ops/reduce_along.h"
#include "ops/reduce_dim.h"

// Keep a*b+c as two roundings in every instruction-set build (AVX-512 would otherwise fuse them).
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

template <class T> struct ProdOp {
    using In = T;
    using Out = T;
    using State = T;
    // The element in the output type, read as sum(dim) reads it: int64 through double.
    static T as_factor(T x) {
        if constexpr (std::is_same_v<T, int64_t>) return from_double<T>(to_double<T>(x));
        else if constexpr (std::is_same_v<T, bool_storage>) return x != 0 ? 1 : 0;
        else return x;
    }
    static State first(T x) { return step(T(1), x, 0); }
    static State step(State a, T x, size_t) {
        if constexpr (std::is_same_v<T, bool_storage>) {
            return static_cast<T>(a & as_factor(x));
        } else if constexpr (std::is_integral_v<T>) {
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(static_cast<U>(a) * static_cast<U>(as_factor(x)));
        } else {
            return a * x;
        }
    }
    static Out finish(State s) { return s; }
};

// NaN counts as true and -0.0 as false, as in all() and any().
template <class T, bool All> struct TruthOp {
    using In = T;
    using Out = bool_storage;
    using State = bool_storage;
    static State first(T x) { return x != T(0) ? 1 : 0; }
    static State step(State a, T x, size_t) {
        const State b = first(x);
        return static_cast<State>(All ? (a & b) : (a | b));
    }
    static Out finish(State s) { return s; }
};

template <class T> using AllOp = TruthOp<T, true>;
template <class T> using AnyOp = TruthOp<T, false>;

// Folds x along dim with Op<T> into a fresh tensor of type out_type; a reduced dimension of
// length 0 gives `identity` everywhere.
template <template <class> class Op>
Tensor fold_dim(const Tensor& x, long long dim, bool keepdim, DType out_type, double identity) {
    const HostLockRelease unlocked(x.numel());
    const size_t d = normalise_dim(dim, x.dim());
    Tensor out = empty(reduced_shape(x.shape(), d, keepdim), out_type);
    if (out.numel() == 0) return out;
    if (x.size(d) == 0) {
        dispatch_dtype(out_type, [&](auto tag) {
            using O = typename decltype(tag)::type;
            const O v = from_double<O>(identity);
            O* p = static_cast<O*>(out.data());
            for (size_t k = 0; k < out.numel(); ++k) p[k] = v;
        });
        return out;
    }
    dispatch_dtype(x.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        fold_along<Op<T>>(x, d, static_cast<typename Op<T>::Out*>(out.data()));
    });
    return out;
}

}  // namespace

Tensor Tensor::prod(long long dim, bool keepdim) const {
    return fold_dim<ProdOp>(*this, dim, keepdim, dtype(), 1.0);
}
Tensor Tensor::all(long long dim, bool keepdim) const {
    return fold_dim<AllOp>(*this, dim, keepdim, DType::Bool, 1.0);
}
Tensor Tensor::any(long long dim, bool keepdim) const {
    return fold_dim<AnyOp>(*this, dim, keepdim, DType::Bool, 0.0);
}

}  // namespace vorta
