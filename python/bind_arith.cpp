// Tensor methods and operators for arithmetic, unary math and comparisons.
//
// Where a name has two overloads pybind11 tries them in registration order, first without and
// then with implicit conversion: a Tensor picks the tensor overload, a float the float one, and
// an int or bool reaches the float overload on the second pass. The operators are plain methods
// (no operator flag), so an unsupported operand raises TypeError instead of returning
// NotImplemented and no reflected method of the other operand is tried.
#include "python/bindings.h"
#include "python/docstrings.h"
#include "python/fastcall.h"

namespace vorta::python {
namespace {
/// The tensor operand of an overload that also has a float form.
struct TensorOperand {
    const Tensor* tensor = nullptr;
};
}  // namespace
}  // namespace vorta::python

namespace pybind11::detail {
// Loads and names itself like a plain Tensor parameter, but turns other objects away with one
// type check. pybind11's general loader would first probe a float's type for a foreign-module
// attribute, a failing lookup that raises and clears an exception and costs more than a small
// operation itself; `t * 2.0` tries the tensor overload before the float one on every call.
template <> class type_caster<vorta::python::TensorOperand> {
public:
    static constexpr auto name = make_caster<vorta::Tensor>::name;

    bool load(handle src, bool convert) {
        auto* tensor_type = reinterpret_cast<PyTypeObject*>(type::of<vorta::Tensor>().ptr());
        if (!PyObject_TypeCheck(src.ptr(), tensor_type) || !inner_.load(src, convert)) return false;
        value_.tensor = &cast_op<const vorta::Tensor&>(inner_);
        return true;
    }

    operator vorta::python::TensorOperand&() { return value_; }
    template <typename> using cast_op_type = vorta::python::TensorOperand&;

private:
    make_caster<vorta::Tensor> inner_;
    vorta::python::TensorOperand value_;
};
}  // namespace pybind11::detail

