// len(t), t[key] and t[key] = value. A key resolves to a strided selection of t's elements;
// reads copy the selection into fresh storage, writes store through it.
#include <algorithm>
#include <cstring>
#include <vector>
#include <stdexcept>

#include "core/aliasing.h"
#include "core/dispatch.h"
#include "core/parallel.h"
#include "core/strided.h"
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"

namespace vorta::python {

namespace {

// Elements at data()[base + sum(j_d * step_d)], 0 <= j_d < shape_d, in row-major order.
// A negative slice step is kept as its two's complement: the unsigned sum wraps back to the
// exact position, so it is only ever used whole, never as a partial pointer offset.
struct Selection {
    Shape shape;
    Shape step;
    size_t base = 0;
    bool took_effect = false;  // false: no int or slice applied, the selection is t itself
};

[[noreturn]] void index_out_of_range() { throw std::out_of_range("index out of range"); }

// An int key as a position in [0, length); negative keys count from the end.
size_t normalize_index(py::handle key, size_t length) {
    const auto k = py::cast<long long>(key);
    if (k < 0) {
        const auto back = static_cast<unsigned long long>(-(k + 1)) + 1;  // |k| without overflow
        if (back > length) index_out_of_range();
        return length - back;
    }
    if (static_cast<unsigned long long>(k) >= length) index_out_of_range();
    return static_cast<size_t>(k);
}

// Applies one int or slice to dimension d of t.
void apply_key(const Tensor& t, size_t d, py::handle key, Selection& sel) {
    sel.took_effect = true;
    if (PyLong_Check(key.ptr())) {
        sel.base += normalize_index(key, t.size(d)) * t.stride(d);
        return;
    }
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
    // Only an empty tensor can have a size beyond the Py_ssize_t range.
    const size_t size = t.size(d);
    const auto length = size > static_cast<size_t>(PY_SSIZE_T_MAX) ? PY_SSIZE_T_MAX
                                                                   : static_cast<Py_ssize_t>(size);
    const Py_ssize_t count = PySlice_AdjustIndices(length, &start, &stop, step);
    sel.shape.push_back(static_cast<size_t>(count));
    sel.step.push_back(count > 1 ? static_cast<size_t>(step) * t.stride(d) : 0);
    if (count > 0) sel.base += static_cast<size_t>(start) * t.stride(d);
}

bool is_index(py::handle e) { return PyLong_Check(e.ptr()) || PySlice_Check(e.ptr()); }

// Resolves an int, slice or tuple key. Each int or slice consumes one dimension of t in order;
// other tuple members are skipped, and members past the last dimension are ignored.
Selection resolve(const Tensor& t, py::handle key) {
    Selection sel;
    size_t d = 0;
    if (is_index(key)) {
        if (t.dim() == 0) index_out_of_range();  // a 0-d tensor has no dimension to index
        apply_key(t, d++, key, sel);
    } else if (key && PyTuple_Check(key.ptr())) {
        for (py::handle e : py::reinterpret_borrow<py::tuple>(key)) {
            if (d >= t.dim()) break;
            if (is_index(e)) apply_key(t, d++, e, sel);
        }
    } else {
        throw std::invalid_argument("Unsupported index type");
    }
    for (; d < t.dim(); ++d) {
        sel.shape.push_back(t.size(d));
        sel.step.push_back(t.stride(d));
    }
    return sel;
}

size_t selection_numel(const Selection& sel) {
    size_t n = 0;
    checked_numel(sel.shape, n);  // the selection lies inside t, so its count fits
    return n;
}

// t[k]: the slab k along dimension 0. When the slab is packed in t (always for a contiguous t)
// it is a single block copy; this is the path of every iteration over a tensor.
Tensor slab_copy(const Tensor& t, size_t k) {
    const Shape rest(t.shape().begin() + 1, t.shape().end());
    Tensor out = empty(rest, t.dtype());
    const size_t n = out.numel();
    if (n == 0) return out;
    size_t expected = 1;
    bool packed = true;
    for (size_t d = t.dim(); d-- > 1;) {
        if (t.size(d) == 1) continue;
        if (t.stride(d) != expected) {
            packed = false;
            break;
        }
        expected *= t.size(d);
    }
    const size_t es = t.element_size();
    const char* src = static_cast<const char*>(t.data()) + k * t.stride(0) * es;
    if (packed) {
        std::memcpy(out.data(), src, n * es);
        return out;
    }
    const Shape stride(t.stride().begin() + 1, t.stride().end());
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* in = reinterpret_cast<const T*>(src);
        T* dst = static_cast<T*>(out.data());
        for_each_position(rest, stride, [&](size_t pos) { *dst++ = in[pos]; });
    });
    return out;
}

