// Python's number protocols on a one-element tensor: bool(), float(), int(), complex(),
// operator.index() and format(), as the other array libraries define them. bytes() keeps
// giving the raw elements.
#include <pybind11/complex.h>

#include <complex>
#include <type_traits>

#include "core/dispatch.h"
#include "python/bindings.h"
#include "python/docstrings.h"

namespace vorta::python {

namespace {

// A new reference from the C API as a T; null (a raised error) throws it.
template <class T> T steal_as(PyObject* obj) {
    if (obj == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<T>(obj);
}

void require_one_element(const Tensor& t) {
    if (t.numel() != 1) {
        throw py::type_error("only one-element tensors can be converted to Python scalars");
    }
}

// The element as the Python number of its type: float, int (exact for int64) or bool. The
// single element of a one-element tensor lies at data() whatever its strides.
py::object element_object(const Tensor& t) {
    return dispatch_dtype(t.dtype(), [&](auto tag) -> py::object {
        using T = typename decltype(tag)::type;
        const T v = *static_cast<const T*>(t.data());
        if constexpr (std::is_floating_point_v<T>) {
            return py::float_(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, bool_storage>) {
            return py::bool_(v != 0);
        } else {
            return py::int_(static_cast<long long>(v));
        }
    });
}

bool tensor_bool(const Tensor& t) {
    if (t.numel() != 1) {
        throw py::value_error(
            "The truth value of a tensor with more than one element is ambiguous");
    }
    return read_element(t.data(), t.dtype()) != 0.0;  // NaN is true, as for a float
}

double tensor_float(const Tensor& t) {
    require_one_element(t);
    return read_element(t.data(), t.dtype());
}

std::complex<double> tensor_complex(const Tensor& t) { return {tensor_float(t), 0.0}; }

// Truncates as int() does, through int() itself: NaN and infinities raise its ValueError and
// OverflowError, large floats stay exact, and a bool gives the plain int __int__ must return.
py::int_ tensor_int(const Tensor& t) {
    require_one_element(t);
    return steal_as<py::int_>(PyNumber_Long(element_object(t).ptr()));
}

// Only integer and bool elements stand for an index: range(t) and seq[t] refuse a float.
py::int_ tensor_index(const Tensor& t) {
    require_one_element(t);
    if (is_floating(t.dtype())) {
        throw py::type_error("only integer or bool tensors can be converted to an index");
    }
    return tensor_int(t);
}

// The buffer export read as bytes, which is what bytes(t) gave before __index__ existed: the
// raw elements in row-major order.
py::bytes tensor_bytes(const Tensor& t) {
    const py::object exporter = py::cast(t);
    return steal_as<py::bytes>(PyBytes_FromObject(exporter.ptr()));
}

py::str tensor_format(const Tensor& t, const py::str& format_spec) {
    if (PyUnicode_GetLength(format_spec.ptr()) == 0) return py::str(to_text(t));
    if (t.numel() != 1) {
        throw py::type_error("unsupported format string passed to Tensor.__format__");
    }
    return steal_as<py::str>(PyObject_Format(element_object(t).ptr(), format_spec.ptr()));
}

}  // namespace

void bind_number_protocols(TensorClass& cls) {
    cls.def("__bool__", &tensor_bool, doc::op_bool)
        .def("__float__", &tensor_float, doc::op_float)
        .def("__int__", &tensor_int, doc::op_int)
        .def("__index__", &tensor_index, doc::op_index)
        .def("__complex__", &tensor_complex, doc::op_complex)
        .def("__bytes__", &tensor_bytes, doc::op_bytes)
        .def("__format__", &tensor_format, py::arg("format_spec"), doc::op_format);
}

}  // namespace vorta::python
