#pragma once
// Element types, their sizes, promotion and the element conversion rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vorta {

/// Element type code; the numeric values are part of the public interface.
enum class DType : int32_t { Float32 = 0, Float64 = 1, Int32 = 2, Int64 = 3, Bool = 4 };

/// Bytes per element: 4, 8, 4, 8, 1; 0 for a code outside the table.
size_t dtype_size(DType dt);

/// Common type of two tensor operands: float64, float32, int64, int32, bool (first match wins).
DType promote_types(DType a, DType b);

/// True for float32 and float64.
inline bool is_floating(DType dt) { return dt == DType::Float32 || dt == DType::Float64; }

/// Storage type of a bool element: one byte, read as true when non-zero.
using bool_storage = uint8_t;

/// Element reading: an element of storage type T as a double.
template <class T> inline double to_double(T v) { return static_cast<double>(v); }
template <> inline double to_double<bool_storage>(bool_storage v) { return v != 0 ? 1.0 : 0.0; }

/// Element conversion: a double stored as an element of storage type T.
/// Integer stores truncate toward zero and saturate at the type's limits; NaN stores 0,
/// so no input can reach the undefined float-to-int conversion.
template <class T> inline T from_double(double v);
template <> inline float from_double<float>(double v) { return static_cast<float>(v); }
template <> inline double from_double<double>(double v) { return v; }
template <> inline int32_t from_double<int32_t>(double v) {
    // Clamp, and replace NaN by 0, before converting: the same values as branching on the
    // limits, but written as selects so that elementwise loops over it vectorise.
    double c = v < 2147483647.0 ? v : 2147483647.0;
    c = c > -2147483648.0 ? c : -2147483648.0;
    c = v == v ? c : 0.0;
    return static_cast<int32_t>(c);
}
template <> inline int64_t from_double<int64_t>(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}
template <> inline bool_storage from_double<bool_storage>(double v) { return v != 0.0 ? 1 : 0; }

/// Element reading through a runtime type code; p points at one element.
double read_element(const void* p, DType dt);
/// Element conversion through a runtime type code; p points at one element.
void write_element(void* p, DType dt, double v);

}  // namespace vorta
