// pickle and copy support: tensors travel as (elements, type code, shape) handed to
// vorta._rebuild_tensor, the only global a tensor pickle names, so an unpickler that allows
// nothing else loads it.
#include <cstring>
#include <string>
#include <utility>

#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/interop.h"

namespace vorta::python {

namespace {

const char* const kRebuildName = "_rebuild_tensor";

py::tuple shape_tuple(const Shape& shape) {
    py::tuple out(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) out[i] = py::int_(shape[i]);
    return out;
}

// Protocol 5 hands the packed elements over as a PickleBuffer, which pickle can send out of
// band; protocols 3 and 4 get one bytes object. Protocols 0 to 2 get the bytes as a latin-1
// str, which is what pickle itself writes for bytes there, without the call of
// _codecs.encode (or, for no bytes, of builtins.bytes) that it wraps around them.
py::tuple tensor_reduce_ex(const Tensor& t, int protocol) {
    static PyObject* const rebuild = import_attr("vorta", kRebuildName);
    const Tensor c = t.contiguous();
    py::object payload;
    if (protocol >= 5) {
        static PyObject* const pickle_buffer = import_attr("pickle", "PickleBuffer");
        payload = py::reinterpret_borrow<py::object>(pickle_buffer)(py::cast(c));
    } else {
        const size_t bytes = c.numel() * c.element_size();
        const char* data = bytes != 0 ? static_cast<const char*>(c.data()) : "";
        const auto size = static_cast<Py_ssize_t>(bytes);
        payload = steal(protocol >= 3 ? PyBytes_FromStringAndSize(data, size)
                                      : PyUnicode_DecodeLatin1(data, size, nullptr));
    }
    return py::make_tuple(py::reinterpret_borrow<py::object>(rebuild),
                          py::make_tuple(std::move(payload), static_cast<int>(t.dtype()),
                                         shape_tuple(t.shape())));
}

[[noreturn]] void malformed(const std::string& why) {
    raise(PyExc_ValueError, "invalid pickled tensor: " + why);
}

DType checked_dtype(py::handle code) {
    if (!PyLong_CheckExact(code.ptr())) malformed("the element type is not an int");
    const long v = PyLong_AsLong(code.ptr());
    if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    if (v < 0 || v > 4) malformed("unknown element type code " + py::repr(code).cast<std::string>());
    return static_cast<DType>(v);
}

Shape checked_shape(py::handle obj) {
    if (!PyTuple_CheckExact(obj.ptr())) malformed("the shape is not a tuple");
    Shape shape;
    for (py::handle item : py::reinterpret_borrow<py::tuple>(obj)) {
        if (!PyLong_CheckExact(item.ptr())) malformed("a size in the shape is not an int");
        const unsigned long long v = PyLong_AsUnsignedLongLong(item.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            malformed("size " + py::repr(item).cast<std::string>() + " in the shape is out of range");
        }
        shape.push_back(static_cast<size_t>(v));
    }
    return shape;
}

// A pickle could carry any byte in a bool element; storage holds only 0 and 1.
void normalise_bools(void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) p[i] = p[i] != 0 ? 1 : 0;
}

// Rebuilds a tensor from (payload, dtype code, shape). A writable, aligned payload of exactly
// the right size is shared (out-of-band buffers and protocol 5's in-band bytearray); any other
// is copied, a str payload (protocols 0 to 2) after encoding it back to its latin-1 bytes.
// Every size is checked before a byte is read.
Tensor rebuild_tensor(py::handle payload, py::handle code, py::handle shape_obj) {
    const DType dtype = checked_dtype(code);
    const Shape shape = checked_shape(shape_obj);
    size_t numel = 0;
    size_t bytes = 0;
    if (!checked_numel(shape, numel) || __builtin_mul_overflow(numel, dtype_size(dtype), &bytes)) {
        malformed("the shape is too large");
    }
    py::object text_bytes;  // the elements of a str payload, as bytes
    if (PyUnicode_CheckExact(payload.ptr())) {
        text_bytes = py::reinterpret_steal<py::object>(
            PyUnicode_AsLatin1String(payload.ptr()));
        if (!text_bytes) {
            PyErr_Clear();
            malformed("the data text holds a character above U+00FF");
        }
        payload = text_bytes;
    }
    if (!PyObject_CheckBuffer(payload.ptr())) {
        raise(PyExc_TypeError, "invalid pickled tensor: the data is a " + type_name(payload) +
                                   ", not a buffer");
    }
    auto held = std::make_shared<HeldBuffer>();
    bool writable = true;
    if (PyObject_GetBuffer(payload.ptr(), &held->view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Clear();
        writable = false;
        if (PyObject_GetBuffer(payload.ptr(), &held->view, PyBUF_C_CONTIGUOUS) != 0) {
            throw py::error_already_set();
        }
    }
    held->held = true;
    const Py_buffer& v = held->view;
    if (static_cast<size_t>(v.len) != bytes) {
        malformed(std::to_string(v.len) + " bytes of data where the shape and type need " +
                  std::to_string(bytes));
    }
    const bool aligned = reinterpret_cast<uintptr_t>(v.buf) % dtype_size(dtype) == 0;
    if (writable && aligned && bytes != 0) {
        if (dtype == DType::Bool) normalise_bools(v.buf, numel);
        ForeignLayout layout;
        layout.data = v.buf;
        layout.shape = shape;
        layout.dtype = dtype;
        layout.stride.assign(shape.size(), 0);
        int64_t s = 1;
        for (size_t d = shape.size(); d-- > 0;) {
            layout.stride[d] = s;
            s *= static_cast<int64_t>(shape[d]);
        }
        return make_foreign_tensor(layout, std::move(held), kRebuildName);
    }
    Tensor out = empty(shape, dtype);
    if (bytes != 0) {
        std::memcpy(out.data(), v.buf, bytes);
        if (dtype == DType::Bool) normalise_bools(out.data(), numel);
    }
    return out;
}

// Loading calls the rebuild once per tensor: its commonest form, three positional arguments
// that make a tensor, skips the binding layer's argument parsing. Anything else, a failure
// included, goes to the bound function, which raises the error.
PyObject* fast_rebuild(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3) return nullptr;
    try {
        return wrap_tensor(rebuild_tensor(args[0], args[1], args[2]));
    } catch (const std::exception&) {
        PyErr_Clear();
        return nullptr;
    }
}

}  // namespace

void bind_pickle_methods(TensorClass& cls) {
    cls.def("__reduce_ex__", &tensor_reduce_ex, py::arg("protocol"), doc::reduce_ex);
    // A shallow copy is a new handle on the same memory; a deep copy owns its elements.
    cls.def("__copy__", [](const Tensor& t) { return Tensor(t.impl()); }, doc::copy);
    cls.def("__deepcopy__", [](const Tensor& t, py::handle) { return t.clone(); },
            py::arg("memo"), doc::deepcopy);
}

void bind_pickle_support(py::module_& m) {
    m.def(kRebuildName, &rebuild_tensor, py::arg("data"), py::arg("dtype"), py::arg("shape"));
    // The entry is a plain function of the module, which pickle names by module and name; the
    // bound function would pickle as an expression that eval must run.
    shadow_function<fast_rebuild>(m, kRebuildName);
}

}  // namespace vorta::python
