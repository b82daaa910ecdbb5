#pragma once
// The one place that turns a runtime DType into a compile-time storage type.
#include <stdexcept>

#include "core/dtype.h"

namespace vorta {

/// Carries a storage type through a generic lambda: `using T = typename decltype(tag)::type;`.
template <class T> struct type_tag { using type = T; };

/// Calls fn(type_tag<T>{}) with T the storage type of dt (bool is stored as bool_storage).
template <class Fn> decltype(auto) dispatch_dtype(DType dt, Fn&& fn) {
    switch (dt) {
        case DType::Float32: return fn(type_tag<float>{});
        case DType::Float64: return fn(type_tag<double>{});
        case DType::Int32: return fn(type_tag<int32_t>{});
        case DType::Int64: return fn(type_tag<int64_t>{});
        case DType::Bool: return fn(type_tag<bool_storage>{});
    }
    throw std::logic_error("invalid dtype code");
}

/// Calls fn(type_tag<T>{}) for the two floating types only; other codes are the caller's error.
template <class Fn> decltype(auto) dispatch_floating(DType dt, Fn&& fn) {
    if (dt == DType::Float64) return fn(type_tag<double>{});
    return fn(type_tag<float>{});
}

}  // namespace vorta
