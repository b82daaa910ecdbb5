#pragma once
// Argument conversions shared by the bindings.
#include <pybind11/pybind11.h>

#include <utility>

#include "core/tensor.h"

namespace vorta::python {

namespace py = pybind11;

/// A dtype member; None or any other object raises the cast error (RuntimeError).
DType dtype_from_object(py::handle obj);

/// Raises the exception of obj's __index__ when obj has one and it fails (a Tensor excepted);
/// otherwise returns.
void raise_failed_index(py::handle obj);

/// obj as an integer of type T through pybind11's cast. pybind11 hides a failing __index__
/// behind its cast error; here that failure propagates as the object's own exception.
template <class T> T integer_from_object(py::handle obj) {
    try {
        return py::cast<T>(obj);
    } catch (const py::cast_error&) {
        raise_failed_index(obj);
        throw;
    }
}

/// Calls f with each item of a sequence in order. A failing __len__ or __getitem__ raises the
/// sequence's own exception.
template <class F> void for_each_item(py::handle seq, F&& f) {
    const Py_ssize_t n = PySequence_Size(seq.ptr());
    if (n < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(seq.ptr(), i));
        if (!item) throw py::error_already_set();
        f(item);
    }
}

/// One size from a Python object; floats, negatives and non-numbers raise the cast error.
size_t size_from_object(py::handle obj);

/// Rewrites the help of the overloaded member cls.name from pybind11's numbered list of
/// signatures to the signature lines one after the other, in the order bound, then the text:
/// a name that gained overloads keeps its former signature as the first line of its help.
void list_signatures_first(py::handle cls, const char* name);

/// True for instances of the dtype enumeration.
bool is_dtype(py::handle obj);

/// True for objects that pass the sequence protocol check and are not str.
bool is_non_str_sequence(py::handle obj);

/// Items of a sequence, or the positional arguments themselves, as sizes.
Shape shape_from_sequence(py::handle seq);

/// The shape-argument convention: separate sizes or one sequence, optional trailing dtype
/// member, optional "dtype" keyword (the positional one wins); default float32.
std::pair<Shape, DType> parse_shape_args(const py::args& args, const py::kwargs& kwargs);

/// tensor(data, dtype): a new tensor from a Python number or nested sequences of numbers.
Tensor tensor_from_python(py::object data, py::object dtype);

/// A result that is either an object the call was given (the very tensor, as NumPy's copy=False
/// hands back) or a new tensor; signatures name it as a Tensor.
struct SelfOrNew {
    py::object obj;
};

/// Binding body of a factory called with the shape-argument convention.
template <Tensor (*Factory)(const Shape&, DType)>
Tensor call_with_shape_args(const py::args& args, const py::kwargs& kwargs) {
    const auto [shape, dtype] = parse_shape_args(args, kwargs);
    return Factory(shape, dtype);
}

}  // namespace vorta::python

namespace pybind11::detail {
template <> class type_caster<vorta::python::SelfOrNew> {
public:
    PYBIND11_TYPE_CASTER(vorta::python::SelfOrNew, make_caster<vorta::Tensor>::name);
    static handle cast(const vorta::python::SelfOrNew& src, return_value_policy, handle) {
        return src.obj.inc_ref();
    }
};
}  // namespace pybind11::detail
