// PLACEHOLDER: replaced by the real bindings.
#include "python/bindings.h"

namespace vorta::python {

void bind_manual_seed(py::module_&) {}
void bind_random_factories(py::module_&) {}

}  // namespace vorta::python
