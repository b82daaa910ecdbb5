// The module function tensor(data, dtype=None): nested Python sequences to a new tensor.
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/dispatch.h"
#include "python/bindings.h"
#include "python/interop.h"
#include "python/docstrings.h"
#include "python/pyutil.h"

namespace vorta::python {

namespace {

const char* const kShapeMismatch = "ValueError: Pluvo shape mismatch in nested lists";

// Walks nested sequences depth-first, recording each depth's length (fixed by the first
// sequence met there) and every leaf as a double. The walk keeps its own stack, so deep
// nesting cannot overflow the C stack; it stops at the interpreter's recursion limit, which
// also ends self-containing lists.
class NestedWalker {
public:
    NestedWalker(Shape& shape, std::vector<double>& values)
        : shape_(shape), values_(values), max_depth_(static_cast<size_t>(Py_GetRecursionLimit())) {}

    void run(py::handle data) {
        visit(py::reinterpret_borrow<py::object>(data), 0);
        while (!stack_.empty()) {
            Level& level = stack_.back();
            if (level.next == level.length) {
                stack_.pop_back();
                continue;
            }
            const Py_ssize_t i = level.next++;
            const size_t depth = stack_.size();
            PyObject* seq = level.seq.ptr();
            if (PyList_CheckExact(seq) && i < PyList_GET_SIZE(seq)) {
                PyObject* item = PyList_GET_ITEM(seq, i);
                if (PyFloat_CheckExact(item)) {  // no Python code runs: no reference needed
                    values_.push_back(PyFloat_AS_DOUBLE(item));
                    continue;
                }
                visit(py::reinterpret_borrow<py::object>(item), depth);
            } else {
                // Also raises the list's own IndexError when a callback shrank it.
                PyObject* item = PySequence_GetItem(seq, i);
                if (item == nullptr) throw py::error_already_set();
                visit(py::reinterpret_steal<py::object>(item), depth);
            }
        }
    }

private:
    struct Level {
        py::object seq;
        Py_ssize_t length;
        Py_ssize_t next;
    };

    void visit(py::object obj, size_t depth) {
        PyObject* p = obj.ptr();
        if (PyFloat_CheckExact(p)) {
            values_.push_back(PyFloat_AS_DOUBLE(p));
            return;
        }
        if (PyLong_CheckExact(p)) {
            const double v = PyLong_AsDouble(p);
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                values_.push_back(py::cast<double>(obj));  // raises the usual cast error
            } else {
                values_.push_back(v);
            }
            return;
        }
        const bool level = PyList_CheckExact(p) || PyTuple_CheckExact(p) ||
                           (PySequence_Check(p) && !PyUnicode_Check(p));
        if (!level) {
            values_.push_back(py::cast<double>(obj));
            return;
        }
        const Py_ssize_t length = PySequence_Size(p);
        if (length < 0) throw py::error_already_set();
        if (depth < shape_.size()) {
            if (shape_[depth] != static_cast<size_t>(length)) {
                throw std::runtime_error(kShapeMismatch);
            }
        } else {
            if (depth >= max_depth_) {
                PyErr_SetString(
                    PyExc_RecursionError,
                    "maximum recursion depth exceeded while converting nested sequences");
                throw py::error_already_set();
            }
            shape_.push_back(static_cast<size_t>(length));
        }
        stack_.push_back(Level{std::move(obj), length, 0});
    }

