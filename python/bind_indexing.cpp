// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_indexing(TensorClass&) {}

}  // namespace vorta::python
