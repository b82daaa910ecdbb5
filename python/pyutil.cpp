#include "python/pyutil.h"

#include <string>

namespace vorta::python {

DType dtype_from_object(py::handle obj) {
    // Cast the None case explicitly: a null reference cast inside a bound function would be
    // reported as an overload mismatch instead of the cast error.
    if (obj.is_none()) {
        throw py::cast_error("Unable to cast Python instance of type " +
                             py::str(py::type::handle_of(obj)).cast<std::string>() +
                             " to C++ type 'vorta::DType'");
    }
    return py::cast<DType>(obj);
}

void raise_failed_index(py::handle obj) {
    if (PyLong_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) return;
    // A tensor of several elements fails as it did before tensors had __index__: with the
    // cast error, not with the TypeError of its __index__.
    if (py::isinstance<Tensor>(obj)) return;
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) throw py::error_already_set();
}

size_t size_from_object(py::handle obj) { return integer_from_object<size_t>(obj); }

bool is_non_str_sequence(py::handle obj) {
    return PySequence_Check(obj.ptr()) && !PyUnicode_Check(obj.ptr());
}

Shape shape_from_sequence(py::handle seq) {
    Shape shape;
    for_each_item(seq, [&](py::handle item) { shape.push_back(size_from_object(item)); });
    return shape;
}

bool is_dtype(py::handle obj) {
    // Looked up once: the registry search behind py::isinstance<DType> is the slow part.
    static PyObject* const dtype_type = py::detail::get_type_handle(typeid(DType), true).ptr();
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(dtype_type) ||
           PyObject_TypeCheck(obj.ptr(), reinterpret_cast<PyTypeObject*>(dtype_type));
}

std::pair<Shape, DType> parse_shape_args(const py::args& args, const py::kwargs& kwargs) {
    DType dtype = DType::Float32;
    if (kwargs.size() != 0) {
        if (PyObject* value = PyDict_GetItemString(kwargs.ptr(), "dtype")) {
            dtype = dtype_from_object(value);
        }
    }
    size_t n = args.size();
    if (n > 0 && is_dtype(args[n - 1])) {
        dtype = py::cast<DType>(args[n - 1]);
        --n;
    }
    if (n == 1 && is_non_str_sequence(args[0])) return {shape_from_sequence(args[0]), dtype};
    Shape shape(n);
    for (size_t i = 0; i < n; ++i) shape[i] = size_from_object(args[i]);
    return {shape, dtype};
}

}  // namespace vorta::python
