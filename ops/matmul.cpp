// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::matmul(const Tensor&) const { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
