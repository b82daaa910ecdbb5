// Tensor members for text form, metadata, device moves and copies.
#include <sstream>
#include <string>

#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"

namespace vorta::python {

namespace {
py::tuple to_tuple(const Shape& values) {
    py::tuple out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = py::int_(values[i]);
    return out;
}

std::string render(const Tensor& t) { return to_text(t); }
}  // namespace

void bind_tensor_core(TensorClass& cls) {
    cls.def("__repr__", &render, doc::repr)
        .def("__str__", &render, doc::repr)
        .def("numel", &Tensor::numel, doc::numel)
        .def_property_readonly("shape", [](const Tensor& t) { return to_tuple(t.shape()); }, doc::shape)
        .def("stride", [](const Tensor& t) { return to_tuple(t.stride()); }, doc::stride)
        .def("offset", &Tensor::offset, doc::offset)
        .def_property_readonly("dtype", &Tensor::dtype, doc::dtype_property)
        .def_property_readonly("ndim", &Tensor::dim, doc::ndim)
        .def_property_readonly("device", &Tensor::device, doc::device_property)
        .def("to", [](const Tensor& t, const Device& d) { return t.to(d); })
        .def("to", [](const Tensor& t, const std::string& name) { return t.to(parse_device(name)); },
             doc::to)
        .def_property_readonly("is_contiguous", &Tensor::is_contiguous, doc::is_contiguous)
        .def("contiguous", &Tensor::contiguous, doc::contiguous)
        .def("clone", &Tensor::clone, doc::clone)
        .def("element_size", &Tensor::element_size, doc::element_size);
    shadow_nullary<&Tensor::contiguous>(cls, "contiguous");
    shadow_nullary<&Tensor::clone>(cls, "clone");
}

}  // namespace vorta::python
