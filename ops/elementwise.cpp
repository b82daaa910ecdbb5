#include "ops/elementwise.h"

#include <cstring>
#include <stdexcept>

#include "core/strided.h"

namespace vorta {

void require_host(const Tensor& t) {
    if (t.device().type == DeviceType::CUDA) throw std::runtime_error(kCudaDisabled);
}

Tensor elementwise_tensor_op(const Tensor& self, const Tensor& other, TensorLaunchHook hook,
                             TensorKernel kernel) {
    // Order matters: callers see the shape message before the device ones.
    if (self.shape() != other.shape()) throw std::runtime_error("Shape mismatch");
    if (self.device() != other.device()) throw std::runtime_error("Devices must match");
    const DType result_type = promote_types(self.dtype(), other.dtype());
    // A device build would launch `hook` here; this one refuses before touching any data.
    (void)hook;
    require_host(self);
    const Tensor a = self.contiguous();
    const Tensor b = other.contiguous();
    Tensor out = empty(self.shape(), result_type);
    kernel(a, b, out);
    return out;
}

Tensor elementwise_scalar_op(const Tensor& self, double x, ScalarLaunchHook hook,
                             ScalarKernel kernel) {
    (void)hook;
    require_host(self);
    const Tensor a = self.contiguous();
    Tensor out = empty(self.shape(), self.dtype());
    kernel(a, out, x);
    return out;
}

void assign_elements(Tensor& self, const Tensor& result) {
    const size_t n = self.numel();
    if (n == 0) return;
    if (self.is_contiguous() && self.dtype() == result.dtype()) {
        std::memcpy(self.data(), result.data(), n * self.element_size());
        return;
    }
    scatter_strided(result.data(), result.dtype(), self.data(), self.dtype(), self.shape(),
                    self.stride());
}

namespace elementwise_detail {

void load_doubles(const Tensor& t, size_t start, size_t count, double* dst) {
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = static_cast<const T*>(t.data()) + start;
        for (size_t i = 0; i < count; ++i) dst[i] = to_double<T>(src[i]);
    });
}

void store_doubles(Tensor& t, size_t start, size_t count, const double* src) {
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* dst = static_cast<T*>(t.data()) + start;
        for (size_t i = 0; i < count; ++i) dst[i] = from_double<T>(src[i]);
    });
}

}  // namespace elementwise_detail

}  // namespace vorta
