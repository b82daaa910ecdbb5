// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "core/tensor.h"

namespace vorta {

Tensor Tensor::view(const std::vector<long long>&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::reshape(const std::vector<long long>&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::transpose(size_t, size_t) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::t() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::squeeze() const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::squeeze(long long) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::unsqueeze(long long) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::permute(const std::vector<long long>&) const { throw std::logic_error("not implemented yet"); }
Tensor Tensor::flatten(long long, long long) const { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
