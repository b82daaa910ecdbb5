// Unary math: pow, sqrt, exp, log, abs, neg and clamp. Every function keeps the element type of
// its input (an int32 square root is an int32 tensor of truncated roots), except pow with a
// tensor exponent, which promotes like arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/cpus.h"
#include "math/cr.h"
#include "math/pow.h"
#include "ops/elementwise.h"
#include "ops/fastmath.h"
#include "ops/int64_lanes.h"

namespace vorta {

namespace {

template <class T, class U> constexpr bool is = std::is_same_v<T, U>;

#if VORTA_INT64_LANES
// int64 negations and magnitudes of lanes within 2^52, where the round trip through double is
// exact, for int64_lanes::unary_rows.
struct Negated64 {
    VORTA_INT64_AVX2 __m256i operator()(__m256i v) const {
        return _mm256_sub_epi64(_mm256_setzero_si256(), v);
    }
};

struct Magnitude64 {
    VORTA_INT64_AVX2 __m256i operator()(__m256i v) const {
        const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
        return _mm256_sub_epi64(_mm256_xor_si256(v, sign), sign);
    }
};

// An int64 tensor mapped by f, four lanes at a time by Lanes where they are exact.
template <class Lanes, class F> Tensor int64_exact_map(const Tensor& self, F f) {
    return unary_rows_op<int64_t>(self, kCheapGrain, [f](const int64_t* in, int64_t* out, size_t n) {
        int64_lanes::unary_rows(in, out, n, int64_lanes::Exact<Lanes>{}, f);
    });
}

// The correctly rounded root, as std::sqrt gives it, for int64_lanes::ThroughDouble.
struct SquareRoot {
    VORTA_INT64_AVX2 __m256d operator()(__m256d d) const { return _mm256_sqrt_pd(d); }
};
#endif

// float32 exp and log take about half a nanosecond per element, so a piece of this many
// elements is two to three microseconds of work, above the microsecond of handing it to a
// polling worker: an array of ten thousand elements is already shared between two cores.
constexpr size_t kFloat32MathGrain = size_t{1} << 12;

// The correctly rounded float64 exp and log take eight to eleven nanoseconds per element, so a
// piece this long is about ten microseconds of work, well above the cost of handing it over.
constexpr size_t kFloat64MathGrain = size_t{1} << 10;

// The correctly rounded pow takes some thirty-five nanoseconds per element: a piece this long
// is thirty microseconds of work, so a power of ten thousand elements is already shared out.
constexpr size_t kPowGrain = size_t{1} << 10;

// A square root per element: as cheap as the simplest loops.
size_t power_grain(double exponent) { return exponent == 0.5 ? kCheapGrain : kPowGrain; }

// Repeated squaring in double; a negative exponent gives the reciprocal of the positive
// power. Equal to pow for every result an int32 can hold.
double integer_power(double base, int32_t exponent) {
    uint32_t k = exponent < 0 ? 0u - static_cast<uint32_t>(exponent)
                              : static_cast<uint32_t>(exponent);
    double result = 1.0;
    while (k != 0) {
        if (k & 1u) result *= base;
        base *= base;
        k >>= 1;
    }
    return exponent < 0 ? 1.0 / result : result;
}

struct PowOp {
    static constexpr size_t grain = kPowGrain;
    static double on_double(double x, double y) { return math::pow(x, y); }
    template <class T> static T on_same(T x, T y) {
        if constexpr (is<T, int32_t>) return from_double<int32_t>(integer_power(x, y));
        else if constexpr (is<T, bool_storage>) return (x != 0) | (y == 0);
        else return through_double<PowOp>(x, y);
    }
    // Packed float64 runs take the vector lanes of the correctly rounded pow.
    static void rows(const double* x, const double* y, double* out, size_t n) {
        math::pow_arrays(x, y, out, n, simd_level());
    }
};

void cpu_pow_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_kernel<PowOp>(a, b, out);
}

// The unary frame around a kernel that fills a packed range of the result from a packed range
// of the input; the ranges may be cut into pieces that run on several cores.
template <class T>
Tensor unary_array_op(const Tensor& self, void (*kernel)(const T*, T*, size_t),
                      size_t grain) {
    return unary_rows_op<T>(self, grain, kernel);
}

// x^y for a packed run of elements of type T read as doubles, a block at a time through the
// vector lanes, each result stored with the element conversion.
template <class T> void power_rows(const T* in, T* out, size_t n, double exponent) {
    constexpr size_t kBlock = elementwise_detail::kBlock;
    double buffer[kBlock];
    for (size_t done = 0; done < n; done += kBlock) {
        const size_t count = std::min(kBlock, n - done);
        for (size_t i = 0; i < count; ++i) buffer[i] = to_double<T>(in[done + i]);
        math::pow_array_scalar(buffer, exponent, buffer, count, simd_level());
        for (size_t i = 0; i < count; ++i) out[done + i] = from_double<T>(buffer[i]);
    }
}

}  // namespace

