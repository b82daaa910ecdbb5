// View operations: new metadata over the source's storage, never an element copy (except
// reshape/flatten of a layout that no view can express).
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

namespace {

Tensor make_view(const Tensor& src, const Shape& shape, const Shape& stride) {
    return Tensor(std::make_shared<TensorImpl>(src.storage(), shape, stride, src.offset(),
                                               src.dtype(), src.device()));
}

Shape row_major_strides(const Shape& shape) {
    Shape stride(shape.size(), 0);
    size_t s = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        stride[i] = s;
        s *= shape[i];
    }
    return stride;
}

// Resolves -1 and checks the requested sizes against n elements. An element count that does not
// fit in 64 bits can never equal n, so it takes the size-mismatch path instead of wrapping.
Shape infer_shape(const std::vector<long long>& requested, size_t n) {
    Shape shape;
    shape.reserve(requested.size());
    size_t infer_at = requested.size();
    size_t product = 1;
    bool overflow = false;
    bool has_zero = false;
    for (size_t i = 0; i < requested.size(); ++i) {
        const long long s = requested[i];
        if (s == -1) {
            if (infer_at != requested.size()) {
                throw std::runtime_error("Only one dimension can be -1");
            }
            infer_at = i;
            shape.push_back(0);
            continue;
        }
        if (s < 0) throw std::runtime_error("Dimension cannot be negative (except -1)");
        const auto u = static_cast<size_t>(s);
        if (u == 0) has_zero = true;
        if (__builtin_mul_overflow(product, u, &product)) overflow = true;
        shape.push_back(u);
    }
    if (has_zero) {
        product = 0;
        overflow = false;
    }
    if (infer_at != requested.size()) {
        if (overflow || product == 0 || n % product != 0) {
            throw std::runtime_error("Invalid shape for view");
        }
        shape[infer_at] = n / product;
    } else if (overflow || product != n) {
        throw std::runtime_error("Shape size must match tensor size");
    }
    return shape;
}

// Strides that address the source's elements, in its logical row-major order, with the new
// shape; false when some new dimension would have to span source dimensions that are not
// evenly spaced in storage. Runs of source dimensions that are spaced like a contiguous block
// are merged into chunks, and each chunk must be covered exactly by a run of new dimensions.
bool strides_for_shape(const Shape& old_shape, const Shape& old_stride, const Shape& new_shape,
                       Shape& new_stride) {
    new_stride.assign(new_shape.size(), 0);
    size_t n = 1;
    for (size_t s : old_shape) n *= s;
    if (n == 0 || old_shape.empty()) {
        // No element is ever addressed (or the one element sits at the offset).
        new_stride = row_major_strides(new_shape);
        return true;
    }
    size_t view_d = new_shape.size();
    size_t chunk_base = old_stride.back();
    size_t tensor_numel = 1;
    size_t view_numel = 1;
    for (size_t tensor_d = old_shape.size(); tensor_d-- > 0;) {
        tensor_numel *= old_shape[tensor_d];
        bool chunk_ends = tensor_d == 0;
        if (!chunk_ends && old_shape[tensor_d - 1] != 1) {
            size_t expected = 0;
            chunk_ends = __builtin_mul_overflow(tensor_numel, chunk_base, &expected) ||
                         old_stride[tensor_d - 1] != expected;
        }
        if (!chunk_ends) continue;
        while (view_d > 0 && (view_numel < tensor_numel || new_shape[view_d - 1] == 1)) {
            --view_d;
            new_stride[view_d] = view_numel * chunk_base;
            view_numel *= new_shape[view_d];
        }
        if (view_numel != tensor_numel) return false;
        if (tensor_d > 0) {
            chunk_base = old_stride[tensor_d - 1];
            tensor_numel = 1;
            view_numel = 1;
        }
    }
    return view_d == 0;
}

// Shared by view and reshape once the sizes are known; a copy is made only when allowed.
Tensor view_as_shape(const Tensor& src, const Shape& shape, bool allow_copy) {
    if (src.is_contiguous()) return make_view(src, shape, row_major_strides(shape));
    Shape stride;
    if (strides_for_shape(src.shape(), src.stride(), shape, stride)) {
        return make_view(src, shape, stride);
    }
    if (!allow_copy) {
        throw std::runtime_error(
            "view size is not compatible with the tensor's strides (it is not contiguous); "
            "use reshape instead");
    }
    const Tensor packed = src.contiguous();
    return make_view(packed, shape, row_major_strides(shape));
}

}  // namespace