namespace vorta::python {

namespace {

using BinaryTensor = Tensor (Tensor::*)(const Tensor&) const;
using BinaryScalar = Tensor (Tensor::*)(double) const;
using InplaceTensor = Tensor& (Tensor::*)(const Tensor&);
using InplaceScalar = Tensor& (Tensor::*)(double);

// In-place methods hand back self, which is already wrapped: pybind11 finds that instance and
// returns the very same Python object.
constexpr auto kSelf = py::return_value_policy::reference_internal;

template <class... Extra>
void def_binary(TensorClass& cls, const char* name, BinaryTensor on_tensor,
                BinaryScalar on_scalar, const char* doc, const Extra&... extra) {
    cls.def(name, [on_tensor](const Tensor& self, TensorOperand other) {
        return (self.*on_tensor)(*other.tensor);
    }, extra...);
    cls.def(name, on_scalar, extra..., doc);
}

void def_inplace(TensorClass& cls, const char* name, InplaceTensor on_tensor,
                 InplaceScalar on_scalar, const char* doc) {
    cls.def(name, [on_tensor](Tensor& self, TensorOperand other) -> Tensor& {
        return (self.*on_tensor)(*other.tensor);
    }, py::arg("other"), kSelf);
    cls.def(name, on_scalar, py::arg("other"), kSelf, doc);
}

// Augmented operators return a new handle to self's tensor by value: the name on the left
// then refers to a new Python object, and every other reference sees the updated values.
void def_augmented(TensorClass& cls, const char* name, InplaceTensor on_tensor,
                   InplaceScalar on_scalar, const char* doc) {
    cls.def(name, [on_tensor](Tensor& self, TensorOperand other) -> Tensor {
        return (self.*on_tensor)(*other.tensor);
    });
    cls.def(name, [on_scalar](Tensor& self, double other) -> Tensor {
        return (self.*on_scalar)(other);
    }, doc);
}

// A scalar operand as the float overload reads it: a float as it is, an int converted. Other
// objects, bool among them, and ints beyond the double range take the bound function.
bool exact_scalar(PyObject* obj, double& x) {
    if (PyFloat_CheckExact(obj)) {
        x = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    if (!PyLong_CheckExact(obj)) return false;
    x = PyLong_AsDouble(obj);
    if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// tensor OP tensor and tensor OP number, for the exact types only.
template <BinaryTensor OnTensor, BinaryScalar OnScalar>
PyObject* fast_binary(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    const Tensor* a = exact_tensor(self);
    if (nargs != 1 || a == nullptr) return nullptr;
    try {
        if (const Tensor* b = exact_tensor(args[0])) return wrap_tensor((a->*OnTensor)(*b));
        double x = 0;
        if (exact_scalar(args[0], x)) return wrap_tensor((a->*OnScalar)(x));
    } catch (...) {
    }
    return nullptr;
}

template <BinaryTensor OnTensor, BinaryScalar OnScalar>
void shadow_binary(TensorClass& cls, const char* name) {
    shadow_method<fast_binary<OnTensor, OnScalar>>(cls, name);
}

}  // namespace

void bind_arith_methods(TensorClass& cls) {
    def_binary(cls, "add", &Tensor::add, &Tensor::add, doc::add, py::arg("other"));
    def_binary(cls, "sub", &Tensor::sub, &Tensor::sub, doc::sub, py::arg("other"));
    def_binary(cls, "mul", &Tensor::mul, &Tensor::mul, doc::mul, py::arg("other"));
    def_binary(cls, "div", &Tensor::div, &Tensor::div, doc::div, py::arg("other"));
    def_inplace(cls, "add_", &Tensor::add_, &Tensor::add_, doc::add_);
    def_inplace(cls, "sub_", &Tensor::sub_, &Tensor::sub_, doc::sub_);
    def_inplace(cls, "mul_", &Tensor::mul_, &Tensor::mul_, doc::mul_);
    def_inplace(cls, "div_", &Tensor::div_, &Tensor::div_, doc::div_);
    cls.def("fill_", &Tensor::fill_, py::arg("value"), kSelf, doc::fill_);
    cls.def("zero_", &Tensor::zero_, kSelf, doc::zero_);
    for (const char* name : {"add_", "sub_", "mul_", "div_", "fill_", "zero_"}) {
        keep_self_registered(cls, name);
    }
}

void bind_unary_methods(TensorClass& cls) {
    // The float exponent comes first here; a tensor still fails it and reaches the second.
    cls.def("pow", static_cast<BinaryScalar>(&Tensor::pow), py::arg("exponent"));
    cls.def("pow", [](const Tensor& self, TensorOperand exponent) {
        return self.pow(*exponent.tensor);
    }, py::arg("exponent"), doc::pow);
    cls.def("sqrt", &Tensor::sqrt, doc::sqrt);
    cls.def("exp", &Tensor::exp, doc::exp);
    cls.def("log", &Tensor::log, doc::log);
    cls.def("abs", &Tensor::abs, doc::abs);
    cls.def("neg", &Tensor::neg, doc::neg);
    shadow_nullary<&Tensor::sqrt>(cls, "sqrt");
    shadow_nullary<&Tensor::exp>(cls, "exp");
    shadow_nullary<&Tensor::log>(cls, "log");
    shadow_nullary<&Tensor::abs>(cls, "abs");
    cls.def("clamp", &Tensor::clamp, py::arg("min") = -1e300, py::arg("max") = 1e300,
            doc::clamp);
}

void bind_compare_methods(TensorClass& cls) {
    def_binary(cls, "eq", &Tensor::eq, &Tensor::eq, doc::eq, py::arg("other"));
    def_binary(cls, "ne", &Tensor::ne, &Tensor::ne, doc::ne, py::arg("other"));
    def_binary(cls, "lt", &Tensor::lt, &Tensor::lt, doc::lt, py::arg("other"));
    def_binary(cls, "le", &Tensor::le, &Tensor::le, doc::le, py::arg("other"));
    def_binary(cls, "gt", &Tensor::gt, &Tensor::gt, doc::gt, py::arg("other"));
    def_binary(cls, "ge", &Tensor::ge, &Tensor::ge, doc::ge, py::arg("other"));
}

void bind_arith_operators(TensorClass& cls) {
    def_binary(cls, "__add__", &Tensor::add, &Tensor::add, doc::op_add);
    cls.def("__radd__", static_cast<BinaryScalar>(&Tensor::add), doc::op_radd);
    def_augmented(cls, "__iadd__", &Tensor::add_, &Tensor::add_, doc::op_iadd);
    def_binary(cls, "__sub__", &Tensor::sub, &Tensor::sub, doc::op_sub);
    // x - t as (t * -1) + x: two passes in t's own type, so a bool t stays bool throughout.
    cls.def("__rsub__", [](const Tensor& self, double x) { return self.mul(-1.0).add(x); },
            doc::op_rsub);
    def_augmented(cls, "__isub__", &Tensor::sub_, &Tensor::sub_, doc::op_isub);
    def_binary(cls, "__mul__", &Tensor::mul, &Tensor::mul, doc::op_mul);
    cls.def("__rmul__", static_cast<BinaryScalar>(&Tensor::mul), doc::op_rmul);
    def_augmented(cls, "__imul__", &Tensor::mul_, &Tensor::mul_, doc::op_imul);
    def_binary(cls, "__truediv__", &Tensor::div, &Tensor::div, doc::op_truediv);
    def_augmented(cls, "__itruediv__", &Tensor::div_, &Tensor::div_, doc::op_itruediv);

    shadow_binary<&Tensor::add, &Tensor::add>(cls, "__add__");
    shadow_binary<&Tensor::sub, &Tensor::sub>(cls, "__sub__");
    shadow_binary<&Tensor::mul, &Tensor::mul>(cls, "__mul__");
    shadow_binary<&Tensor::div, &Tensor::div>(cls, "__truediv__");
}

void bind_unary_operators(TensorClass& cls) {
    cls.def("__pow__", static_cast<BinaryScalar>(&Tensor::pow));
    cls.def("__pow__", [](const Tensor& self, TensorOperand exponent) {
        return self.pow(*exponent.tensor);
    }, doc::op_pow);
    cls.def("__neg__", &Tensor::neg, doc::op_neg);
    shadow_binary<static_cast<BinaryTensor>(&Tensor::pow), static_cast<BinaryScalar>(&Tensor::pow)>(
        cls, "__pow__");
    shadow_nullary<&Tensor::neg>(cls, "__neg__");
}

void bind_compare_operators(TensorClass& cls) {
    // Defining __eq__ without __hash__ makes pybind11 set __hash__ to None: unhashable.
    def_binary(cls, "__eq__", &Tensor::eq, &Tensor::eq, doc::op_eq);
    def_binary(cls, "__ne__", &Tensor::ne, &Tensor::ne, doc::op_ne);
    def_binary(cls, "__lt__", &Tensor::lt, &Tensor::lt, doc::op_lt);
    def_binary(cls, "__le__", &Tensor::le, &Tensor::le, doc::op_le);
    def_binary(cls, "__gt__", &Tensor::gt, &Tensor::gt, doc::op_gt);
    def_binary(cls, "__ge__", &Tensor::ge, &Tensor::ge, doc::op_ge);

    shadow_binary<&Tensor::eq, &Tensor::eq>(cls, "__eq__");
    shadow_binary<&Tensor::ne, &Tensor::ne>(cls, "__ne__");
    shadow_binary<&Tensor::lt, &Tensor::lt>(cls, "__lt__");
    shadow_binary<&Tensor::le, &Tensor::le>(cls, "__le__");
    shadow_binary<&Tensor::gt, &Tensor::gt>(cls, "__gt__");
    shadow_binary<&Tensor::ge, &Tensor::ge>(cls, "__ge__");
}

}  // namespace vorta::python
