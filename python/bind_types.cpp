// The dtype enumeration with its aliases, and the device class.
#include <stdexcept>
#include <string>

#include "python/bindings.h"

namespace vorta::python {

void bind_dtype_and_device(py::module_& m) {
    py::enum_<DType>(m, "dtype")
        .value("float32", DType::Float32)
        .value("float64", DType::Float64)
        .value("int32", DType::Int32)
        .value("int64", DType::Int64)
        .value("bool", DType::Bool)
        .export_values();
    // Aliases are separate instances, not members of the enumeration.
    m.attr("float") = py::cast(DType::Float32);
    m.attr("double") = py::cast(DType::Float64);
    m.attr("int") = py::cast(DType::Int32);
    m.attr("long") = py::cast(DType::Int64);

    py::class_<Device>(m, "device")
        .def(py::init([](const std::string& text) { return parse_device(text); }))
        .def("__repr__", [](const Device& d) { return device_repr(d); })
        .def("__eq__", [](const Device& a, const Device& b) { return a == b; })
        .def("__eq__", [](const Device& a, const std::string& text) {
            try {
                return a == parse_device(text);
            } catch (const std::invalid_argument&) {
                return false;  // a text that names no device is simply not equal
            }
        });
}

}  // namespace vorta::python
