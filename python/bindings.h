#pragma once
// Registration entry points of the Python module, one group per area. module.cpp calls them
// in the order in which the module's attributes and the Tensor members must appear.
#include <pybind11/pybind11.h>

#include "core/tensor.h"

namespace vorta::python {

namespace py = pybind11;
using TensorClass = py::class_<Tensor>;

// module.cpp order: types, Tensor members, module functions.
void bind_dtype_and_device(py::module_& m);

void bind_tensor_core(TensorClass& cls);         // __repr__ ... element_size
void bind_conversion_methods(TensorClass& cls);  // item, tolist
void bind_indexing(TensorClass& cls);            // __len__, __getitem__, __setitem__
void bind_views(TensorClass& cls);               // T ... flatten
void bind_arith_methods(TensorClass& cls);       // add ... zero_
void bind_unary_methods(TensorClass& cls);       // pow ... clamp
void bind_compare_methods(TensorClass& cls);     // eq ... ge
void bind_arith_operators(TensorClass& cls);     // __add__ ... __itruediv__
void bind_unary_operators(TensorClass& cls);     // __pow__, __neg__
void bind_compare_operators(TensorClass& cls);   // __eq__ ... __ge__
void bind_matmul_operator(TensorClass& cls);     // __matmul__
void bind_reductions(TensorClass& cls);          // sum ... any
void bind_matmul_method(TensorClass& cls);       // matmul
void bind_number_protocols(TensorClass& cls);    // __bool__ ... __format__
void bind_astype(TensorClass& cls);              // astype

void bind_manual_seed(py::module_& m);
void bind_joining(py::module_& m);             // cat, stack, split, chunk, where
void bind_factories(py::module_& m);           // empty, zeros, ones, full, eye, arange
void bind_tensor_function(py::module_& m);     // tensor
void bind_linspace(py::module_& m);
void bind_random_factories(py::module_& m);    // rand, randn, randint
void bind_like_factories(py::module_& m);      // empty_like ... full_like
void bind_asarray(py::module_& m);
void bind_thread_count(py::module_& m);        // set_num_threads, get_num_threads

}  // namespace vorta::python