Tensor Tensor::view(const std::vector<long long>& shape) const {
    return view_as_shape(*this, infer_shape(shape, numel()), false);
}

Tensor Tensor::reshape(const std::vector<long long>& shape) const {
    return view_as_shape(*this, infer_shape(shape, numel()), true);
}

Tensor Tensor::transpose(size_t dim0, size_t dim1) const {
    if (dim0 >= dim() || dim1 >= dim()) {
        throw std::out_of_range("Dimension out of range for transpose");
    }
    Shape sh = shape();
    Shape st = stride();
    std::swap(sh[dim0], sh[dim1]);
    std::swap(st[dim0], st[dim1]);
    return make_view(*this, sh, st);
}

Tensor Tensor::t() const {
    if (dim() > 2) throw std::runtime_error("t() expects a tensor with <= 2 dimensions");
    if (dim() == 2) return transpose(0, 1);
    return *this;
}

Tensor Tensor::squeeze() const {
    Shape sh;
    Shape st;
    for (size_t i = 0; i < dim(); ++i) {
        if (size(i) == 1) continue;
        sh.push_back(size(i));
        st.push_back(stride(i));
    }
    return make_view(*this, sh, st);
}

Tensor Tensor::squeeze(long long d) const {
    const auto nd = static_cast<long long>(dim());
    if (d < 0) d += nd;
    if (d < 0 || d >= nd) throw std::out_of_range("dim out of range");
    const auto k = static_cast<size_t>(d);
    if (size(k) != 1) return *this;
    Shape sh = shape();
    Shape st = stride();
    sh.erase(sh.begin() + d);
    st.erase(st.begin() + d);
    return make_view(*this, sh, st);
}

Tensor Tensor::unsqueeze(long long d) const {
    const auto nd = static_cast<long long>(dim());
    if (d < 0) d += nd + 1;
    if (d < 0 || d > nd) throw std::out_of_range("dim out of range");
    const auto k = static_cast<size_t>(d);
    Shape sh = shape();
    Shape st = stride();
    const size_t new_stride = k < dim() ? stride(k) : 1;
    sh.insert(sh.begin() + d, 1);
    st.insert(st.begin() + d, new_stride);
    return make_view(*this, sh, st);
}

Tensor Tensor::permute(const std::vector<long long>& dims) const {
    if (dims.size() != dim()) {
        throw std::runtime_error("number of dims doesn't match tensor dimension");
    }
    const auto nd = static_cast<long long>(dim());
    Shape sh(dim());
    Shape st(dim());
    std::vector<bool> seen(dim(), false);
    for (size_t i = 0; i < dims.size(); ++i) {
        long long d = dims[i];
        if (d < 0) d += nd;
        if (d < 0 || d >= nd) throw std::out_of_range("dim out of range");
        const auto k = static_cast<size_t>(d);
        // A repeated dimension would let positions run past the storage.
        if (seen[k]) throw std::runtime_error("repeated dim in permute");
        seen[k] = true;
        sh[i] = size(k);
        st[i] = stride(k);
    }
    return make_view(*this, sh, st);
}

Tensor Tensor::flatten(long long start_dim, long long end_dim) const {
    if (dim() == 0) return *this;
    const auto nd = static_cast<long long>(dim());
    if (start_dim < 0) start_dim += nd;
    if (end_dim < 0) end_dim += nd;
    if (start_dim < 0 || start_dim > end_dim || end_dim >= nd) {
        throw std::out_of_range("invalid start_dim or end_dim");
    }
    const auto last = static_cast<size_t>(end_dim);
    Shape sh(shape().begin(), shape().begin() + start_dim);
    const Shape merged(shape().begin() + start_dim, shape().begin() + end_dim + 1);
    size_t product = 0;
    // Only an empty tensor can hold sizes whose product does not fit.
    if (!checked_numel(merged, product)) {
        throw std::overflow_error("flattened size does not fit in 64 bits");
    }
    sh.push_back(product);
    sh.insert(sh.end(), shape().begin() + last + 1, shape().end());
    return view_as_shape(*this, sh, true);
}

}  // namespace vorta
