#pragma once
// Sums along one dimension, for Tensor::sum(dim) and mean(dim), and the dimension rules every
// reduction along a dimension shares.
#include <cstddef>

#include "core/tensor.h"

namespace vorta {

/// dim with the dimension count added when negative; std::out_of_range "dim out of range"
/// unless it then names one of ndim dimensions.
size_t normalise_dim(long long dim, size_t ndim);

/// shape without dimension d, or with size 1 there when keepdim.
Shape reduced_shape(const Shape& shape, size_t d, bool keepdim);

/// Adds the elements of x (any strides, x.numel() > 0) along dimension d into `out`: a packed,
/// zero-filled buffer of x's sum type (int64 for bool, else x's own) with x's shape less
/// dimension d. Each output receives its elements in index order, added in the output type;
/// integer sums wrap around.
void sum_along(const Tensor& x, size_t d, void* out);

}  // namespace vorta
