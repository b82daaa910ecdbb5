// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "creation/join.h"

namespace vorta {

Tensor cat(const std::vector<Tensor>&, long long) { throw std::logic_error("not implemented yet"); }
Tensor stack(const std::vector<Tensor>&, long long) { throw std::logic_error("not implemented yet"); }
std::vector<Tensor> split(const Tensor&, size_t, long long) { throw std::logic_error("not implemented yet"); }
std::vector<Tensor> chunk(const Tensor&, size_t, long long) { throw std::logic_error("not implemented yet"); }
Tensor where(const Tensor&, const Tensor&, const Tensor&) { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
