#include "python/fastcall.h"

#include <deque>
#include <memory>
#include <new>

#include "core/immortal.h"
#include "python/bindings.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

static_assert(PYBIND11_VERSION_MAJOR == 3 && PYBIND11_VERSION_MINOR == 1,
              "the Tensor instance handling below follows pybind11 3.1's instance layout");

namespace vorta::python {

namespace fastcall_detail {

namespace {
// The plain function behind a bound member: pybind11 stores methods as instance methods.
PyObject* underlying_function(PyObject* attr) {
    return PyInstanceMethod_Check(attr) ? PyInstanceMethod_GET_FUNCTION(attr) : attr;
}

// The entry's function object for def, carrying fn's own text (fn's record lives as long as
// fn, which is never released).
py::object entry_function(PyMethodDef& def, PyObject* fn, PyObject* self, PyObject* module_name) {
    def.ml_doc = PyCFunction_Check(fn) ? reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_doc
                                       : nullptr;
    auto function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, self, module_name));
    if (!function) throw py::error_already_set();
    return function;
}

// Makes function the member cls.name, wrapped as an instance method as pybind11 binds them.
void set_member(py::handle cls, const char* name, const py::object& function) {
    const auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    cls.attr(name) = method;
}

// The plain function behind the bound member cls.name; borrowed: the class holds it until the
// member is replaced.
PyObject* member_function(py::handle cls, const char* name) {
    return underlying_function(py::object(cls.attr("__dict__")[name]).ptr());
}

// Keeps fn, for the life of the process, as the function an entry shadows.
void keep_shadowed(PyObject* fn, PyObject*& shadowed) {
    shadowed = py::reinterpret_borrow<py::object>(fn).release().ptr();
}
}  // namespace

void install_method(py::handle cls, const char* name, PyMethodDef& def, PyObject*& shadowed) {
    PyObject* const fn = member_function(cls, name);
    keep_shadowed(fn, shadowed);
    set_member(cls, name, entry_function(def, fn, nullptr, cls.attr("__module__").ptr()));
}

void install_function(py::module_& m, const char* name, PyMethodDef& def, PyObject*& shadowed) {
    const py::object fn = m.attr(name);
    keep_shadowed(fn.ptr(), shadowed);
    m.attr(name) = entry_function(def, fn.ptr(), m.ptr(), m.attr("__name__").ptr());
}

}  // namespace fastcall_detail

namespace {
PyTypeObject* tensor_type() {
    static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<Tensor>().ptr());
    return type;
}

// pybind11 keeps a Tensor in its instance as a value pointer followed by the unique_ptr holder
// (the "simple layout"), and registers every instance by value address. The type's record
// when that is the layout of a Tensor, else null (and pybind11's own paths are used).
const py::detail::type_info* simple_tensor_record() {
    static const py::detail::type_info* const simple_record = [] {
        const py::detail::type_info* record = py::detail::get_type_info(typeid(Tensor));
        const bool simple =
            record != nullptr && record->type == tensor_type() && record->simple_ancestors &&
            py::detail::all_type_info(tensor_type()).size() == 1 &&
            record->holder_size_in_ptrs <= py::detail::instance_simple_holder_in_ptrs();
        return simple ? record : nullptr;
    }();
    return simple_record;
}

// What the generic cast of a moved Tensor builds, without its per-call registry look-ups.
// The instance is left out of pybind11's registry (an insert and an erase per tensor) until a
// method that returns self by reference needs it there: see keep_self_registered.
PyObject* wrap_simple(Tensor&& t) {
    PyObject* const self = tensor_type()->tp_alloc(tensor_type(), 0);  // zero-filled
    if (self == nullptr) throw py::error_already_set();
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    inst->simple_layout = true;
    inst->owned = true;
    // Until the holder exists, deallocating self finds no value and frees nothing else.
    auto value = std::make_unique<Tensor>(std::move(t));
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker cannot see into the interpreter's arenas, where self lives: the tensor
    // is marked as reachable, as the registry's reference to it used to make it, so that
    // tensors the interpreter still holds at exit are not reported.
    __lsan_ignore_object(value.get());
#endif
    inst->simple_value_holder[0] = value.get();
    new (&inst->simple_value_holder[1]) std::unique_ptr<Tensor>(std::move(value));
    inst->simple_holder_constructed = true;
    return self;
}

destructor generic_dealloc = nullptr;  // pybind11's deallocator of the Tensor type

