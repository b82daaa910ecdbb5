#include "python/fastcall.h"

#include "python/bindings.h"

namespace vorta::python {

namespace fastcall_detail {

PyObject* call_shadowed(PyObject* fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return PyObject_Vectorcall(fn, args, static_cast<size_t>(nargs), kwnames);
}

namespace {
// The plain function behind a bound member: pybind11 stores methods as instance methods.
PyObject* underlying_function(PyObject* attr) {
    return PyInstanceMethod_Check(attr) ? PyInstanceMethod_GET_FUNCTION(attr) : attr;
}

// The shadowed function's own text: its record lives as long as the function, which is kept.
const char* doc_of(PyObject* fn) {
    return PyCFunction_Check(fn) ? reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_doc
                                 : nullptr;
}
}  // namespace

void install_method(py::handle cls, const char* name, PyMethodDef& def, PyObject*& shadowed) {
    const py::object attr = cls.attr("__dict__")[name];
    shadowed = py::reinterpret_borrow<py::object>(underlying_function(attr.ptr())).release().ptr();
    def.ml_doc = doc_of(shadowed);
    const auto function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&def, nullptr, cls.attr("__module__").ptr()));
    if (!function) throw py::error_already_set();
    const auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    cls.attr(name) = method;
}

void install_function(py::module_& m, const char* name, PyMethodDef& def, PyObject*& shadowed) {
    shadowed = py::object(m.attr(name)).release().ptr();
    def.ml_doc = doc_of(shadowed);
    const auto function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&def, m.ptr(), m.attr("__name__").ptr()));
    if (!function) throw py::error_already_set();
    m.attr(name) = function;
}

}  // namespace fastcall_detail

const Tensor* exact_tensor(PyObject* obj) {
    static PyTypeObject* const tensor_type =
        reinterpret_cast<PyTypeObject*>(py::type::of<Tensor>().ptr());
    if (Py_TYPE(obj) != tensor_type) return nullptr;
    auto* inst = reinterpret_cast<py::detail::instance*>(obj);
    const py::detail::value_and_holder v_h = inst->get_value_and_holder();
    return v_h.holder_constructed() ? v_h.value_ptr<Tensor>() : nullptr;
}

PyObject* wrap_tensor(Tensor&& t) noexcept {
    try {
        return py::cast(std::move(t)).release().ptr();
    } catch (...) {
        PyErr_Clear();
        return nullptr;
    }
}

}  // namespace vorta::python
