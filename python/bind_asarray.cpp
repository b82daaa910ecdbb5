// vorta.asarray(obj, dtype=None, copy=None) with the array API's meaning: share the memory of
// a tensor, buffer or DLPack producer whenever from_numpy / from_dlpack would, otherwise copy,
// converting elements of types vorta lacks to the nearest type that holds every value.
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/interop.h"
#include "python/pyutil.h"

namespace vorta::python {

namespace {

const char* const kWho = "asarray";

[[noreturn]] void refuse(PyObject* type, const std::string& why) {
    raise(type, std::string(kWho) + ": " + why);
}

[[noreturn]] void refuse_copy(const std::string& why) {
    refuse(PyExc_ValueError, why + ", so the memory cannot be shared, and copy=False forbids a copy");
}

// ---- reading foreign elements of any buffer type ----

struct Half {  // IEEE-754 binary16, as buffers with format 'e' hold it
    uint16_t bits;
};
struct BoolByte {  // a bool buffer element: any non-zero byte is true
    uint8_t byte;
};

template <class S> double source_value(const char* p) {
    S v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::is_same_v<S, Half>) {
        const int exponent = (v.bits >> 10) & 0x1f;
        const int fraction = v.bits & 0x3ff;
        double m = 0;
        if (exponent == 0) m = std::ldexp(fraction, -24);
        else if (exponent == 31) m = fraction != 0 ? NAN : INFINITY;
        else m = std::ldexp(fraction + 1024, exponent - 25);
        return (v.bits & 0x8000) != 0 ? -m : m;
    } else if constexpr (std::is_same_v<S, BoolByte>) {
        return v.byte != 0 ? 1.0 : 0.0;
    } else {
        return static_cast<double>(v);
    }
}

// Calls fn(type_tag<S>{}) with S the C++ type of a buffer element of this kind and size.
template <class Fn> void dispatch_source(const FormatKind& k, Fn&& fn) {
    if (k.kind == 'f') {
        if (k.size == 2) return fn(type_tag<Half>{});
        if (k.size == 4) return fn(type_tag<float>{});
        return fn(type_tag<double>{});
    }
    if (k.kind == 'b') return fn(type_tag<BoolByte>{});
    if (k.kind == 'u') {
        if (k.size == 1) return fn(type_tag<uint8_t>{});
        if (k.size == 2) return fn(type_tag<uint16_t>{});
        return fn(type_tag<uint32_t>{});  // uint64 was refused before
    }
    if (k.size == 1) return fn(type_tag<int8_t>{});
    if (k.size == 2) return fn(type_tag<int16_t>{});
    if (k.size == 4) return fn(type_tag<int32_t>{});
    return fn(type_tag<int64_t>{});
}

// The vorta type that holds every value of a buffer element kind (uint64 has none).
DType nearest_dtype(const FormatKind& k) {
    if (k.kind == 'b') return DType::Bool;
    if (k.kind == 'f') return k.size == 8 ? DType::Float64 : DType::Float32;
    if (k.kind == 'i') return k.size == 8 ? DType::Int64 : DType::Int32;
    if (k.size == 8) {
        refuse(PyExc_TypeError, "uint64 elements are not supported: no vorta type holds every "
                                "value (convert them to int64 or float64 first)");
    }
    return k.size == 4 ? DType::Int64 : DType::Int32;
}

// Calls fn(p) with the address of every element of a buffer, in row-major order.
template <class Fn> void for_each_element(const Py_buffer& v, Fn&& fn) {
    const auto nd = static_cast<size_t>(v.ndim);
    std::vector<Py_ssize_t> stride(nd);
    Py_ssize_t packed = v.itemsize;
    for (size_t d = nd; d-- > 0;) {
        stride[d] = v.strides != nullptr ? v.strides[d] : packed;
        packed *= v.shape[d];
    }
    for (size_t d = 0; d < nd; ++d) {
        if (v.shape[d] == 0) return;
    }
    const char* base = static_cast<const char*>(v.buf);
    if (nd == 0) {
        fn(base);
        return;
    }
    std::vector<Py_ssize_t> index(nd, 0);
    const Py_ssize_t inner = v.shape[nd - 1];
    while (true) {
        for (Py_ssize_t i = 0; i < inner; ++i) fn(base + i * stride[nd - 1]);
        size_t d = nd - 1;
        while (true) {
            if (d == 0) return;
            --d;
            base += stride[d];
            if (++index[d] < v.shape[d]) break;
            base -= stride[d] * v.shape[d];
            index[d] = 0;
        }
    }
}

// A packed copy of a buffer's elements as dtype. A source of that very type is copied exactly;
// any other goes through double with the element conversion.
Tensor copy_buffer(const Py_buffer& v, const FormatKind& k, DType dtype) {
    Shape shape;
    for (int d = 0; d < v.ndim; ++d) shape.push_back(static_cast<size_t>(v.shape[d]));
    Tensor out = empty(shape, dtype);
    if (out.numel() == 0) return out;
    dispatch_dtype(dtype, [&](auto dst_tag) {
        using D = typename decltype(dst_tag)::type;
        dispatch_source(k, [&](auto src_tag) {
            using S = typename decltype(src_tag)::type;
            D* q = static_cast<D*>(out.data());
            for_each_element(v, [&](const char* p) {
                if constexpr (std::is_same_v<D, S> && !std::is_same_v<D, bool_storage>) {
                    std::memcpy(q++, p, sizeof(D));
                } else {
                    *q++ = from_double<D>(source_value<S>(p));
                }
            });
        });
    });
    return out;
}

// ---- the routes ----

struct Request {
    std::optional<DType> dtype;  // absent: the source's own (or nearest) type
    std::optional<bool> copy;    // absent: copy only when sharing is impossible
};

// Why a writable buffer of type dtype cannot become a tensor over its memory, or nothing. The
// layout rules are the import checks every bridge shares.
std::optional<std::string> share_problem(const Py_buffer& v, DType dtype) {
    if (v.readonly) return std::string("the buffer is read-only");
    if (v.suboffsets != nullptr) return std::string("the buffer is indirect (suboffsets)");
    ForeignLayout layout;
    layout.data = v.buf;
    layout.dtype = dtype;
    Py_ssize_t packed = v.itemsize;
    for (int d = v.ndim; d-- > 0;) {
        const Py_ssize_t step = v.strides != nullptr ? v.strides[d] : packed;
        packed *= v.shape[d];
        if (v.shape[d] > 1 && step % v.itemsize != 0) {
            return std::string("a stride is not a whole number of elements");
        }
        layout.stride.insert(layout.stride.begin(), static_cast<int64_t>(step / v.itemsize));
        layout.shape.insert(layout.shape.begin(), static_cast<size_t>(v.shape[d]));
    }
    try {
        check_foreign_layout(layout, kWho);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return py::str(e.value()).cast<std::string>();
    }
    return std::nullopt;
}

py::object from_buffer(py::handle obj, const Request& r) {
    HeldBuffer held;
    if (PyObject_GetBuffer(obj.ptr(), &held.view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
    held.held = true;
    const Py_buffer& v = held.view;
    const auto kind = parse_format(v.format, v.itemsize);
    if (!kind) {
        refuse(PyExc_TypeError, "unsupported element format " + describe_format(v.format, v.itemsize) +
                                    "; vorta reads signed and unsigned integers up to 32 bits, "
                                    "int64, float16, float32, float64 and bool");
    }
    const DType own = nearest_dtype(*kind);
    const DType dtype = r.dtype.value_or(own);
    const auto exact = dtype_from_format(v.format, v.itemsize);
    std::optional<std::string> problem;
    if (!exact) {
        problem = "its elements (" + describe_format(v.format, v.itemsize) + ") are not a vorta type";
    } else if (*exact != dtype) {
        problem = "the element type changes";
    } else {
        problem = share_problem(v, dtype);
    }
    if (!problem && r.copy != true) return py::cast(from_numpy(obj));
    if (problem && r.copy == false) refuse_copy(*problem);
    return py::cast(copy_buffer(v, *kind, dtype));
}

py::object from_tensor(py::handle obj, const Request& r) {
    const Tensor& t = py::cast<const Tensor&>(obj);
    const DType dtype = r.dtype.value_or(t.dtype());
    if (dtype == t.dtype() && r.copy != true) return py::reinterpret_borrow<py::object>(obj);
    if (r.copy == false) refuse_copy("the element type changes");
    return py::cast(t.astype(dtype));
}

bool has_attr(py::handle obj, const char* name) {
    const int found = PyObject_HasAttrString(obj.ptr(), name);
    return found == 1;
}

// A producer that speaks only DLPack: shared through from_dlpack when it can be, else read
// back through NumPy's from_dlpack (which takes read-only and reversed memory) and copied.
py::object from_dlpack_producer(py::handle obj, const Request& r) {
    if (r.copy != true) {
        try {
            const Tensor t = from_dlpack(obj);
            const py::object shared = py::cast(t);
            return from_tensor(shared, r);
        } catch (py::error_already_set& e) {
            const bool refused = e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) ||
                                 e.matches(PyExc_BufferError);
            if (!refused) throw;
            if (r.copy == false) refuse_copy(py::str(e.value()).cast<std::string>());
        }
    }
    static PyObject* const numpy_from_dlpack = import_attr("numpy", "from_dlpack");
    const py::object arr = steal(PyObject_CallOneArg(numpy_from_dlpack, obj.ptr()));
    return from_buffer(arr, Request{r.dtype, true});
}

py::object asarray(py::object obj, py::object dtype, std::optional<bool> copy) {
    const bool is_tensor = py::isinstance<Tensor>(obj);
    const bool foreign = !is_tensor && (PyObject_CheckBuffer(obj.ptr()) || has_attr(obj, "__dlpack__"));
    if (!is_tensor && !foreign) {
        // Numbers and nested sequences: tensor()'s rules, its exception classes included.
        if (copy == false) refuse_copy("a " + type_name(obj) + " has no memory to share");
        return py::cast(tensor_from_python(obj, dtype));
    }
    Request r;
    r.copy = copy;
    if (!dtype.is_none()) {
        if (!is_dtype(dtype)) {
            refuse(PyExc_TypeError, "dtype must be a vorta.dtype member or None, not " + type_name(dtype));
        }
        r.dtype = py::cast<DType>(dtype);
    }
    if (is_tensor) return from_tensor(obj, r);
    if (PyObject_CheckBuffer(obj.ptr())) return from_buffer(obj, r);
    return from_dlpack_producer(obj, r);
}

SelfOrNew asarray_binding(py::object obj, py::object dtype, std::optional<bool> copy) {
    return {asarray(std::move(obj), std::move(dtype), copy)};
}

}  // namespace

void bind_asarray(py::module_& m) {
    m.def("asarray", &asarray_binding, py::arg("obj"), py::arg("dtype") = py::none(),
          py::arg("copy") = py::none(), doc::asarray);
}

}  // namespace vorta::python