// pybind11's deallocation of an exact Tensor in the simple layout, with the record known; any
// other instance (subclass, weak references, keep-alive patients...) takes pybind11's own.
void tensor_dealloc(PyObject* self) {
    const py::detail::type_info* const record = simple_tensor_record();
    PyTypeObject* const type = Py_TYPE(self);
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    const bool plain = record != nullptr && type == tensor_type() && inst->simple_layout &&
                       inst->owned && inst->simple_holder_constructed &&
                       inst->weakrefs == nullptr &&
                       !inst->has_patients && type->tp_dictoffset == 0 &&
                       !PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC);
    if (!plain) {
        generic_dealloc(self);
        return;
    }
    if (inst->simple_instance_registered &&
        !py::detail::deregister_instance(inst, inst->simple_value_holder[0], record)) {
        py::pybind11_fail("pybind11_object_dealloc(): Tried to deallocate unregistered instance!");
    }
    {
        // A pending exception must survive whatever the tensor's release runs.
        const py::error_scope scope;
        using Holder = std::unique_ptr<Tensor>;
        std::launder(reinterpret_cast<Holder*>(&inst->simple_value_holder[1]))->~Holder();
        inst->simple_holder_constructed = false;
        inst->simple_value_holder[0] = nullptr;
    }
    type->tp_free(self);
    Py_DECREF(type);
}

// Puts a Tensor made by wrap_simple into pybind11's registry; false with a Python error set
// when that fails. Every other instance was made, and registered, by pybind11 itself.
bool register_simple(PyObject* obj) {
    const py::detail::type_info* const record = simple_tensor_record();
    auto* inst = reinterpret_cast<py::detail::instance*>(obj);
    if (record == nullptr || Py_TYPE(obj) != tensor_type() || !inst->simple_layout ||
        !inst->simple_holder_constructed || inst->simple_instance_registered) {
        return true;
    }
    try {
        py::detail::register_instance(inst, inst->simple_value_holder[0], record);
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
    inst->simple_instance_registered = true;
    return true;
}

// The entry of a method kept by keep_self_registered; the bound method rides in as `method`.
PyObject* registering_entry(PyObject* method, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    if (nargs > 0 && !register_simple(args[0])) return nullptr;
    return PyObject_Vectorcall(method, args, static_cast<size_t>(nargs), kwnames);
}
}  // namespace

void keep_self_registered(py::handle cls, const char* name) {
    using namespace fastcall_detail;
    PyObject* const method = member_function(cls, name);
    // The tables must outlive the functions, which may live until the process ends; a deque
    // keeps their addresses as it grows.
    static Immortal<std::deque<PyMethodDef>> tables;
    PyMethodDef& def = tables.get().emplace_back(PyMethodDef{
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(registering_entry)),
        METH_FASTCALL | METH_KEYWORDS, nullptr});
    set_member(cls, name, entry_function(def, method, method, cls.attr("__module__").ptr()));
}

void shadow_tensor_dealloc() {
    if (generic_dealloc != nullptr) return;
    generic_dealloc = tensor_type()->tp_dealloc;
    tensor_type()->tp_dealloc = tensor_dealloc;
}

const Tensor* exact_tensor(PyObject* obj) {
    if (Py_TYPE(obj) != tensor_type()) return nullptr;
    const auto* inst = reinterpret_cast<const py::detail::instance*>(obj);
    if (!inst->simple_layout || !inst->simple_holder_constructed) {
        const py::detail::value_and_holder v_h =
            const_cast<py::detail::instance*>(inst)->get_value_and_holder();
        return v_h.holder_constructed() ? v_h.value_ptr<Tensor>() : nullptr;
    }
    return static_cast<const Tensor*>(inst->simple_value_holder[0]);
}

bool exact_dtype(PyObject* obj, DType& out) {
    // Looked up once: the registry search behind a dtype cast is the slow part of a small call.
    static PyObject* const dtype_type = py::detail::get_type_handle(typeid(DType), true).ptr();
    if (Py_TYPE(obj) != reinterpret_cast<PyTypeObject*>(dtype_type)) return false;
    const auto* inst = reinterpret_cast<const py::detail::instance*>(obj);
    if (!inst->simple_layout || !inst->simple_holder_constructed) return false;
    out = *static_cast<const DType*>(inst->simple_value_holder[0]);
    return true;
}

PyObject* wrap_tensor(Tensor&& t) noexcept {
    const py::detail::type_info* const record = simple_tensor_record();
    try {
        if (record != nullptr) return wrap_simple(std::move(t));
        return py::cast(std::move(t)).release().ptr();
    } catch (...) {
        PyErr_Clear();
        return nullptr;
    }
}

}  // namespace vorta::python