// Address of the element at position pos (in elements) from t's first element.
void* element_at(const Tensor& t, size_t pos) {
    return static_cast<char*>(t.data()) + pos * t.element_size();
}

// A selection with a backward step, copied in row-major order into the packed dst, a share of
// its rows per core. Positions sum in wrapping arithmetic; only whole ones index src.
template <class T> void copy_backward(const T* src, const Selection& sel, T* dst, size_t n) {
    const size_t nd = sel.shape.size();
    const size_t row = sel.shape[nd - 1];
    const size_t step = sel.step[nd - 1];
    parallel_for(n / row, std::max<size_t>(1, kCheapGrain / row), [&](size_t begin, size_t end) {
        std::vector<size_t> index(nd, 0);
        size_t pos = sel.base;
        for (size_t d = nd - 1, rest = begin; d-- > 0;) {
            index[d] = rest % sel.shape[d];
            rest /= sel.shape[d];
            pos += index[d] * sel.step[d];
        }
        for (size_t r = begin; r < end; ++r) {
            T* out = dst + r * row;
            for (size_t i = 0; i < row; ++i) out[i] = src[pos + i * step];
            for (size_t d = nd - 1; d-- > 0;) {
                pos += sel.step[d];
                if (++index[d] < sel.shape[d]) break;
                pos -= sel.shape[d] * sel.step[d];
                index[d] = 0;
            }
        }
    }, 1);
}

Tensor tensor_getitem(const Tensor& t, py::object key) {
    if (PyLong_Check(key.ptr())) {
        if (t.dim() == 0) index_out_of_range();
        return slab_copy(t, normalize_index(key, t.size(0)));
    }
    const Selection sel = resolve(t, key);
    if (!sel.took_effect) return t;
    Tensor out = empty(sel.shape, t.dtype());
    if (selection_numel(sel) == 0) return out;
    const bool forward = std::none_of(sel.step.begin(), sel.step.end(), [](size_t s) {
        return static_cast<std::ptrdiff_t>(s) < 0;
    });
    if (forward) {
        // One planned walk: tiled where the selection crosses t's rows, threaded.
        copy_strided(out.data(), t.dtype(), packed_strides(sel.shape), element_at(t, sel.base),
                     t.dtype(), sel.step, sel.shape);
        return out;
    }
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        copy_backward(static_cast<const T*>(t.data()), sel, static_cast<T*>(out.data()),
                      out.numel());
    });
    return out;
}

// Element path: only ints, each fixing one leading dimension; a number fills what remains.
void assign_elements(Tensor& t, py::handle key, py::handle value) {
    size_t base = 0;
    size_t m = 0;
    const auto fix = [&](py::handle k) {
        if (m >= t.dim()) index_out_of_range();  // more ints than dimensions
        base += normalize_index(k, t.size(m)) * t.stride(m);
        ++m;
    };
    if (PyTuple_Check(key.ptr())) {
        for (py::handle k : py::reinterpret_borrow<py::tuple>(key)) fix(k);
    } else {
        fix(key);
    }
    const double v = py::cast<double>(value);
    const Shape shape(t.shape().begin() + static_cast<std::ptrdiff_t>(m), t.shape().end());
    const Shape stride(t.stride().begin() + static_cast<std::ptrdiff_t>(m), t.stride().end());
    if (t.numel() == 0) return;
    fill_strided(element_at(t, base), t.dtype(), shape, stride, v);
}

