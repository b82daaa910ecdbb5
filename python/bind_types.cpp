// The dtype enumeration with its aliases, and the device class.
#include <stdexcept>
#include <string>

#include "python/bindings.h"
#include "python/docstrings.h"

namespace vorta::python {

void bind_dtype_and_device(py::module_& m) {
    py::enum_<DType> dtype_cls = py::enum_<DType>(m, "dtype", doc::dtype)
        .value("float32", DType::Float32, doc::dtype_float32)
        .value("float64", DType::Float64, doc::dtype_float64)
        .value("int32", DType::Int32, doc::dtype_int32)
        .value("int64", DType::Int64, doc::dtype_int64)
        .value("bool", DType::Bool, doc::dtype_bool)
        .export_values();
    // A member pickles as a call of the enumeration with its code, under every protocol: the
    // default reduction of protocols 0 and 1 builds the instance through object.__new__, which
    // the binding layer cannot complete.
    dtype_cls.def("__reduce__", [dtype_type = py::object(dtype_cls)](DType d) {
        return py::make_tuple(dtype_type, py::make_tuple(static_cast<int>(d)));
    }, doc::dtype_reduce);
    // help() shows a class's own __doc__ only when it is a plain string, and an enumeration's is
    // computed; keep the same text, member list included, as a string (stored through type's
    // own __doc__ setter, which the binding's metaclass does not route to).
    const py::str text = dtype_cls.attr("__doc__");
    const py::object type_type = py::module_::import("builtins").attr("type");
    type_type.attr("__dict__")["__doc__"].attr("__set__")(dtype_cls, text);
    // Aliases are separate instances, not members of the enumeration.
    m.attr("float") = py::cast(DType::Float32);
    m.attr("double") = py::cast(DType::Float64);
    m.attr("int") = py::cast(DType::Int32);
    m.attr("long") = py::cast(DType::Int64);

    py::class_<Device>(m, "device", doc::device)
        .def(py::init([](const std::string& text) { return parse_device(text); }), doc::device_init)
        .def("__repr__", [](const Device& d) { return device_repr(d); }, doc::device_repr)
        .def("__eq__", [](const Device& a, const Device& b) { return a == b; })
        .def("__eq__", [](const Device& a, const std::string& text) {
            try {
                return a == parse_device(text);
            } catch (const std::invalid_argument&) {
                return false;  // a text that names no device is simply not equal
            }
        }, doc::device_eq);
}

}  // namespace vorta::python
