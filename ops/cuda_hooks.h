#pragma once
// Device launch hooks of the elementwise operations. A device build would start its kernels
// here; this host-only build refuses cuda tensors before a hook could run, so the bodies are
// empty. They stay exported so the extension keeps the entry points of a device build (the core
// is compiled with hidden visibility, hence the explicit attribute).
#include "core/dtype.h"

#if defined(__GNUC__)
#define VORTA_HOOK_EXPORT __attribute__((visibility("default")))
#else
#define VORTA_HOOK_EXPORT
#endif

namespace vorta {

/// Tensor-tensor hook: first operand, second operand, result, element count, element type.
using TensorLaunchHook = void (*)(const void*, const void*, void*, unsigned long, DType);
/// Tensor-scalar hook: operand, scalar, result, element count, element type.
using ScalarLaunchHook = void (*)(const void*, double, void*, unsigned long, DType);

/// Arithmetic between two tensors of one element type, n elements each.
VORTA_HOOK_EXPORT void launch_add_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_sub_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_mul_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_div_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
/// Arithmetic between a tensor and a scalar.
VORTA_HOOK_EXPORT void launch_add_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_sub_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_mul_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_div_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);

/// Comparisons between two tensors (1/0 in the element type).
VORTA_HOOK_EXPORT void launch_eq_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_ne_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_lt_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_le_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_gt_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
VORTA_HOOK_EXPORT void launch_ge_cuda(const void* a, const void* b, void* out, unsigned long n,
                                       DType dtype);
/// Comparisons between a tensor and a scalar.
VORTA_HOOK_EXPORT void launch_eq_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_ne_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_lt_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_le_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_gt_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);
VORTA_HOOK_EXPORT void launch_ge_scalar_cuda(const void* a, double scalar, void* out,
                                              unsigned long n, DType dtype);

}  // namespace vorta
