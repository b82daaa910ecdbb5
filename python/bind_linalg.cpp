// Tensor members for matrix multiplication and reductions.
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/pyutil.h"

namespace vorta::python {

void bind_matmul_operator(TensorClass& cls) {
    cls.def("__matmul__", &Tensor::matmul, py::arg("other"), doc::op_matmul);
}

void bind_reductions(TensorClass& cls) {
    using Whole = Tensor (Tensor::*)() const;
    using AlongDim = Tensor (Tensor::*)(long long, bool) const;
    using Spread = Tensor (Tensor::*)(bool) const;
    cls.def("sum", static_cast<Whole>(&Tensor::sum))
        .def("sum", static_cast<AlongDim>(&Tensor::sum), py::arg("dim"), py::arg("keepdim") = false,
             doc::sum)
        .def("mean", static_cast<Whole>(&Tensor::mean))
        .def("mean", static_cast<AlongDim>(&Tensor::mean), py::arg("dim"),
             py::arg("keepdim") = false, doc::mean)
        .def("max", static_cast<Whole>(&Tensor::max))
        .def("max", static_cast<AlongDim>(&Tensor::max), py::arg("dim"),
             py::arg("keepdim") = false, doc::max)
        .def("min", static_cast<Whole>(&Tensor::min))
        .def("min", static_cast<AlongDim>(&Tensor::min), py::arg("dim"),
             py::arg("keepdim") = false, doc::min)
        .def("prod", static_cast<Whole>(&Tensor::prod))
        .def("prod", static_cast<AlongDim>(&Tensor::prod), py::arg("dim"),
             py::arg("keepdim") = false, doc::prod)
        .def("var", static_cast<Spread>(&Tensor::var), py::arg("unbiased") = true, doc::var)
        .def("std", static_cast<Spread>(&Tensor::std), py::arg("unbiased") = true,
             doc::standard_deviation)
        .def("all", static_cast<Whole>(&Tensor::all))
        .def("all", static_cast<AlongDim>(&Tensor::all), py::arg("dim"),
             py::arg("keepdim") = false, doc::all)
        .def("any", static_cast<Whole>(&Tensor::any))
        .def("any", static_cast<AlongDim>(&Tensor::any), py::arg("dim"),
             py::arg("keepdim") = false, doc::any)
        .def("argmax", &Tensor::argmax, py::arg("dim") = py::none(), py::arg("keepdim") = false,
             doc::argmax)
        .def("argmin", &Tensor::argmin, py::arg("dim") = py::none(), py::arg("keepdim") = false,
             doc::argmin);
    // These names had one signature before they took a dim: their help still starts with it.
    for (const char* name : {"max", "min", "prod", "all", "any"}) list_signatures_first(cls, name);
    shadow_nullary<static_cast<Whole>(&Tensor::sum)>(cls, "sum");
    shadow_nullary<static_cast<Whole>(&Tensor::mean)>(cls, "mean");
    shadow_nullary<static_cast<Whole>(&Tensor::max)>(cls, "max");
    shadow_nullary<static_cast<Whole>(&Tensor::min)>(cls, "min");
}

void bind_matmul_method(TensorClass& cls) {
    cls.def("matmul", &Tensor::matmul, py::arg("other"), doc::matmul);
}

}  // namespace vorta::python