Tensor Tensor::pow(double exponent) const {
    // The correctly rounded square is the rounded product itself. float32 and int32 products
    // are exact in double before the one rounding or saturation, and int64 products are
    // defined as the rounded double product, so for them, as for float64, the multiplication's
    // own loops give the same values fastest; bool squares in double.
    if (exponent == 2.0) {
        const DType t = dtype();
        if ((t == DType::Float64 || t == DType::Float32 || t == DType::Int32 || t == DType::Int64) &&
            device().type == DeviceType::CPU) {
            return mul(*this);
        }
        return elementwise_unary_op(*this, [](auto v) {
            using T = decltype(v);
            const double d = to_double<T>(v);
            return from_double<T>(d * d);
        });
    }
    if (dtype() == DType::Float64) {
        return unary_rows_op<double>(*this, power_grain(exponent), [exponent](const double* in, double* out, size_t n) {
            math::pow_array_scalar(in, exponent, out, n, simd_level());
        });
    }
// GCC 12 cannot see that a gathered tile is filled before the rows read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    return dispatch_dtype(dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return unary_rows_op<T>(*this, power_grain(exponent), [exponent](const T* in, T* out, size_t n) {
            power_rows<T>(in, out, n, exponent);
        });
    });
#pragma GCC diagnostic pop
}

Tensor Tensor::pow(const Tensor& exponent) const {
    return elementwise_tensor_op(*this, exponent, nullptr, cpu_pow_kernel);
}

// The float32 root of a float32 equals the double root rounded to float32.
Tensor Tensor::sqrt() const {
    const auto f = [](auto v) {
        using T = decltype(v);
        if constexpr (is<T, float> || is<T, double>) return std::sqrt(v);
        else if constexpr (is<T, bool_storage>) return static_cast<T>(v != 0);
        else return from_double<T>(std::sqrt(to_double<T>(v)));
    };
#if VORTA_INT64_LANES
    if (dtype() == DType::Int64 && int64_lanes::available()) {
        return unary_rows_op<int64_t>(*this, kCheapGrain, [f](const int64_t* in, int64_t* out, size_t n) {
            int64_lanes::unary_rows(in, out, n, int64_lanes::ThroughDouble<SquareRoot>{}, f);
        });
    }
#endif
    return elementwise_unary_op(*this, f);
}

Tensor Tensor::exp() const {
    if (dtype() == DType::Float32) return unary_array_op<float>(*this, fastmath::exp_float32, kFloat32MathGrain);
    if (dtype() == DType::Float64) return unary_array_op<double>(*this, fastmath::exp_float64, kFloat64MathGrain);
    if (dtype() == DType::Int32) return unary_array_op<int32_t>(*this, fastmath::exp_integer, kCheapGrain);
    if (dtype() == DType::Int64) return unary_array_op<int64_t>(*this, fastmath::exp_integer, kCheapGrain);
    return elementwise_unary_op(
        *this, [](auto v) { return from_double<decltype(v)>(math::cr_exp(to_double(v))); },
        kCostlyGrain);
}

Tensor Tensor::log() const {
    if (dtype() == DType::Float32) return unary_array_op<float>(*this, fastmath::log_float32, kFloat32MathGrain);
    if (dtype() == DType::Float64) return unary_array_op<double>(*this, fastmath::log_float64, kFloat64MathGrain);
    if (dtype() == DType::Int32) return unary_array_op<int32_t>(*this, fastmath::log_integer, kModerateGrain);
    if (dtype() == DType::Int64) return unary_array_op<int64_t>(*this, fastmath::log_integer, kModerateGrain);
    return elementwise_unary_op(
        *this, [](auto v) { return from_double<decltype(v)>(math::cr_log(to_double(v))); },
        kCostlyGrain);
}

Tensor Tensor::abs() const {
    const auto f = [](auto v) {
        using T = decltype(v);
        if constexpr (is<T, float>) return std::fabs(v);
        else return from_double<T>(std::fabs(to_double<T>(v)));
    };
#if VORTA_INT64_LANES
    if (dtype() == DType::Int64 && int64_lanes::available()) return int64_exact_map<Magnitude64>(*this, f);
#endif
    return elementwise_unary_op(*this, f);
}

Tensor Tensor::neg() const {
    const auto f = [](auto v) {
        using T = decltype(v);
        if constexpr (is<T, float> || is<T, double>) return static_cast<T>(-v);
        // -INT32_MIN does not fit: saturate, as the store of 2^31 through double would.
        else if constexpr (is<T, int32_t>)
            return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                            : -v;
        else if constexpr (is<T, bool_storage>) return static_cast<T>(v != 0);
        else return from_double<T>(-to_double<T>(v));
    };
#if VORTA_INT64_LANES
    if (dtype() == DType::Int64 && int64_lanes::available()) return int64_exact_map<Negated64>(*this, f);
#endif
    return elementwise_unary_op(*this, f);
}

// The upper bound first and the lower bound last, so min > max gives min everywhere. A NaN
// element stays NaN in floating results (both tests are false) and stores 0 in integers.
Tensor Tensor::clamp(double min, double max) const {
    return elementwise_unary_op(*this, [min, max](auto v) {
        using T = decltype(v);
        double d = to_double<T>(v);
        d = d > max ? max : d;
        d = d < min ? min : d;
        return from_double<T>(d);
    });
}

}  // namespace vorta
