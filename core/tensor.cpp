#include "core/tensor.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/immortal.h"
#include "core/strided.h"

namespace vorta {

TensorImpl::TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, DType dtype,
                       Device device)
    : storage_(std::move(storage)),
      shape_(shape),
      stride_(shape.size()),
      dtype_(dtype),
      device_(device) {
    compute_stride();
}

TensorImpl::TensorImpl(std::shared_ptr<Storage> storage, const Shape& shape, const Shape& stride,
                       size_t offset, DType dtype, Device device)
    : storage_(std::move(storage)),
      shape_(shape),
      stride_(stride),
      offset_(offset),
      dtype_(dtype),
      device_(device) {}

void TensorImpl::compute_stride() {
    const size_t n = shape_.size();
    if (n == 0) return;
    stride_[n - 1] = 1;
    for (size_t i = n - 1; i-- > 0;) stride_[i] = stride_[i + 1] * shape_[i + 1];
}

bool checked_numel(const Shape& shape, size_t& out) {
    size_t n = 1;
    bool overflow = false;
    for (size_t s : shape) {
        if (s == 0) {
            out = 0;
            return true;  // a zero size makes any product fit
        }
        if (__builtin_mul_overflow(n, s, &n)) overflow = true;
    }
    out = n;
    return !overflow;
}

namespace {
// The host allocator holds no state, so one instance serves every storage. It is never
// destroyed, so storages hold it by a handle without a reference count: handing it to each new
// tensor costs no atomic updates of a shared count.
const std::shared_ptr<Allocator>& host_allocator() {
    static Immortal<CPUAllocator> allocator;
    static Immortal<const std::shared_ptr<Allocator>> instance(std::shared_ptr<Allocator>(),
                                                               &allocator.get());
    return instance.get();
}
}  // namespace

Tensor empty(const Shape& shape, DType dtype) {
    size_t numel = 0;
    size_t bytes = 0;
    // A wrapped count would give a tensor claiming more elements than its storage holds.
    if (!checked_numel(shape, numel) || __builtin_mul_overflow(numel, dtype_size(dtype), &bytes)) {
        throw std::bad_alloc();
    }
    auto storage = Storage::make(bytes, host_allocator());
    return Tensor(std::make_shared<TensorImpl>(std::move(storage), shape, dtype, Device{}));
}

bool Tensor::is_contiguous() const {
    size_t expected = 1;
    const Shape& sh = shape();
    const Shape& st = stride();
    for (size_t i = sh.size(); i-- > 0;) {
        if (sh[i] == 1) continue;
        if (st[i] != expected) return false;
        expected *= sh[i];
    }
    return true;
}

Tensor Tensor::contiguous() const {
    if (is_contiguous()) return *this;
    Tensor out = empty(shape(), dtype());
    strided_copy(*this, out.data());
    return out;
}

Tensor Tensor::clone() const {
    const HostLockRelease unlocked(numel());
    Tensor out = empty(shape(), dtype());
    // A logical-order copy, so the clone of any view equals the view element for element.
    if (is_contiguous()) {
        if (out.numel() != 0) std::memcpy(out.data(), data(), numel() * element_size());
    } else {
        strided_copy(*this, out.data());
    }
    if (device() != Device{}) out = out.to(device());
    return out;
}

Tensor Tensor::astype(DType target) const {
    if (device() != Device{}) throw std::runtime_error(kCudaDisabled);
    // A view of the same type is packed as contiguous() packs it, in whole tiles.
    if (target == dtype() && !is_contiguous()) return contiguous();
    Tensor out = empty(shape(), target);
    // Each element through the element conversion, shared out over the pool; a transposed
    // layout is converted tile by tile.
    copy_strided(out.data(), target, packed_strides(shape()), data(), dtype(), stride(), shape());
    return out;
}

Tensor Tensor::to(const Device& target) const {
    if (target == device()) return *this;
    if (target.type == DeviceType::CUDA) throw std::runtime_error(kCudaDisabled);
    return *this;
}

double Tensor::item_double() const {
    if (numel() != 1) throw std::runtime_error("item() can only be called for 1-element tensors");
    // Any layout: the single element sits at the first-element address.
    return read_element(data(), dtype());
}

}  // namespace vorta
