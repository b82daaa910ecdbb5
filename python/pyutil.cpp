#include "python/pyutil.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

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

void list_signatures_first(py::handle cls, const char* name) {
    PyObject* attr = py::object(cls.attr("__dict__")[name]).ptr();
    PyObject* fn = PyInstanceMethod_Check(attr) ? PyInstanceMethod_GET_FUNCTION(attr) : attr;
    if (!PyCFunction_Check(fn)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
    if (def->ml_doc == nullptr) return;
    // pybind11 writes "name(*args, **kwargs)", "Overloaded function.", then "1. signature",
    // "2. signature", ... each after an empty line, then the text.
    std::istringstream in(def->ml_doc);
    std::string line;
    std::getline(in, line);
    if (line != std::string(name) + "(*args, **kwargs)") return;
    std::getline(in, line);
    std::vector<std::string> signatures;
    std::string rest;
    while (std::getline(in, line)) {
        const size_t dot = line.find(". ");
        const bool numbered = dot != std::string::npos && dot > 0 &&
                              line.find_first_not_of("0123456789") == dot;
        if (line.empty() && rest.empty()) continue;
        if (numbered && rest.empty()) {
            signatures.push_back(line.substr(dot + 2));
            continue;
        }
        rest += line + "\n";
    }
    std::string text;
    for (const std::string& s : signatures) text += s + "\n";
    text += "\n" + rest;
    // pybind11 owns the text as malloc'd memory, freed with the function.
    char* const copy = strdup(text.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    std::free(const_cast<char*>(def->ml_doc));
    def->ml_doc = copy;
}

}  // namespace vorta::python
