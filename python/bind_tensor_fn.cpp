// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_tensor_function(py::module_&) {}

}  // namespace vorta::python
