// Module functions that create tensors from shapes and values.
#include "creation/factories.h"
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/pyutil.h"

namespace vorta::python {

namespace {

// A None dtype reaches this second overload and raises the cast error (RuntimeError);
// any other unconvertible object fails both overloads (TypeError), as a typed parameter does.
template <class... Args> auto none_dtype() {
    return [](Args..., py::none none) -> Tensor {
        dtype_from_object(none);
        return Tensor();
    };
}

Shape full_shape(py::handle shape) {
    if (!is_non_str_sequence(shape)) return {size_from_object(shape)};
    return shape_from_sequence(shape);
}

Tensor arange_binding(double start, py::object end, py::object step, DType dtype) {
    const double s = step.is_none() ? 1.0 : py::cast<double>(step);
    if (end.is_none()) return arange(0.0, start, s, dtype);
    return arange(start, py::cast<double>(end), s, dtype);
}

// factory(size, ...) with sizes given as exact non-negative ints and the default type; any
// other form, a dtype among them, takes the bound function.
template <Tensor (*Factory)(const Shape&, DType)>
PyObject* fast_sizes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs == 0) return nullptr;
    // The factories copy the shape they are given, so one buffer per thread serves every call.
    thread_local Shape shape;
    shape.resize(static_cast<size_t>(nargs));
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        if (!PyLong_CheckExact(args[i])) return nullptr;
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(args[i], &overflow);
        if (overflow != 0 || n < 0) {
            PyErr_Clear();
            return nullptr;
        }
        shape[static_cast<size_t>(i)] = static_cast<size_t>(n);
    }
    try {
        return wrap_tensor(Factory(shape, DType::Float32));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void bind_factories(py::module_& m) {
    m.def("empty", &call_with_shape_args<empty>, doc::empty);
    m.def("zeros", &call_with_shape_args<zeros>, doc::zeros);
    m.def("ones", &call_with_shape_args<ones>, doc::ones);
    shadow_function<fast_sizes<empty>>(m, "empty");
    shadow_function<fast_sizes<zeros>>(m, "zeros");
    shadow_function<fast_sizes<ones>>(m, "ones");

    const auto full_fn = [](py::object shape, py::object fill_value, DType dtype) {
        return full(full_shape(shape), py::cast<double>(fill_value), dtype);
    };
    m.def("full", full_fn, py::arg("shape"), py::arg("fill_value"),
          py::arg("dtype") = DType::Float32);
    m.def("full", none_dtype<py::object, py::object>(), py::arg("shape"), py::arg("fill_value"),
          py::arg("dtype"), doc::full);

    const auto eye_fn = [](size_t n, py::object m_obj, DType dtype) {
        return eye(n, m_obj.is_none() ? n : size_from_object(m_obj), dtype);
    };
    m.def("eye", eye_fn, py::arg("n"), py::arg("m") = py::none(),
          py::arg("dtype") = DType::Float32);
    m.def("eye", none_dtype<size_t, py::object>(), py::arg("n"), py::arg("m") = py::none(),
          py::arg("dtype"), doc::eye);

    m.def("arange", &arange_binding, py::arg("start"), py::arg("end") = py::none(),
          py::arg("step") = py::none(), py::arg("dtype") = DType::Float32);
    m.def("arange", none_dtype<double, py::object, py::object>(), py::arg("start"),
          py::arg("end") = py::none(), py::arg("step") = py::none(), py::arg("dtype"),
          doc::arange);
}

void bind_linspace(py::module_& m) {
    m.def("linspace", &linspace, py::arg("start"), py::arg("end"), py::arg("steps") = 100,
          py::arg("dtype") = DType::Float32);
    m.def("linspace", none_dtype<double, double, size_t>(), py::arg("start"), py::arg("end"),
          py::arg("steps") = 100, py::arg("dtype"), doc::linspace);
}

void bind_like_factories(py::module_& m) {
    const auto dtype_or = [](const Tensor& input, py::handle dtype) {
        return dtype.is_none() ? input.dtype() : dtype_from_object(dtype);
    };
    m.def("empty_like", [=](const Tensor& input, py::object dtype) {
        return empty_like(input, dtype_or(input, dtype));
    }, py::arg("input"), py::arg("dtype") = py::none(), doc::empty_like);
    m.def("zeros_like", [=](const Tensor& input, py::object dtype) {
        return zeros_like(input, dtype_or(input, dtype));
    }, py::arg("input"), py::arg("dtype") = py::none(), doc::zeros_like);
    m.def("ones_like", [=](const Tensor& input, py::object dtype) {
        return ones_like(input, dtype_or(input, dtype));
    }, py::arg("input"), py::arg("dtype") = py::none(), doc::ones_like);
    m.def("full_like", [=](const Tensor& input, double fill_value, py::object dtype) {
        return full_like(input, fill_value, dtype_or(input, dtype));
    }, py::arg("input"), py::arg("fill_value"), py::arg("dtype") = py::none(),
       doc::full_like);
}

}  // namespace vorta::python