// The selection's elements as a tensor over t's storage, for the aliasing check. A backward
// step is turned forward: the same elements, though no longer visited in the order of a value
// whose strides all run forward, which backward records.
Tensor selection_tensor(const Tensor& t, const Selection& sel, bool& backward) {
    Shape step = sel.step;
    size_t base = sel.base;
    backward = false;
    for (size_t d = 0; d < step.size(); ++d) {
        if (static_cast<std::ptrdiff_t>(step[d]) >= 0) continue;
        base += (sel.shape[d] - 1) * step[d];  // wraps back to the lowest position
        step[d] = 0 - step[d];
        backward = true;
    }
    return Tensor(std::make_shared<TensorImpl>(t.storage(), sel.shape, step, t.offset() + base,
                                               t.dtype(), t.device()));
}

// General path: a tensor value is copied in row-major order, a number fills the selection.
void assign_selection(Tensor& t, py::handle key, py::handle value) {
    const Selection sel = resolve(t, key);
    const size_t n = selection_numel(sel);
    if (py::isinstance<Tensor>(value)) {
        Tensor src = py::cast<Tensor>(value);
        if (src.numel() < n) {
            throw std::runtime_error(
                "assigned tensor has fewer elements than the indexed selection");
        }
        if (n == 0) return;
        // A value over t's memory (a view, or an import of the same bytes) is read from a copy,
        // so no write feeds a later read. A backward selection never takes the value's
        // elements in place, so there any shared memory counts.
        bool backward = false;
        const Tensor target = selection_tensor(t, sel, backward);
        if (!backward) {
            src = unaliased_source(target, src);
        } else if (shares_memory(target, src)) {
            src = src.clone();
        }
        if (src.data() == target.data()) return;  // the very same elements: nothing changes
        if (src.shape() == sel.shape) {
            // Element for element: read through the value's own strides.
            copy_strided(element_at(t, sel.base), t.dtype(), sel.step, src.data(), src.dtype(),
                         src.stride(), sel.shape);
            return;
        }
        // Otherwise the value's first n elements in row-major order fill the selection.
        src = src.contiguous();
        scatter_strided(src.data(), src.dtype(), element_at(t, sel.base), t.dtype(), sel.shape,
                        sel.step);
        return;
    }
    const double v = py::cast<double>(value);
    if (n == 0) return;
    fill_strided(element_at(t, sel.base), t.dtype(), sel.shape, sel.step, v);
}

bool is_element_key(py::handle key) {
    if (PyLong_Check(key.ptr())) return true;
    if (!PyTuple_Check(key.ptr())) return false;
    for (py::handle e : py::reinterpret_borrow<py::tuple>(key)) {
        if (!PyLong_Check(e.ptr())) return false;
    }
    return true;
}

void tensor_setitem(Tensor& t, py::object key, py::object value) {
    if (is_element_key(key)) {
        assign_elements(t, key, value);
    } else {
        assign_selection(t, key, value);
    }
}

size_t tensor_len(const Tensor& t) {
    if (t.dim() == 0) throw py::type_error("len() of a 0-d tensor");
    return t.size(0);
}

// t[k] for an exact int k in range; other keys, and the IndexError, take the bound function.
PyObject* fast_getitem(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    const Tensor* t = exact_tensor(self);
    if (nargs != 1 || t == nullptr || t->dim() == 0 || !PyLong_CheckExact(args[0])) return nullptr;
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(args[0], &overflow);
    if (overflow != 0 || (k == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return nullptr;
    }
    const size_t length = t->size(0);
    const auto magnitude = k < 0 ? static_cast<unsigned long long>(-(k + 1)) + 1
                                 : static_cast<unsigned long long>(k);
    if (k < 0 ? magnitude > length : magnitude >= length) return nullptr;
    try {
        return wrap_tensor(slab_copy(*t, k < 0 ? length - magnitude : magnitude));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void bind_indexing(TensorClass& cls) {
    cls.def("__len__", &tensor_len, doc::len);
    cls.def("__getitem__", &tensor_getitem, doc::getitem);
    cls.def("__setitem__", &tensor_setitem, doc::setitem);
    shadow_method<fast_getitem>(cls, "__getitem__");
}

}  // namespace vorta::python
