#include "core/dtype.h"

#include "core/dispatch.h"

namespace vorta {

namespace {
constexpr size_t kDTypeSizes[5] = {4, 8, 4, 8, 1};
}

size_t dtype_size(DType dt) {
    const auto code = static_cast<uint32_t>(dt);
    return code < 5 ? kDTypeSizes[code] : 0;
}

DType promote_types(DType a, DType b) {
    if (a == DType::Float64 || b == DType::Float64) return DType::Float64;
    if (a == DType::Float32 || b == DType::Float32) return DType::Float32;
    if (a == DType::Int64 || b == DType::Int64) return DType::Int64;
    if (a == DType::Int32 || b == DType::Int32) return DType::Int32;
    return DType::Bool;
}

double read_element(const void* p, DType dt) {
    return dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return to_double<T>(*static_cast<const T*>(p));
    });
}

void write_element(void* p, DType dt, double v) {
    dispatch_dtype(dt, [&](auto tag) {
        using T = typename decltype(tag)::type;
        *static_cast<T*>(p) = from_double<T>(v);
    });
}

}  // namespace vorta
