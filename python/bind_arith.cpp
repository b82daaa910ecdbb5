// Tensor methods and operators for arithmetic, unary math and comparisons.
//
// Where a name has two overloads pybind11 tries them in registration order, first without and
// then with implicit conversion: a Tensor picks the tensor overload, a float the float one, and
// an int or bool reaches the float overload on the second pass. The operators are plain methods
// (no operator flag), so an unsupported operand raises TypeError instead of returning
// NotImplemented and no reflected method of the other operand is tried.
#include "python/bindings.h"

namespace vorta::python {

namespace {

using BinaryTensor = Tensor (Tensor::*)(const Tensor&) const;
using BinaryScalar = Tensor (Tensor::*)(double) const;
using InplaceTensor = Tensor& (Tensor::*)(const Tensor&);
using InplaceScalar = Tensor& (Tensor::*)(double);

// In-place methods hand back self, which is already wrapped: pybind11 finds that instance and
// returns the very same Python object.
constexpr auto kSelf = py::return_value_policy::reference_internal;

void def_binary(TensorClass& cls, const char* name, BinaryTensor on_tensor,
                BinaryScalar on_scalar) {
    cls.def(name, on_tensor, py::arg("other"));
    cls.def(name, on_scalar, py::arg("other"));
}

void def_inplace(TensorClass& cls, const char* name, InplaceTensor on_tensor,
                 InplaceScalar on_scalar) {
    cls.def(name, on_tensor, py::arg("other"), kSelf);
    cls.def(name, on_scalar, py::arg("other"), kSelf);
}

// Operators: unnamed parameters, tensor overload first.
void def_operator(TensorClass& cls, const char* name, BinaryTensor on_tensor,
                  BinaryScalar on_scalar) {
    cls.def(name, on_tensor);
    cls.def(name, on_scalar);
}

// Augmented operators return a new handle to self's tensor by value: the name on the left
// then refers to a new Python object, and every other reference sees the updated values.
void def_augmented(TensorClass& cls, const char* name, InplaceTensor on_tensor,
                   InplaceScalar on_scalar) {
    cls.def(name, [on_tensor](Tensor& self, const Tensor& other) -> Tensor {
        return (self.*on_tensor)(other);
    });
    cls.def(name, [on_scalar](Tensor& self, double other) -> Tensor {
        return (self.*on_scalar)(other);
    });
}

}  // namespace

void bind_arith_methods(TensorClass& cls) {
    def_binary(cls, "add", &Tensor::add, &Tensor::add);
    def_binary(cls, "sub", &Tensor::sub, &Tensor::sub);
    def_binary(cls, "mul", &Tensor::mul, &Tensor::mul);
    def_binary(cls, "div", &Tensor::div, &Tensor::div);
    def_inplace(cls, "add_", &Tensor::add_, &Tensor::add_);
    def_inplace(cls, "sub_", &Tensor::sub_, &Tensor::sub_);
    def_inplace(cls, "mul_", &Tensor::mul_, &Tensor::mul_);
    def_inplace(cls, "div_", &Tensor::div_, &Tensor::div_);
    cls.def("fill_", &Tensor::fill_, py::arg("value"), kSelf);
    cls.def("zero_", &Tensor::zero_, kSelf);
}

void bind_unary_methods(TensorClass& cls) {
    // The float exponent comes first here; a tensor still fails it and reaches the second.
    cls.def("pow", static_cast<BinaryScalar>(&Tensor::pow), py::arg("exponent"));
    cls.def("pow", static_cast<BinaryTensor>(&Tensor::pow), py::arg("exponent"));
    cls.def("sqrt", &Tensor::sqrt);
    cls.def("exp", &Tensor::exp);
    cls.def("log", &Tensor::log);
    cls.def("abs", &Tensor::abs);
    cls.def("neg", &Tensor::neg);
    cls.def("clamp", &Tensor::clamp, py::arg("min") = -1e300, py::arg("max") = 1e300);
}

void bind_compare_methods(TensorClass& cls) {
    def_binary(cls, "eq", &Tensor::eq, &Tensor::eq);
    def_binary(cls, "ne", &Tensor::ne, &Tensor::ne);
    def_binary(cls, "lt", &Tensor::lt, &Tensor::lt);
    def_binary(cls, "le", &Tensor::le, &Tensor::le);
    def_binary(cls, "gt", &Tensor::gt, &Tensor::gt);
    def_binary(cls, "ge", &Tensor::ge, &Tensor::ge);
}

void bind_arith_operators(TensorClass& cls) {
    def_operator(cls, "__add__", &Tensor::add, &Tensor::add);
    cls.def("__radd__", static_cast<BinaryScalar>(&Tensor::add));
    def_augmented(cls, "__iadd__", &Tensor::add_, &Tensor::add_);
    def_operator(cls, "__sub__", &Tensor::sub, &Tensor::sub);
    // x - t as (t * -1) + x: two passes in t's own type, so a bool t stays bool throughout.
    cls.def("__rsub__", [](const Tensor& self, double x) { return self.mul(-1.0).add(x); });
    def_augmented(cls, "__isub__", &Tensor::sub_, &Tensor::sub_);
    def_operator(cls, "__mul__", &Tensor::mul, &Tensor::mul);
    cls.def("__rmul__", static_cast<BinaryScalar>(&Tensor::mul));
    def_augmented(cls, "__imul__", &Tensor::mul_, &Tensor::mul_);
    def_operator(cls, "__truediv__", &Tensor::div, &Tensor::div);
    def_augmented(cls, "__itruediv__", &Tensor::div_, &Tensor::div_);
}

void bind_unary_operators(TensorClass& cls) {
    cls.def("__pow__", static_cast<BinaryScalar>(&Tensor::pow));
    cls.def("__pow__", static_cast<BinaryTensor>(&Tensor::pow));
    cls.def("__neg__", &Tensor::neg);
}

void bind_compare_operators(TensorClass& cls) {
    // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None: unhashable.
    def_operator(cls, "__eq__", &Tensor::eq, &Tensor::eq);
    def_operator(cls, "__ne__", &Tensor::ne, &Tensor::ne);
    def_operator(cls, "__lt__", &Tensor::lt, &Tensor::lt);
    def_operator(cls, "__le__", &Tensor::le, &Tensor::le);
    def_operator(cls, "__gt__", &Tensor::gt, &Tensor::gt);
    def_operator(cls, "__ge__", &Tensor::ge, &Tensor::ge);
}

}  // namespace vorta::python
