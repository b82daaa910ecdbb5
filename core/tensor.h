#pragma once
// The tensor: a strided window onto a Storage, and its shared handle.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/dtype.h"
#include "core/storage.h"

namespace vorta {

using Shape = std::vector<size_t>;

/// Immutable tensor metadata: storage, shape, strides and offset (in elements), dtype, device.
class TensorImpl {
public:
    /// Row-major strides, offset 0.
    TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, DType dtype, Device device);
    /// Every field given; used by views.
    TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, const Shape& stride,
               size_t offset, DType dtype, Device device);

    const Shape& shape() const { return shape_; }
    const Shape& stride() const { return stride_; }
    size_t offset() const { return offset_; }
    DType dtype() const { return dtype_; }
    Device device() const { return device_; }
    std::shared_ptr<Storage> storage() const { return storage_; }
    size_t dim() const { return shape_.size(); }
    /// shape[i]; i < dim() is the caller's duty.
    size_t size(size_t i) const { return shape_[i]; }
    /// Product of the sizes; 1 for a 0-d tensor.
    size_t numel() const {
        size_t n = 1;
        for (size_t s : shape_) n *= s;
        return n;
    }
    /// Address of the first element, or null when there is no memory.
    void* data() const {
        if (!storage_ || storage_->data() == nullptr) return nullptr;
        return static_cast<char*>(storage_->data()) + offset_ * dtype_size(dtype_);
    }

private:
    void compute_stride();

    std::shared_ptr<Storage> storage_;
    Shape shape_;
    Shape stride_;
    size_t offset_ = 0;
    DType dtype_;
    Device device_;
};

/// Cheap shared handle to a TensorImpl; copies share metadata and memory.
class Tensor {
public:
    Tensor() = default;
    explicit Tensor(std::shared_ptr<TensorImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<TensorImpl> impl() const { return impl_; }

    // ---- metadata ----
    size_t numel() const { return impl_->numel(); }
    void* data() const { return impl_->data(); }
    size_t dim() const { return impl_->dim(); }
    size_t size(size_t i) const { return impl_->size(i); }
    const Shape& shape() const { return impl_->shape(); }
    const Shape& stride() const { return impl_->stride(); }
    /// stride[i]; i < dim() is the caller's duty.
    size_t stride(size_t i) const { return impl_->stride()[i]; }
    DType dtype() const { return impl_->dtype(); }
    std::shared_ptr<Storage> storage() const { return impl_->storage(); }
    size_t offset() const { return impl_->offset(); }
    Device device() const { return impl_->device(); }
    size_t element_size() const { return dtype_size(dtype()); }

    // ---- layout and copies ----
    /// Row-major strides over the non-unit dimensions; the offset plays no part.
    bool is_contiguous() const;
    /// This tensor when contiguous, else a packed copy in logical order.
    Tensor contiguous() const;
    /// A packed copy with its own storage, in logical order, never this tensor.
    Tensor clone() const;
    /// A packed copy in logical order converted to dtype, every element read as a double and
    /// stored with the element conversion; a new tensor even when dtype is this one's.
    Tensor astype(DType dtype) const;
    /// This tensor for its own device; cuda throws "CUDA is not enabled in this build.".
    Tensor to(const Device& device) const;
    /// The single element as a double; throws unless numel() == 1.
    double item_double() const;

    // ---- views (share storage) ----
    /// Reinterpreting view; -1 infers one size. A non-contiguous source must be addressable
    /// with the new shape over its existing strides.
    Tensor view(const std::vector<long long>& shape) const;
    /// As view, but returns a packed copy when no view can show the logical order.
    Tensor reshape(const std::vector<long long>& shape) const;
    Tensor transpose(size_t dim0, size_t dim1) const;
    Tensor t() const;
    Tensor squeeze() const;
    Tensor squeeze(long long dim) const;
    Tensor unsqueeze(long long dim) const;
    Tensor permute(const std::vector<long long>& dims) const;
    Tensor flatten(long long start_dim, long long end_dim) const;

    // ---- elementwise arithmetic ----
    Tensor add(const Tensor& other) const;
    Tensor sub(const Tensor& other) const;
    Tensor mul(const Tensor& other) const;
    Tensor div(const Tensor& other) const;
    Tensor add(double other) const;
    Tensor sub(double other) const;
    Tensor mul(double other) const;
    Tensor div(double other) const;
    Tensor& add_(const Tensor& other);
    Tensor& sub_(const Tensor& other);
    Tensor& mul_(const Tensor& other);
    Tensor& div_(const Tensor& other);
    Tensor& add_(double other);
    Tensor& sub_(double other);
    Tensor& mul_(double other);
    Tensor& div_(double other);
    Tensor& fill_(double value);
    Tensor& zero_();

    // ---- unary math ----
    Tensor pow(double exponent) const;
    Tensor pow(const Tensor& exponent) const;
    Tensor sqrt() const;
    Tensor exp() const;
    Tensor log() const;
    Tensor abs() const;
    Tensor neg() const;
    Tensor clamp(double min, double max) const;

    // ---- comparisons (1/0 in the arithmetic result type) ----
    Tensor eq(const Tensor& other) const;
    Tensor ne(const Tensor& other) const;
    Tensor lt(const Tensor& other) const;
    Tensor le(const Tensor& other) const;
    Tensor gt(const Tensor& other) const;
    Tensor ge(const Tensor& other) const;
    Tensor eq(double other) const;
    Tensor ne(double other) const;
    Tensor lt(double other) const;
    Tensor le(double other) const;
    Tensor gt(double other) const;
    Tensor ge(double other) const;

    // ---- matrix multiplication ----
    Tensor matmul(const Tensor& other) const;

    // ---- reductions ----
    Tensor sum() const;
    Tensor sum(long long dim, bool keepdim) const;
    Tensor mean() const;
    Tensor mean(long long dim, bool keepdim) const;
    Tensor prod() const;
    Tensor max() const;
    Tensor min() const;
    Tensor var(bool unbiased) const;
    Tensor std(bool unbiased) const;
    Tensor all() const;
    Tensor any() const;
    // Along one dimension, as sum(dim, keepdim): max and min keep the element type, prod too
    // (accumulated in it, in index order), all and any give bool.
    Tensor max(long long dim, bool keepdim) const;
    Tensor min(long long dim, bool keepdim) const;
    Tensor prod(long long dim, bool keepdim) const;
    Tensor all(long long dim, bool keepdim) const;
    Tensor any(long long dim, bool keepdim) const;
    /// int64 index of the first element equal to max(dim) (min(dim)) along dim; without dim,
    /// of the flattened tensor in row-major order (keepdim then gives a shape of ones).
    Tensor argmax(std::optional<long long> dim, bool keepdim) const;
    Tensor argmin(std::optional<long long> dim, bool keepdim) const;

private:
    std::shared_ptr<TensorImpl> impl_;
};

/// A fresh contiguous cpu tensor with uninitialised storage. A shape whose element or byte
/// count does not fit in 64 bits throws std::bad_alloc.
Tensor empty(const Shape& shape, DType dtype);

/// Product of the sizes, or false when it does not fit in size_t.
bool checked_numel(const Shape& shape, size_t& out);

/// Writes the text form "tensor(...)" of t.
std::ostream& operator<<(std::ostream& os, const Tensor& t);

/// The text form of t as a string; std::bad_alloc when the text cannot be held, never a
/// shortened text.
std::string to_text(const Tensor& t);

}  // namespace vorta
