#include "creation/join.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/strided.h"

namespace vorta {

namespace {

size_t normalize_dim(long long dim, size_t ndim) {
    const auto nd = static_cast<long long>(ndim);
    if (dim < 0) dim += nd;
    if (dim < 0 || dim >= nd) throw std::out_of_range("dim out of range");
    return static_cast<size_t>(dim);
}

// out[i] = a[i] where c[i] is non-zero, else b[i]. Both sides pass through double, so int64
// inputs round as every other element read does.
template <class C, class T> inline T select_one(C c, T a, T b) {
    return from_double<T>(to_double<T>(to_double<C>(c) != 0.0 ? a : b));
}

template <class C, class T>
void select_run(const C* c, const T* a, const T* b, T* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = select_one<C, T>(c[i], a[i], b[i]);
}

template <class C, class T>
void select_strided(const C* c, size_t sc, const T* a, size_t sa, const T* b, size_t sb, T* out,
                    size_t so, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i * so] = select_one<C, T>(c[i * sc], a[i * sa], b[i * sb]);
}

}  // namespace

Tensor cat(const std::vector<Tensor>& tensors, long long dim) {
    if (tensors.empty()) throw std::runtime_error("cat expects a non-empty list of tensors");
    const Tensor& first = tensors.front();
    const size_t r = first.dim();
    const size_t d = normalize_dim(dim, r);
    Shape out_shape = first.shape();
    size_t total = 0;
    for (const Tensor& t : tensors) {
        if (t.dim() != r) {
            throw std::runtime_error("All tensors must have the same number of dimensions");
        }
        for (size_t j = 0; j < r; ++j) {
            if (j != d && t.size(j) != out_shape[j]) {
                throw std::runtime_error("Sizes of tensors must match except in cat dimension");
            }
        }
        // Only inputs without elements can carry sizes whose sum does not fit.
        if (__builtin_add_overflow(total, t.size(d), &total)) throw std::bad_alloc();
    }
    out_shape[d] = total;

    const DType dt = first.dtype();
    Tensor out = empty(out_shape, dt);
    if (first.device() != Device{}) out = out.to(first.device());
    if (out.numel() == 0) return out;
    const HostLockRelease unlocked(out.numel());

    // Each input is copied (and converted) straight from its own layout into its window of
    // the result: the result's strides, starting at the input's first index along dim.
    const Shape out_stride = packed_strides(out_shape);
    char* dst = static_cast<char*>(out.data());
    size_t before = 0;
    for (const Tensor& t : tensors) {
        if (t.numel() != 0) {
            copy_strided(dst + before * out_stride[d] * out.element_size(), dt, out_stride,
                         t.data(), t.dtype(), t.stride(), t.shape());
        }
        before += t.size(d);
    }
    return out;
}

Tensor stack(const std::vector<Tensor>& tensors, long long dim) {
    if (tensors.empty()) throw std::runtime_error("stack expects a non-empty list of tensors");
    std::vector<Tensor> expanded;
    expanded.reserve(tensors.size());
    for (const Tensor& t : tensors) expanded.push_back(t.unsqueeze(dim));
    return cat(expanded, dim);
}

std::vector<Tensor> split(const Tensor& tensor, size_t split_size, long long dim) {
    const size_t d = normalize_dim(dim, tensor.dim());
    const size_t a = tensor.size(d);
    // A zero piece size would never advance along a non-empty dimension.
    if (split_size == 0 && a != 0) {
        throw std::invalid_argument("split expects split_size > 0 for a non-empty dimension");
    }
    const HostLockRelease unlocked(tensor.numel());
    const Shape& shape = tensor.shape();
    const Shape& stride = tensor.stride();
    const char* p = static_cast<const char*>(tensor.data());
    std::vector<Tensor> pieces;
    // ceil(a / split_size) without the overflow of a + split_size - 1. Only a dimension of an
    // element-less tensor can ask for more pieces than a list could ever hold.
    const size_t count = a == 0 ? 0 : (a - 1) / split_size + 1;
    if (count > pieces.max_size()) throw std::bad_alloc();
    pieces.reserve(count);
    for (size_t start = 0; start < a; start += split_size) {
        const size_t b = std::min(split_size, a - start);
        Shape piece_shape = shape;
        piece_shape[d] = b;
        Tensor piece = empty(piece_shape, tensor.dtype());
        if (tensor.device() != Device{}) piece = piece.to(tensor.device());
        if (piece.numel() != 0) {
            // Each piece is read through the tensor's own strides, from its first index on d.
            copy_strided(piece.data(), piece.dtype(), packed_strides(piece_shape),
                         p + start * stride[d] * tensor.element_size(), tensor.dtype(), stride,
                         piece_shape);
        }
        pieces.push_back(std::move(piece));
        if (a - start <= split_size) break;  // the next start would pass the end (or wrap)
    }
    return pieces;
}

std::vector<Tensor> chunk(const Tensor& tensor, size_t chunks, long long dim) {
    if (chunks == 0) throw std::invalid_argument("chunk expects number of chunks > 0");
    const size_t d = normalize_dim(dim, tensor.dim());
    const size_t a = tensor.size(d);
    // ceil(a / chunks) without the overflow of chunks + a - 1.
    const size_t size = a == 0 ? 0 : (a - 1) / chunks + 1;
    return split(tensor, size, dim);
}

Tensor where(const Tensor& condition, const Tensor& input, const Tensor& other) {
    if (condition.shape() != input.shape() || input.shape() != other.shape()) {
        throw std::runtime_error("shapes of condition, input, and other must match");
    }
    const HostLockRelease unlocked(input.numel());
    const DType dt = input.dtype();
    // other in input's type, converted exactly as a per-element read and store would.
    const Tensor oth = other.dtype() == dt ? other : other.astype(dt);
    Tensor out = empty(input.shape(), dt);
    if (out.numel() == 0) return out;
    // Every operand is read through its own strides, in whatever order streams best.
    const StridedWalk w = plan_walk(out.shape(), {&out.stride(), &condition.stride(),
                                                  &input.stride(), &oth.stride()});
    dispatch_dtype(condition.dtype(), [&](auto cond_tag) {
        using C = typename decltype(cond_tag)::type;
        dispatch_dtype(dt, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const C* c = static_cast<const C*>(condition.data());
            const T* a = static_cast<const T*>(input.data());
            const T* b = static_cast<const T*>(oth.data());
            T* q = static_cast<T*>(out.data());
            parallel_walk(w, kCheapGrain, [&](const Positions& pos, size_t n, const Positions& st) {
                if (st == Positions{1, 1, 1, 1}) {
                    select_run<C, T>(c + pos[1], a + pos[2], b + pos[3], q + pos[0], n);
                } else {
                    select_strided<C, T>(c + pos[1], st[1], a + pos[2], st[2], b + pos[3], st[3],
                                         q + pos[0], st[0], n);
                }
            });
        });
    });
    return out;
}

}  // namespace vorta
