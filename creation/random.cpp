// PLACEHOLDER: replaced by the real implementation.
#include <stdexcept>

#include "creation/random.h"

namespace vorta {

void manual_seed(uint64_t) { throw std::logic_error("not implemented yet"); }
Tensor rand(const Shape&, DType) { throw std::logic_error("not implemented yet"); }
Tensor randn(const Shape&, DType) { throw std::logic_error("not implemented yet"); }
Tensor randint(int64_t, int64_t, const Shape&, DType) { throw std::logic_error("not implemented yet"); }

}  // namespace vorta
