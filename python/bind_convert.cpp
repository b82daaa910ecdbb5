// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_conversion_methods(TensorClass&) {}

}  // namespace vorta::python
