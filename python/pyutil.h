#pragma once
// Argument conversions shared by the bindings.
#include <pybind11/pybind11.h>

#include <utility>

#include "core/tensor.h"

namespace vorta::python {

namespace py = pybind11;

/// A dtype member; None or any other object raises the cast error (RuntimeError).
DType dtype_from_object(py::handle obj);

/// One size from a Python object; floats, negatives and non-numbers raise the cast error.
size_t size_from_object(py::handle obj);

/// True for instances of the dtype enumeration.
bool is_dtype(py::handle obj);

/// True for objects that pass the sequence protocol check and are not str.
bool is_non_str_sequence(py::handle obj);

/// Items of a sequence, or the positional arguments themselves, as sizes.
Shape shape_from_sequence(py::handle seq);

/// The shape-argument convention: separate sizes or one sequence, optional trailing dtype
/// member, optional "dtype" keyword (the positional one wins); default float32.
std::pair<Shape, DType> parse_shape_args(const py::args& args, const py::kwargs& kwargs);

/// Binding body of a factory called with the shape-argument convention.
template <Tensor (*Factory)(const Shape&, DType)>
Tensor call_with_shape_args(const py::args& args, const py::kwargs& kwargs) {
    const auto [shape, dtype] = parse_shape_args(args, kwargs);
    return Factory(shape, dtype);
}

}  // namespace vorta::python
