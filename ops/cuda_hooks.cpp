// Empty device launch hooks: nothing in this build reaches them (cuda tensors are refused
// first), but they remain part of the extension's exported interface.
#include "ops/cuda_hooks.h"

namespace vorta {

// Each definition must keep the parameter list declared in the header: a changed type would define
// a separate overload and leave the exported function undefined. The parameters stay unnamed
// because the empty bodies read none of them. A direct call returns with the result buffer
// unwritten.
void launch_add_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_sub_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_mul_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_div_cuda(const void*, const void*, void*, unsigned long, DType) {}
// The double in second place makes these match ScalarLaunchHook, so passing one where a
// TensorLaunchHook is expected does not compile.
void launch_add_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_sub_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_mul_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_div_scalar_cuda(const void*, double, void*, unsigned long, DType) {}

// The tensor comparisons share the arithmetic hooks' signature, so elementwise_tensor_op takes
// either kind as its hook argument.
void launch_eq_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_ne_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_lt_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_le_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_gt_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_ge_cuda(const void*, const void*, void*, unsigned long, DType) {}
void launch_eq_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_ne_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_lt_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_le_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_gt_scalar_cuda(const void*, double, void*, unsigned long, DType) {}
void launch_ge_scalar_cuda(const void*, double, void*, unsigned long, DType) {}

}  // namespace vorta
