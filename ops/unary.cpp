// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::pow(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::pow(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::sqrt() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::exp() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::log() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::abs() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::neg() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::clamp(double, double) const { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
