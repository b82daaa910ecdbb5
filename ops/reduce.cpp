// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::sum() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::sum(long long, bool) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::mean() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::mean(long long, bool) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::prod() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::max() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::min() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::var(bool) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::std(bool) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::all() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::any() const { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
