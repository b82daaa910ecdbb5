// Fast exp and log of the integer types, storing exactly what the correctly rounded double
// value stores. The float32 and float64 kernels live in fastmath_f32.cpp and fastmath_f64.cpp.
//
// The truncated integer result takes few values, so tables and thresholds taken from the
// correctly rounded functions themselves at first use give identical results.
#include "ops/fastmath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/dtype.h"
#include "core/simd_dispatch.h"
#include "ops/elementwise.h"
#include "ops/fastmath_detail.h"
#include "math/cr.h"

namespace vorta::fastmath {

namespace {

using detail::bits_of;

// Integer exp: every x < 0 gives a value in (0, 1), which truncates to 0, and every x at or
// above kTop gives more than the type holds. The table holds the stored results from -1 to
// kTop, so clamping x into that range selects the right one.
template <class T> struct ExpTable {
    static constexpr int kTop = std::is_same_v<T, int32_t> ? 22 : 44;  // e^22 > 2^31, e^44 > 2^63
    T value[kTop + 2];
    ExpTable() {
        for (int k = -1; k <= kTop; ++k) value[k + 1] = from_double<T>(math::cr_exp(k));
    }
};

#define VORTA_SIMD_LOOPS "ops/fastmath_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(exp_table_pass)

template <class T> void exp_by_table(const T* in, T* out, size_t n) {
    static const ExpTable<T> table;
    exp_table_pass<T>(in, out, n, table.value);
}

// Integer log of n >= 1 truncates to the number of k >= 1 with log(n) >= k. first[k] is the
// smallest n with std::log(n) >= k, found by bisection on the library call itself. A binade
// [2^e, 2^(e+1)) spans less than one unit of log, so it holds at most one threshold: the
// count is the thresholds at or below 2^e plus one if n reaches the next.
template <class T> struct LogThresholds {
    static constexpr int kTop = std::is_same_v<T, int32_t> ? 21 : 43;  // floor(log(max))
    static constexpr int kBits = std::is_same_v<T, int32_t> ? 31 : 63;
    uint64_t first[kTop + 2];  // first[kTop + 1]: a sentinel above every n
    uint8_t below[kBits];      // below[e]: thresholds first[k] <= 2^e, k >= 1
    LogThresholds() {
        first[0] = 1;
        for (int k = 1; k <= kTop; ++k) {
            uint64_t lo = first[k - 1];
            uint64_t hi = static_cast<uint64_t>(std::numeric_limits<T>::max());
            while (lo < hi) {
                const uint64_t mid = lo + (hi - lo) / 2;
                if (math::cr_log(to_double<T>(static_cast<T>(mid))) >= k) hi = mid;
                else lo = mid + 1;
            }
            first[k] = lo;
        }
        first[kTop + 1] = std::numeric_limits<uint64_t>::max();
        for (int e = 0; e < kBits; ++e) {
            int count = 0;
            while (count < kTop && first[count + 1] <= (uint64_t{1} << e)) ++count;
            below[e] = static_cast<uint8_t>(count);
        }
    }
};

// The binade e of u >= 1 (2^e <= u < 2^(e+1)) from the exponent of its double, less one
// where the conversion rounded u up to the next power of two (only possible above 2^53).
// Unlike a count of leading zeros, the conversion carries no dependency from one element to
// the next.
template <class T> inline int binade(T u) {
    const double d = static_cast<double>(u);
    const int e = static_cast<int>(bits_of(d) >> 52) - 1023;
    if constexpr (sizeof(T) == 4) return e;
    else return e - (static_cast<uint64_t>(u) < (uint64_t{1} << e) ? 1 : 0);
}

template <class T> void log_by_thresholds(const T* in, T* out, size_t n) {
    static const LogThresholds<T> th;
    // log 0 is -inf (stored as the minimum) and a negative gives NaN (stored as 0).
    constexpr T zero_result = std::numeric_limits<T>::min();
    for (size_t i = 0; i < n; ++i) {
        const T x = in[i];
        const T u = x > 0 ? x : 1;
        const unsigned k = th.below[binade(u)];
        const T positive = static_cast<T>(k + (static_cast<uint64_t>(u) >= th.first[k + 1]));
        out[i] = x > 0 ? positive : (x == 0 ? zero_result : 0);
    }
}

}  // namespace

void exp_integer(const int32_t* in, int32_t* out, size_t n) { exp_by_table(in, out, n); }
void exp_integer(const int64_t* in, int64_t* out, size_t n) { exp_by_table(in, out, n); }
void log_integer(const int32_t* in, int32_t* out, size_t n) { log_by_thresholds(in, out, n); }
void log_integer(const int64_t* in, int64_t* out, size_t n) { log_by_thresholds(in, out, n); }

}  // namespace vorta::fastmath
