// Tensor members that read elements back as Python numbers and nested lists, and astype.
#include <new>
#include <vector>

#include "core/dispatch.h"
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/pyutil.h"

namespace vorta::python {

namespace {

py::object steal_or_throw(PyObject* obj) {
    if (obj == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(obj);
}

py::object tensor_item(const Tensor& t) {
    const double v = t.item_double();
    if (t.dtype() == DType::Bool) return py::bool_(v != 0.0);
    if (t.dtype() == DType::Int32 || t.dtype() == DType::Int64) {
        return steal_or_throw(PyLong_FromSsize_t(static_cast<Py_ssize_t>(from_double<int64_t>(v))));
    }
    return steal_or_throw(PyFloat_FromDouble(v));
}

// Builds the nested lists bottom-up: first every innermost list of Python floats, then each
// outer level groups the lists of the level below. No recursion, no per-element dispatch.
py::object tensor_tolist(const Tensor& t) {
    const Tensor c = t.contiguous();
    if (c.dim() == 0) return steal_or_throw(PyFloat_FromDouble(c.item_double()));

    const Shape& shape = c.shape();
    const size_t nd = shape.size();
    const size_t inner = shape[nd - 1];
    // lists[d]: how many lists level d holds, the product of the sizes before d. A count that
    // does not fit could never be built anyway.
    std::vector<size_t> lists(nd);
    for (size_t d = 0; d < nd; ++d) {
        if (!checked_numel(Shape(shape.begin(), shape.begin() + d), lists[d]) ||
            lists[d] > std::vector<py::object>().max_size()) {
            throw std::bad_alloc();
        }
    }
    size_t count = lists[nd - 1];
    std::vector<py::object> level(count);
    dispatch_dtype(c.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* p = static_cast<const T*>(c.data());
        for (size_t i = 0; i < count; ++i) {
            PyObject* list = PyList_New(static_cast<Py_ssize_t>(inner));
            level[i] = steal_or_throw(list);
            for (size_t j = 0; j < inner; ++j) {
                PyObject* x = PyFloat_FromDouble(to_double<T>(*p++));
                if (x == nullptr) throw py::error_already_set();
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(j), x);
            }
        }
    });
    for (size_t d = nd - 1; d-- > 0;) {
        const size_t group = shape[d];
        const size_t outer = lists[d];
        std::vector<py::object> up(outer);
        for (size_t i = 0; i < outer; ++i) {
            PyObject* list = PyList_New(static_cast<Py_ssize_t>(group));
            up[i] = steal_or_throw(list);
            for (size_t j = 0; j < group; ++j) {
                PyObject* item = level[i * group + j].release().ptr();
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(j), item);
            }
        }
        level = std::move(up);
        count = outer;
    }
    return level.front();
}

// NumPy's astype: copy=False hands back this very object when the type already matches.
// self is in pybind11's registry (keep_self_registered), so the reference cast finds it.
SelfOrNew tensor_astype(Tensor& self, DType dtype, bool copy) {
    if (!copy && dtype == self.dtype()) {
        return {py::cast(self, py::return_value_policy::reference)};
    }
    return {py::cast(self.astype(dtype))};
}

// astype(dtype) with the default copy: always a new tensor, so no registry look-up of self.
PyObject* fast_astype(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    const Tensor* t = exact_tensor(self);
    DType dtype{};
    if (t == nullptr || nargs != 1 || !exact_dtype(args[0], dtype)) return nullptr;
    try {
        return wrap_tensor(t->astype(dtype));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void bind_astype(TensorClass& cls) {
    cls.def("astype", &tensor_astype, py::arg("dtype"), py::arg("copy") = true, doc::astype);
    keep_self_registered(cls, "astype");
    shadow_method<fast_astype>(cls, "astype");
}

void bind_conversion_methods(TensorClass& cls) {
    cls.def("item", &tensor_item, doc::item);
    cls.def("tolist", &tensor_tolist, doc::tolist);
}

}  // namespace vorta::python
