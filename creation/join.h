#pragma once
// Joining, splitting and selection; every result owns fresh storage.
#include <vector>

#include "core/tensor.h"

namespace vorta {

Tensor cat(const std::vector<Tensor>& tensors, long long dim);
Tensor stack(const std::vector<Tensor>& tensors, long long dim);
std::vector<Tensor> split(const Tensor& tensor, size_t split_size, long long dim);
std::vector<Tensor> chunk(const Tensor& tensor, size_t chunks, long long dim);
/// Elementwise condition ? input : other, in input's dtype.
Tensor where(const Tensor& condition, const Tensor& input, const Tensor& other);

}  // namespace vorta
