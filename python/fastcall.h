#pragma once
// Hot calls served straight from the C API. pybind11's overload dispatcher and its argument
// and keyword containers cost more than a small operation itself, so a few members and module
// functions are shadowed by entries that handle only their commonest argument forms. Any other
// call, and any call whose fast form fails, goes to the bound function they shadow, which stays
// the one definition of the call's behaviour, its errors included.
#include <pybind11/pybind11.h>

#include "core/tensor.h"

namespace vorta::python {

namespace py = pybind11;

/// A fast form: a new reference, or null to decline (no exception set). It may decline after
/// doing work, so it serves only calls without side effects. self is the tensor of a member,
/// the module of a module function.
using FastForm = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

namespace fastcall_detail {
/// The bound function shadowed by the entry of Fast (kept for the life of the process, like the
/// module itself), and the entry's method table.
template <FastForm Fast> inline PyObject* shadowed = nullptr;
template <FastForm Fast> inline PyMethodDef method_def{};

// Members are plain functions wrapped as instance methods, as pybind11 binds them, so the
// tensor arrives as the first argument.
template <FastForm Fast, bool Method>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames == nullptr) {
        PyObject* result = Method ? (nargs > 0 ? Fast(args[0], args + 1, nargs - 1) : nullptr)
                                  : Fast(module, args, nargs);
        if (result != nullptr) return result;
    }
    return PyObject_Vectorcall(shadowed<Fast>, args, static_cast<size_t>(nargs), kwnames);
}

template <FastForm Fast, bool Method> PyMethodDef& table(const char* name) {
    method_def<Fast> = {name,
                        reinterpret_cast<PyCFunction>(
                            reinterpret_cast<void (*)()>(entry<Fast, Method>)),
                        METH_FASTCALL | METH_KEYWORDS, nullptr};
    return method_def<Fast>;
}

void install_method(py::handle cls, const char* name, PyMethodDef& def, PyObject*& shadowed);
void install_function(py::module_& m, const char* name, PyMethodDef& def, PyObject*& shadowed);
}  // namespace fastcall_detail

/// The Tensor inside obj when obj is exactly a vorta Tensor (no subclass) holding a value.
const Tensor* exact_tensor(PyObject* obj);

/// Stores the member in out when obj is exactly a vorta dtype holding a value.
bool exact_dtype(PyObject* obj, DType& out);

/// A new reference to a Python Tensor taking over t, or null with the exception cleared.
PyObject* wrap_tensor(Tensor&& t) noexcept;

/// Shadows the method cls.name (already bound) by Fast; self is the tensor.
template <FastForm Fast> void shadow_method(py::handle cls, const char* name) {
    using namespace fastcall_detail;
    install_method(cls, name, table<Fast, true>(name), shadowed<Fast>);
}

/// Shadows the module function m.name (already bound) by Fast; self is the module.
template <FastForm Fast> void shadow_function(py::module_& m, const char* name) {
    using namespace fastcall_detail;
    install_function(m, name, table<Fast, false>(name), shadowed<Fast>);
}

/// The fast form of a member called without arguments, such as t.exp() or t.sum().
template <Tensor (Tensor::*Fn)() const>
PyObject* fast_nullary(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
    const Tensor* t = exact_tensor(self);
    if (nargs != 0 || t == nullptr) return nullptr;
    try {
        return wrap_tensor((t->*Fn)());
    } catch (...) {
        return nullptr;
    }
}

/// Shadows cls.name, bound to Fn, by fast_nullary<Fn>. Each Fn may shadow one name only.
template <Tensor (Tensor::*Fn)() const> void shadow_nullary(py::handle cls, const char* name) {
    shadow_method<fast_nullary<Fn>>(cls, name);
}

/// Tensors made by wrap_tensor stay out of pybind11's instance registry, where pybind11 looks
/// for the Python object of a returned reference. The method cls.name, which returns self by
/// reference, gets an entry that registers self first, so it hands back the very same object.
void keep_self_registered(py::handle cls, const char* name);

/// Gives the Tensor type a deallocator that frees exact, plainly held tensors without
/// pybind11's per-call type look-ups; every other instance still takes pybind11's.
void shadow_tensor_dealloc();

}  // namespace vorta::python
