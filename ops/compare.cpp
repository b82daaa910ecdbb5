// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::eq(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::eq(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::ne(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::ne(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::lt(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::lt(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::le(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::le(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::gt(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::gt(double) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::ge(const Tensor&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::ge(double) const { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
