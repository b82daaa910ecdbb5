// Tensor members for matrix multiplication and reductions.
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"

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
        .def("max", &Tensor::max, doc::max)
        .def("min", &Tensor::min, doc::min)
        .def("prod", &Tensor::prod, doc::prod)
        .def("var", static_cast<Spread>(&Tensor::var), py::arg("unbiased") = true, doc::var)
        .def("std", static_cast<Spread>(&Tensor::std), py::arg("unbiased") = true,
             doc::standard_deviation)
        .def("all", &Tensor::all, doc::all)
        .def("any", &Tensor::any, doc::any);
    shadow_nullary<static_cast<Whole>(&Tensor::sum)>(cls, "sum");
    shadow_nullary<static_cast<Whole>(&Tensor::mean)>(cls, "mean");
    shadow_nullary<&Tensor::max>(cls, "max");
    shadow_nullary<&Tensor::min>(cls, "min");
}

void bind_matmul_method(TensorClass& cls) {
    cls.def("matmul", &Tensor::matmul, py::arg("other"), doc::matmul);
}

}  // namespace vorta::python
