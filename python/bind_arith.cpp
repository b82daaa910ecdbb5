// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_arith_methods(TensorClass&) {}
void bind_unary_methods(TensorClass&) {}
void bind_compare_methods(TensorClass&) {}
void bind_arith_operators(TensorClass&) {}
void bind_unary_operators(TensorClass&) {}
void bind_compare_operators(TensorClass&) {}

}  // namespace vorta::python
