// Module functions that join, split and select tensors.
#include <pybind11/stl.h>

#include "creation/join.h"
#include "python/bindings.h"

namespace vorta::python {

void bind_joining(py::module_& m) {
    m.def("cat", &cat, py::arg("tensors"), py::arg("dim") = 0);
    m.def("stack", &stack, py::arg("tensors"), py::arg("dim") = 0);
    m.def("split", &split, py::arg("tensor"), py::arg("split_size_or_sections"),
          py::arg("dim") = 0);
    m.def("chunk", &chunk, py::arg("tensor"), py::arg("chunks"), py::arg("dim") = 0);
    m.def("where", &where, py::arg("condition"), py::arg("input"), py::arg("other"));
}

}  // namespace vorta::python
