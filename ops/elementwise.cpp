/*
 * Runs the checks and the allocation around a kernel passed in as a function pointer, and moves
 * elements between strided storage and doubles. Both frames check first, allocate the result
 * second and call the kernel last, so refused operands cost no allocation. The block helpers serve
 * mixed-type arithmetic: load_doubles widens a run, round_through narrows it to an intermediate
 * type where needed, and store_doubles writes it out.
 */
#include "ops/elementwise.h"

#include <stdexcept>

#include "core/aliasing.h"
#include "core/strided.h"

namespace vorta {

void require_host(const Tensor& t) {
    if (t.device().type == DeviceType::CUDA) throw std::runtime_error(kCudaDisabled);
}

DType check_tensor_operands(const Tensor& self, const Tensor& other) {
    // Order matters: callers see the shape message before the device ones.
    if (self.shape() != other.shape()) throw std::runtime_error("Shape mismatch");
    if (self.device() != other.device()) throw std::runtime_error("Devices must match");
    const DType result_type = promote_types(self.dtype(), other.dtype());
    // The devices are equal by now, so testing self covers other too; a cpu and cuda pair has
    // already failed with the device message.
    require_host(self);
    return result_type;
}

Tensor elementwise_tensor_op(const Tensor& self, const Tensor& other, TensorLaunchHook hook,
                             TensorKernel kernel) {
    // A device build would launch `hook` once the checks pass; this one refuses before.
    (void)hook;
    const DType result_type = check_tensor_operands(self, other);
    Tensor out = empty(self.shape(), result_type);
    kernel(self, other, out);
    return out;
}

Tensor elementwise_scalar_op(const Tensor& self, double x, ScalarLaunchHook hook,
                             ScalarKernel kernel) {
    (void)hook;
    require_host(self);
    // The scalar takes no part in choosing the type: the result keeps self's, whatever x is.
    Tensor out = empty(self.shape(), self.dtype());
    kernel(self, out, x);
    return out;
}

void assign_elements(Tensor& self, const Tensor& result) {
    if (self.numel() == 0) return;
    const Tensor value = unaliased_source(self, result);
    if (self.data() == value.data()) return;  // the very same elements: nothing changes
    copy_strided(self.data(), self.dtype(), self.stride(), value.data(), value.dtype(),
                 value.stride(), self.shape());
}

namespace elementwise_detail {

void load_doubles(const void* base, DType dt, size_t pos, size_t stride, size_t count,
                  double* dst) {
    if (stride == 1) {
        // The packed conversion's vector loops give the same doubles.
        const char* from = static_cast<const char*>(base) + pos * dtype_size(dt);
        // The conversion takes a raw address, so pos is scaled by the element size: pos 3 of
        // Float64 starts at byte 24.
        convert_packed_run(dst, DType::Float64, from, dt, count);
        return;
    }
    dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* src = static_cast<const T*>(base) + pos;
        if (stride == 1) {
            for (size_t i = 0; i < count; ++i) dst[i] = to_double<T>(src[i]);
        } else {
            for (size_t i = 0; i < count; ++i) dst[i] = to_double<T>(src[i * stride]);
        }
    });
}

void store_doubles(void* base, DType dt, size_t pos, size_t stride, size_t count,
                   const double* src) {
    if (stride == 1) {
        char* to = static_cast<char*>(base) + pos * dtype_size(dt);
        convert_packed_run(to, dt, src, DType::Float64, count);
        return;
    }
    dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* dst = static_cast<T*>(base) + pos;
        if (stride == 1) {
            for (size_t i = 0; i < count; ++i) dst[i] = from_double<T>(src[i]);
        } else {
            // Elements between the steps keep their values: with pos 2, stride 3 and count 3, only
            // elements 2, 5 and 8 are written.
            for (size_t i = 0; i < count; ++i) dst[i * stride] = from_double<T>(src[i]);
        }
    });
}

void round_through(DType dt, size_t count, double* values) {
    dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The value stays a double but loses what dt cannot hold: 0.1 through a float32 comes back
        // as about 0.100000001.
        for (size_t i = 0; i < count; ++i) values[i] = to_double<T>(from_double<T>(values[i]));
    });
}

}  // namespace elementwise_detail

}  // namespace vorta
