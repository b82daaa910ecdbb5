#pragma once
// Free functions that create new tensors.
#include "core/tensor.h"

namespace vorta {

Tensor zeros(const Shape& shape, DType dtype);
Tensor ones(const Shape& shape, DType dtype);
/// Every element the element conversion of value.
Tensor full(const Shape& shape, double value, DType dtype);
/// n x m with ones on the main diagonal.
Tensor eye(size_t n, size_t m, DType dtype);
/// start, start+step, ... strictly before end, by repeated addition in double.
Tensor arange(double start, double end, double step, DType dtype);
/// steps values from start to end.
Tensor linspace(double start, double end, size_t steps, DType dtype);
Tensor empty_like(const Tensor& input, DType dtype);
Tensor zeros_like(const Tensor& input, DType dtype);
Tensor ones_like(const Tensor& input, DType dtype);
Tensor full_like(const Tensor& input, double value, DType dtype);

/// Writes the element conversion of value into every element of a contiguous tensor.
void fill_tensor(Tensor& t, double value);

}  // namespace vorta