    Shape& shape_;
    std::vector<double>& values_;
    const size_t max_depth_;
    std::vector<Level> stack_;
};

// ---- Fast path for foreign arrays ----
// An array that exports a buffer of a known numeric format converts straight from its memory,
// giving exactly what the element-by-element walk gives: the walk reads every element as a
// double the way the element's own Python number converts, and so does this path.

// Exact half-precision widening, NaN payloads carried over bit for bit.
double half_to_double(uint16_t h) {
    const uint64_t sign = uint64_t{h} >> 15 << 63;
    const uint32_t exp = (h >> 10) & 0x1f;
    const uint64_t mant = h & 0x3ff;
    uint64_t bits = 0;
    if (exp == 0x1f) {
        bits = sign | 0x7ff0000000000000ull | (mant << 42);
    } else if (exp == 0) {
        const double v = std::ldexp(static_cast<double>(mant), -24);
        return sign != 0 ? -v : v;
    } else {
        bits = sign | (uint64_t{exp - 15 + 1023} << 52) | (mant << 42);
    }
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct Half {
    uint16_t bits;
};

// A bool item as its stored byte: any non-zero byte reads as true.
struct BoolByte {
    uint8_t byte;
};

template <class S> inline double read_as_double(S v) { return static_cast<double>(v); }
template <> inline double read_as_double<Half>(Half v) { return half_to_double(v.bits); }
template <> inline double read_as_double<BoolByte>(BoolByte v) { return v.byte != 0 ? 1.0 : 0.0; }

// One source element stored as a T: through a double, as the walk does.
template <class T, class S> inline T convert_element(S v) {
    if constexpr (std::is_same_v<S, float> && std::is_same_v<T, float>) {
        // Widening to double quiets a signalling NaN; the compiler may drop the round trip.
        if (v != v) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            bits |= 0x00400000u;
            std::memcpy(&v, &bits, sizeof v);
        }
        return v;
    } else {
        return from_double<T>(read_as_double<S>(v));
    }
}

// Calls fn(source kind tag) with the C type of a format kind.
template <class Fn> void dispatch_format(const FormatKind& k, Fn&& fn) {
    if (k.kind == 'f') {
        if (k.size == 2) return fn(type_tag<Half>{});
        if (k.size == 4) return fn(type_tag<float>{});
        return fn(type_tag<double>{});
    }
    if (k.kind == 'b') return fn(type_tag<BoolByte>{});
    const bool s = k.kind == 'i';
    switch (k.size) {
        case 1: return s ? fn(type_tag<int8_t>{}) : fn(type_tag<uint8_t>{});
        case 2: return s ? fn(type_tag<int16_t>{}) : fn(type_tag<uint16_t>{});
        case 4: return s ? fn(type_tag<int32_t>{}) : fn(type_tag<uint32_t>{});
        default: return s ? fn(type_tag<int64_t>{}) : fn(type_tag<uint64_t>{});
    }
}

// Converts every element of a strided buffer (byte strides of any sign, no zero size) into
// dst, in row-major order. Offsets stay integers; only addresses of elements are formed.
template <class S, class T>
void convert_strided(const char* src, const Py_ssize_t* shape, const Py_ssize_t* strides,
                     int ndim, T* dst) {
    const auto nd = static_cast<size_t>(ndim);
    const Py_ssize_t inner = shape[nd - 1];
    const Py_ssize_t step = strides[nd - 1];
    std::vector<Py_ssize_t> index(nd, 0);
    Py_ssize_t base = 0;
    S tmp;
    while (true) {
        if (step == static_cast<Py_ssize_t>(sizeof(S))) {
            const char* p = src + base;
            for (Py_ssize_t i = 0; i < inner; ++i) {
                std::memcpy(&tmp, p + i * static_cast<Py_ssize_t>(sizeof(S)), sizeof(S));
                dst[i] = convert_element<T>(tmp);
            }
        } else {
            for (Py_ssize_t i = 0; i < inner; ++i) {
                std::memcpy(&tmp, src + base + i * step, sizeof(S));
                dst[i] = convert_element<T>(tmp);
            }
        }
        dst += inner;
        size_t d = nd - 1;
        while (true) {
            if (d == 0) return;
            --d;
            base += strides[d];
            if (++index[d] < shape[d]) break;
            base -= strides[d] * shape[d];
            index[d] = 0;
        }
    }
}

struct BufferGuard {
    Py_buffer view{};
    bool held = false;
    ~BufferGuard() {
        if (held) PyBuffer_Release(&view);
    }
};

// Types whose item access is known to follow their buffer. Exact types only: a subclass may
// index differently from its memory.
bool has_faithful_buffer(PyObject* p) {
    const char* name = Py_TYPE(p)->tp_name;
    return PyBytes_CheckExact(p) || PyByteArray_CheckExact(p) ||
           std::strcmp(name, "numpy.ndarray") == 0 || std::strcmp(name, "array.array") == 0;
}

// The result of tensor(data, dtype) read straight from data's buffer, or nothing when the
// element-by-element walk must run (other types, formats, 0-d arrays, and depths that reach
// the recursion limit, whose errors the walk raises itself).
std::optional<Tensor> tensor_from_buffer(py::handle data, py::handle dtype) {
    if (!has_faithful_buffer(data.ptr())) return std::nullopt;
    BufferGuard guard;
    if (PyObject_GetBuffer(data.ptr(), &guard.view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    guard.held = true;
    const Py_buffer& v = guard.view;
    if (v.ndim < 1 || v.suboffsets != nullptr || v.strides == nullptr) return std::nullopt;
    const auto kind = parse_format(v.format, v.itemsize);
    if (!kind) return std::nullopt;
    // The walk records no depth below the first empty level.
    Shape shape;
    for (int d = 0; d < v.ndim; ++d) {
        shape.push_back(static_cast<size_t>(v.shape[d]));
        if (v.shape[d] == 0) break;
    }
    if (shape.size() > static_cast<size_t>(Py_GetRecursionLimit())) return std::nullopt;
    const DType dt = dtype.is_none() ? DType::Float32 : py::cast<DType>(dtype);
    Tensor out = empty(shape, dt);
    if (out.numel() == 0) return out;
    dispatch_dtype(dt, [&](auto out_tag) {
        using T = typename decltype(out_tag)::type;
        dispatch_format(*kind, [&](auto in_tag) {
            using S = typename decltype(in_tag)::type;
            convert_strided<S, T>(static_cast<const char*>(v.buf), v.shape, v.strides, v.ndim,
                                  static_cast<T*>(out.data()));
        });
    });
    return out;
}

}  // namespace

Tensor tensor_from_python(py::object data, py::object dtype) {
    if (auto fast = tensor_from_buffer(data, dtype)) return std::move(*fast);
    Shape shape;
    std::vector<double> values;
    NestedWalker(shape, values).run(data);
    // Mixed nesting ([[1, 2], 3]) passes the length test but gathers the wrong number of values.
    size_t count = 0;
    if (!checked_numel(shape, count) || count != values.size()) {
        throw std::runtime_error(kShapeMismatch);
    }
    const DType dt = dtype.is_none() ? DType::Float32 : py::cast<DType>(dtype);
    Tensor out = empty(shape, dt);
    if (count == 0) return out;
    dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* q = static_cast<T*>(out.data());
        for (size_t i = 0; i < count; ++i) q[i] = from_double<T>(values[i]);
    });
    return out;
}

void bind_tensor_function(py::module_& m) {
    m.def("tensor", &tensor_from_python, py::arg("data"), py::arg("dtype") = py::none(),
          doc::tensor);
}

}  // namespace vorta::python
