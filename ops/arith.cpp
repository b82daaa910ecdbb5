// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::add(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::add(double) const { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::add_(const Tensor&) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::add_(double) { throw std::logic_error("not implemented yet"); }
Tensor Tensor::sub(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::sub(double) const { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::sub_(const Tensor&) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::sub_(double) { throw std::logic_error("not implemented yet"); }
Tensor Tensor::mul(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::mul(double) const { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::mul_(const Tensor&) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::mul_(double) { throw std::logic_error("not implemented yet"); }
Tensor Tensor::div(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::div(double) const { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::div_(const Tensor&) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::div_(double) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::fill_(double) { throw std::logic_error("not implemented yet"); }
Tensor& Tensor::zero_() { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
