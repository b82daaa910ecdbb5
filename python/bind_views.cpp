// Tensor members that reshape and rearrange: views over the same storage.
#include <vector>

#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"
#include "python/pyutil.h"

namespace vorta::python {

namespace {

std::vector<long long> ints_from(py::handle seq) {
    std::vector<long long> out;
    for_each_item(seq,
                  [&](py::handle item) { out.push_back(integer_from_object<long long>(item)); });
    return out;
}

// A shape given as separate ints or as one sequence (a str is never a shape).
std::vector<long long> shape_args(const py::args& args) {
    if (args.size() == 1 && is_non_str_sequence(args[0])) return ints_from(args[0]);
    return ints_from(args);
}

// As shape_args, but any single sequence counts: a str then fails on its characters.
std::vector<long long> dims_args(const py::args& args) {
    if (args.size() == 1 && PySequence_Check(args[0].ptr())) return ints_from(args[0]);
    return ints_from(args);
}

}  // namespace

void bind_views(TensorClass& cls) {
    cls.def_property_readonly("T", [](const Tensor& t) {
        if (t.dim() <= 2) return t.t();
        std::vector<long long> reversed;
        for (size_t i = t.dim(); i-- > 0;) reversed.push_back(static_cast<long long>(i));
        return t.permute(reversed);
    }, doc::T);
    cls.def("view", [](const Tensor& t, const py::args& args) { return t.view(shape_args(args)); }, doc::view);
    cls.def("reshape",
            [](const Tensor& t, const py::args& args) { return t.reshape(shape_args(args)); },
            doc::reshape);
    cls.def("transpose", &Tensor::transpose, py::arg("dim0"), py::arg("dim1"), doc::transpose);
    cls.def("t", &Tensor::t, doc::t);
    shadow_nullary<&Tensor::t>(cls, "t");
    cls.def("squeeze", py::overload_cast<>(&Tensor::squeeze, py::const_));
    cls.def("squeeze", py::overload_cast<long long>(&Tensor::squeeze, py::const_), py::arg("dim"),
            doc::squeeze);
    cls.def("unsqueeze", &Tensor::unsqueeze, py::arg("dim"), doc::unsqueeze);
    cls.def("permute",
            [](const Tensor& t, const py::args& args) { return t.permute(dims_args(args)); }, doc::permute);
    cls.def("flatten", &Tensor::flatten, py::arg("start_dim") = 0, py::arg("end_dim") = -1,
            doc::flatten);
}

}  // namespace vorta::python
