#pragma once
// Sums along one dimension, for Tensor::sum(dim) and mean(dim).
#include <cstddef>

#include "core/tensor.h"

namespace vorta {

/// Adds the elements of x (any strides, x.numel() > 0) along dimension d into `out`: a packed,
/// zero-filled buffer of x's sum type (int64 for bool, else x's own) with x's shape less
/// dimension d. Each output receives its elements in index order, added in the output type;
/// integer sums wrap around.
void sum_along(const Tensor& x, size_t d, void* out);

}  // namespace vorta
