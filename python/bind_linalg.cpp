// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_matmul_operator(TensorClass&) {}
void bind_matmul_method(TensorClass&) {}
void bind_reductions(TensorClass&) {}

}  // namespace vorta::python
