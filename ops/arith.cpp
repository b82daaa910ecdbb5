// Elementwise arithmetic: add, sub, mul, div with tensors and scalars, their in-place forms,
// fill_ and zero_.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "core/aliasing.h"
#include "core/cpus.h"
#include "core/dispatch.h"
#include "core/simd_dispatch.h"
#include "core/strided.h"
#include "creation/factories.h"
#include "ops/elementwise.h"
#include "ops/int64_lanes.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VORTA_HAS_X86_ROWS 1
#else
#define VORTA_HAS_X86_ROWS 0
#endif

namespace vorta {

namespace {

// int32 sums that leave the range saturate, as a store through double would. Computed in
// unsigned arithmetic (no signed overflow) with a select, so the loop still vectorises.
inline int32_t saturating_add(int32_t x, int32_t y) {
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t sum = ux + static_cast<uint32_t>(y);
    const uint32_t limit = (ux >> 31) + 0x7fffffffu;  // INT32_MAX, or INT32_MIN when x < 0
    const bool overflow = (((ux ^ sum) & (static_cast<uint32_t>(y) ^ sum)) >> 31) != 0;
    return static_cast<int32_t>(overflow ? limit : sum);
}

inline int32_t saturating_sub(int32_t x, int32_t y) {
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t diff = ux - static_cast<uint32_t>(y);
    const uint32_t limit = (ux >> 31) + 0x7fffffffu;
    const bool overflow = (((ux ^ static_cast<uint32_t>(y)) & (ux ^ diff)) >> 31) != 0;
    return static_cast<int32_t>(overflow ? limit : diff);
}

// An int32 product is exact in int64. Wherever it differs from the double product (beyond
// 2^53) both lie far outside int32 and saturate alike, so this equals the store through double.
inline int32_t saturating_mul(int32_t x, int32_t y) {
    int64_t p = int64_t{x} * y;
    p = p < INT32_MAX ? p : INT32_MAX;
    p = p > INT32_MIN ? p : INT32_MIN;
    return static_cast<int32_t>(p);
}

#define VORTA_SIMD_LOOPS "ops/arith_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(rows_loop)

#if VORTA_HAS_X86_ROWS
// Compilers widen every lane to int64 and use the slow 64-bit multiply; the signed 32x32->64
// multiply of the even and of the odd lanes, clamped in 64 bits, needs no widening.
#define VORTA_AVX512 __attribute__((target("avx512f")))

// The zero-masked forms with every lane on: GCC 12 warns about the plain forms' undefined
// pass-through operand.
constexpr __mmask8 kAll8 = 0xff;
constexpr __mmask16 kAll16 = 0xffff;

VORTA_AVX512 inline __m512i clamp_to_int32(__m512i p) {
    const __m512i hi = _mm512_set1_epi64(INT32_MAX);
    const __m512i lo = _mm512_set1_epi64(INT32_MIN);
    return _mm512_maskz_max_epi64(kAll8, _mm512_maskz_min_epi64(kAll8, p, hi), lo);
}

VORTA_AVX512 inline __m512i saturating_mul16(__m512i a, __m512i b) {
    const __m512i even = _mm512_maskz_mul_epi32(kAll8, a, b);
    const __m512i odd = _mm512_maskz_mul_epi32(kAll8, _mm512_maskz_srli_epi64(kAll8, a, 32),
                                               _mm512_maskz_srli_epi64(kAll8, b, 32));
    return _mm512_mask_blend_epi32(0xAAAA, clamp_to_int32(even),
                                   _mm512_maskz_slli_epi64(kAll8, clamp_to_int32(odd), 32));
}

// The values of a beyond which a * s leaves int32, and what each side saturates to; a bound
// at the end of the range is never passed.
struct ScalarBounds {
    int32_t high, high_value, low, low_value;
};

int64_t floor_div(int64_t x, int64_t y) {
    const int64_t q = x / y;
    return (x % y != 0 && (x < 0) != (y < 0)) ? q - 1 : q;
}

int64_t ceil_div(int64_t x, int64_t y) {
    const int64_t q = x / y;
    return (x % y != 0 && (x < 0) == (y < 0)) ? q + 1 : q;
}

int32_t to_int32_range(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

ScalarBounds scalar_bounds(int32_t s) {
    if (s == 0) return {INT32_MAX, 0, INT32_MIN, 0};
    if (s > 0) {
        return {to_int32_range(floor_div(INT32_MAX, s)), INT32_MAX,
                to_int32_range(ceil_div(INT32_MIN, s)), INT32_MIN};
    }
    // Dividing by a negative s turns the bounds round: a large a gives a very negative product.
    return {to_int32_range(floor_div(INT32_MIN, s)), INT32_MIN,
            to_int32_range(ceil_div(INT32_MAX, s)), INT32_MAX};
}

// One scalar: the low half of each product, with the lanes past the bounds saturated.
struct ScalarProduct {
    __m512i s, high, high_value, low, low_value, span;

    VORTA_AVX512 explicit ScalarProduct(int32_t scalar) {
        const ScalarBounds b = scalar_bounds(scalar);
        s = _mm512_set1_epi32(scalar);
        high = _mm512_set1_epi32(b.high);
        high_value = _mm512_set1_epi32(b.high_value);
        low = _mm512_set1_epi32(b.low);
        low_value = _mm512_set1_epi32(b.low_value);
        // low <= high, so a lies within them exactly when a - low, unsigned, is at most this.
        span = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(b.high) -
                                                      static_cast<uint32_t>(b.low)));
    }
    VORTA_AVX512 __m512i operator()(__m512i a, __m512i) const {
        const __m512i p = _mm512_mullo_epi32(a, s);
        // Products rarely leave int32: one unsigned compare finds the lanes that do.
        if (__builtin_expect(_mm512_cmpgt_epu32_mask(_mm512_sub_epi32(a, low), span) == 0, 1)) {
            return p;
        }
        const __m512i top = _mm512_mask_mov_epi32(p, _mm512_cmpgt_epi32_mask(a, high), high_value);
        return _mm512_mask_mov_epi32(top, _mm512_cmplt_epi32_mask(a, low), low_value);
    }
};

// Two tensors: operands in [-2^15, 2^15) multiply without leaving int32, so the low half of
// the product is the result: one multiply in place of the two widening ones and the clamps.
struct TensorProduct {
    VORTA_AVX512 __m512i operator()(__m512i a, __m512i b) const {
        const __m512i bias = _mm512_set1_epi32(1 << 15);
        const __m512i span = _mm512_set1_epi32(1 << 16);
        const __mmask16 small = _mm512_mask_cmplt_epu32_mask(
            _mm512_cmplt_epu32_mask(_mm512_add_epi32(a, bias), span), _mm512_add_epi32(b, bias), span);
        return small == 0xFFFF ? _mm512_mullo_epi32(a, b) : saturating_mul16(a, b);
    }
};

inline TensorProduct product_for(const int32_t*) { return {}; }
VORTA_AVX512 inline ScalarProduct product_for(int32_t scalar) { return ScalarProduct(scalar); }

// Sums and differences that leave int32 saturate toward the sign of a, as saturating_add and
// saturating_sub do. Overflow is rare, so the common vector stores the plain result after one
// test of the sign bits.
VORTA_AVX512 inline __m512i saturate_where(__m512i result, __m512i a, __m512i overflow_bits) {
    const __mmask16 over = _mm512_cmplt_epi32_mask(overflow_bits, _mm512_setzero_si512());
    if (__builtin_expect(over == 0, 1)) return result;
    // INT32_MAX where a >= 0, INT32_MIN where a < 0.
    const __m512i sign = _mm512_maskz_srai_epi32(kAll16, a, 31);
    const __m512i limit = _mm512_xor_si512(sign, _mm512_set1_epi32(INT32_MAX));
    return _mm512_mask_mov_epi32(result, over, limit);
}

struct SaturatingSum {
    VORTA_AVX512 __m512i operator()(__m512i a, __m512i b) const {
        const __m512i sum = _mm512_add_epi32(a, b);
        // (a ^ sum) & (b ^ sum): the sign bit is set where a and b share a sign sum lacks.
        return saturate_where(sum, a, _mm512_ternarylogic_epi32(a, b, sum, 0x42));
    }
};

struct SaturatingDifference {
    VORTA_AVX512 __m512i operator()(__m512i a, __m512i b) const {
        const __m512i diff = _mm512_sub_epi32(a, b);
        // (a ^ b) & (a ^ diff): the sign bit is set where a and b differ in sign and diff
        // lacks a's.
        return saturate_where(diff, a, _mm512_ternarylogic_epi32(a, b, diff, 0x18));
    }
};

// out[i] = f(a[i], b[i]), or f(a[i], b) for one value b, sixteen lanes at a time.
template <class B, class F> VORTA_AVX512 void int32_rows_avx512(const int32_t* a, B b,
                                                                int32_t* out, size_t n,
                                                                const F& f) {
    constexpr bool tensor = std::is_pointer_v<B>;
    __m512i vb{};
    if constexpr (!tensor) vb = _mm512_set1_epi32(b);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if constexpr (tensor) vb = _mm512_loadu_si512(b + i);
        _mm512_storeu_si512(out + i, f(_mm512_loadu_si512(a + i), vb));
    }
    if (i == n) return;
    // Masked lanes are neither read nor written.
    const __mmask16 tail = static_cast<__mmask16>((1u << (n - i)) - 1);
    if constexpr (tensor) vb = _mm512_maskz_loadu_epi32(tail, b + i);
    _mm512_mask_storeu_epi32(out + i, tail, f(_mm512_maskz_loadu_epi32(tail, a + i), vb));
}

// The same products on AVX2, eight lanes at a time. Without 64-bit min and max, the clamps
// compare and blend; without masks, the tail runs the scalar form, which gives the same values.
#define VORTA_AVX2 __attribute__((target("avx2")))

VORTA_AVX2 inline __m256i clamp_to_int32(__m256i p) {
    const __m256i hi = _mm256_set1_epi64x(INT32_MAX);
    const __m256i lo = _mm256_set1_epi64x(INT32_MIN);
    p = _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
    return _mm256_blendv_epi8(p, lo, _mm256_cmpgt_epi64(lo, p));
}

VORTA_AVX2 inline __m256i saturating_mul8(__m256i a, __m256i b) {
    const __m256i even = _mm256_mul_epi32(a, b);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(clamp_to_int32(even), _mm256_slli_epi64(clamp_to_int32(odd), 32),
                              0xAA);
}

struct ScalarProduct8 {
    __m256i s, high, high_value, low, low_value;

    VORTA_AVX2 explicit ScalarProduct8(int32_t scalar) {
        const ScalarBounds b = scalar_bounds(scalar);
        s = _mm256_set1_epi32(scalar);
        high = _mm256_set1_epi32(b.high);
        high_value = _mm256_set1_epi32(b.high_value);
        low = _mm256_set1_epi32(b.low);
        low_value = _mm256_set1_epi32(b.low_value);
    }
    VORTA_AVX2 __m256i operator()(__m256i a, __m256i) const {
        const __m256i p = _mm256_mullo_epi32(a, s);
        const __m256i above = _mm256_cmpgt_epi32(a, high), below = _mm256_cmpgt_epi32(low, a);
        if (__builtin_expect(_mm256_testz_si256(_mm256_or_si256(above, below),
                                                _mm256_set1_epi32(-1)), 1)) {
            return p;
        }
        return _mm256_blendv_epi8(_mm256_blendv_epi8(p, high_value, above), low_value, below);
    }
};

// Both operands in [-2^15, 2^15) exactly when no lane of either, offset by 2^15, has a bit
// above the low 16.
struct TensorProduct8 {
    VORTA_AVX2 __m256i operator()(__m256i a, __m256i b) const {
        const __m256i bias = _mm256_set1_epi32(1 << 15);
        const __m256i offset = _mm256_or_si256(_mm256_add_epi32(a, bias), _mm256_add_epi32(b, bias));
        return _mm256_testz_si256(offset, _mm256_set1_epi32(~0xFFFF)) ? _mm256_mullo_epi32(a, b)
                                                                      : saturating_mul8(a, b);
    }
};

inline TensorProduct8 product8_for(const int32_t*) { return {}; }
VORTA_AVX2 inline ScalarProduct8 product8_for(int32_t scalar) { return ScalarProduct8(scalar); }

// out[i] = saturating_mul(a[i], b[i]), or with one value b, eight lanes at a time.
template <class B> VORTA_AVX2 void saturating_mul_rows_avx2(const int32_t* a, B b, int32_t* out,
                                                            size_t n) {
    constexpr bool tensor = std::is_pointer_v<B>;
    const auto f = product8_for(b);
    __m256i vb{};
    if constexpr (!tensor) vb = _mm256_set1_epi32(b);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        if constexpr (tensor) vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), f(va, vb));
    }
    for (; i < n; ++i) {
        if constexpr (tensor) out[i] = saturating_mul(a[i], b[i]);
        else out[i] = saturating_mul(a[i], b);
    }
}

bool have_avx512() { return dispatch_level() == SimdLevel::kAvx512; }
bool have_avx2() { return dispatch_level() == SimdLevel::kAvx2; }
#endif

template <class B> void saturating_mul_rows(const int32_t* a, B b, int32_t* out, size_t n) {
#if VORTA_HAS_X86_ROWS
    if (have_avx512()) return int32_rows_avx512(a, b, out, n, product_for(b));
    if (have_avx2()) return saturating_mul_rows_avx2(a, b, out, n);
#endif
    rows_loop(a, b, out, n, [](int32_t x, int32_t y) { return saturating_mul(x, y); });
}

template <class B> void saturating_add_rows(const int32_t* a, B b, int32_t* out, size_t n) {
#if VORTA_HAS_X86_ROWS
    if (have_avx512()) return int32_rows_avx512(a, b, out, n, SaturatingSum{});
#endif
    rows_loop(a, b, out, n, [](int32_t x, int32_t y) { return saturating_add(x, y); });
}

template <class B> void saturating_sub_rows(const int32_t* a, B b, int32_t* out, size_t n) {
#if VORTA_HAS_X86_ROWS
    if (have_avx512()) return int32_rows_avx512(a, b, out, n, SaturatingDifference{});
#endif
    rows_loop(a, b, out, n, [](int32_t x, int32_t y) { return saturating_sub(x, y); });
}

#if VORTA_HAS_X86_ROWS
// Tests of four lanes for int64_lanes::binary_rows: each sets r and says whether the double
// arithmetic is exact in every lane, for a sum or difference of operands in [-2^52, 2^52) and
// a product of int32 operands within [-2^53, 2^53).
struct ExactSum64 {
    VORTA_AVX2 bool operator()(__m256i a, __m256i b, __m256i& r) const {
        r = _mm256_add_epi64(a, b);
        return int64_lanes::within52(a, b);
    }
};

struct ExactDifference64 {
    VORTA_AVX2 bool operator()(__m256i a, __m256i b, __m256i& r) const {
        r = _mm256_sub_epi64(a, b);
        return int64_lanes::within52(a, b);
    }
};

struct ExactProduct64 {
    VORTA_AVX2 bool operator()(__m256i a, __m256i b, __m256i& r) const {
        const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 31);
        const __m256i offset = _mm256_or_si256(_mm256_add_epi64(a, bias), _mm256_add_epi64(b, bias));
        // The signed product of the low halves: the whole product when both fit int32.
        r = _mm256_mul_epi32(a, b);
        const __m256i shifted = _mm256_add_epi64(r, _mm256_set1_epi64x(int64_t{1} << 53));
        const __m256i outside =
            _mm256_or_si256(_mm256_srli_epi64(offset, 32), _mm256_srli_epi64(shifted, 54));
        return _mm256_testz_si256(outside, outside);
    }
};
#else
struct ExactSum64 {};
struct ExactDifference64 {};
struct ExactProduct64 {};
#endif

// out[i] = Op::on_same(a[i], b[i]) for int64, or with one value b.
template <class Op, class B, class Exact>
void int64_rows(const int64_t* a, B b, int64_t* out, size_t n, [[maybe_unused]] Exact exact) {
    const auto slow = [](int64_t x, int64_t y) { return Op::on_same(x, y); };
#if VORTA_HAS_X86_ROWS
    if (int64_lanes::available()) return int64_lanes::binary_rows(a, b, out, n, exact, slow);
#endif
    rows_loop(a, b, out, n, slow);
}

template <class T, class U> constexpr bool is = std::is_same_v<T, U>;

// Float32 results computed in float32 equal the double results rounded to float32 for these
// four operations, so float32 runs natively. Bool operands are normalised to 0/1 first.
struct AddOp {
    static double on_double(double x, double y) { return x + y; }
    template <class V> __attribute__((always_inline)) static void on_lanes(V& x, double y) {
        x = x + y;
    }
    template <class T> static T on_same(T x, T y) {
        if constexpr (is<T, float>) return x + y;
        else if constexpr (is<T, int32_t>) return saturating_add(x, y);
        else if constexpr (is<T, bool_storage>) return (x != 0) | (y != 0);
        else return through_double<AddOp>(x, y);
    }
    // int32 and int64 runs against another run (b a pointer) or one value.
    template <class B> static void rows(const int32_t* a, B b, int32_t* out, size_t n) {
        saturating_add_rows(a, b, out, n);
    }
    template <class B> static void rows(const int64_t* a, B b, int64_t* out, size_t n) {
        int64_rows<AddOp>(a, b, out, n, ExactSum64{});
    }
};

struct SubOp {
    static double on_double(double x, double y) { return x - y; }
    template <class V> __attribute__((always_inline)) static void on_lanes(V& x, double y) {
        x = x - y;
    }
    template <class T> static T on_same(T x, T y) {
        if constexpr (is<T, float>) return x - y;
        else if constexpr (is<T, int32_t>) return saturating_sub(x, y);
        else if constexpr (is<T, bool_storage>) return (x != 0) != (y != 0);
        else return through_double<SubOp>(x, y);
    }
    // int32 and int64 runs against another run (b a pointer) or one value.
    template <class B> static void rows(const int32_t* a, B b, int32_t* out, size_t n) {
        saturating_sub_rows(a, b, out, n);
    }
    template <class B> static void rows(const int64_t* a, B b, int64_t* out, size_t n) {
        int64_rows<SubOp>(a, b, out, n, ExactDifference64{});
    }
};

struct MulOp {
    static double on_double(double x, double y) { return x * y; }
    template <class V> __attribute__((always_inline)) static void on_lanes(V& x, double y) {
        x = x * y;
    }
    template <class T> static T on_same(T x, T y) {
        if constexpr (is<T, float>) return x * y;
        else if constexpr (is<T, int32_t>) return saturating_mul(x, y);
        else if constexpr (is<T, bool_storage>) return (x != 0) & (y != 0);
        else return through_double<MulOp>(x, y);
    }
    // int32 and int64 runs against another run (b a pointer) or one value.
    template <class B> static void rows(const int32_t* a, B b, int32_t* out, size_t n) {
        saturating_mul_rows(a, b, out, n);
    }
    template <class B> static void rows(const int64_t* a, B b, int64_t* out, size_t n) {
        int64_rows<MulOp>(a, b, out, n, ExactProduct64{});
    }
};

// Integer quotients go through double and truncate toward zero (7 / -2 is -3); a zero
// divisor gives an infinity or NaN, which the element conversion saturates or stores as 0.
struct DivOp {
    static double on_double(double x, double y) { return x / y; }
    template <class T> static T on_same(T x, T y) {
        if constexpr (is<T, float>) return x / y;
        else if constexpr (is<T, bool_storage>) return (x != 0) | (y == 0);
        else return through_double<DivOp>(x, y);
    }
};

void cpu_add_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_kernel<AddOp>(a, b, out);
}
void cpu_sub_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_kernel<SubOp>(a, b, out);
}
void cpu_mul_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_kernel<MulOp>(a, b, out);
}
void cpu_div_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_kernel<DivOp>(a, b, out);
}

void cpu_add_scalar_kernel(const Tensor& a, Tensor& out, double x) {
    scalar_kernel<AddOp>(a, out, x);
}
void cpu_sub_scalar_kernel(const Tensor& a, Tensor& out, double x) {
    scalar_kernel<SubOp>(a, out, x);
}
void cpu_mul_scalar_kernel(const Tensor& a, Tensor& out, double x) {
    scalar_kernel<MulOp>(a, out, x);
}
// Multiplying by one reciprocal keeps the loop free of divisions; the last bit may differ from
// a true quotient, which truncation makes visible for integers (49 * (1 / 49.) < 1).
void cpu_div_scalar_kernel(const Tensor& a, Tensor& out, double x) {
    scalar_kernel<MulOp>(a, out, 1.0 / x);
}

}  // namespace

Tensor Tensor::add(const Tensor& other) const {
    return elementwise_tensor_op(*this, other, launch_add_cuda, cpu_add_kernel);
}
Tensor Tensor::sub(const Tensor& other) const {
    return elementwise_tensor_op(*this, other, launch_sub_cuda, cpu_sub_kernel);
}
Tensor Tensor::mul(const Tensor& other) const {
    return elementwise_tensor_op(*this, other, launch_mul_cuda, cpu_mul_kernel);
}
Tensor Tensor::div(const Tensor& other) const {
    return elementwise_tensor_op(*this, other, launch_div_cuda, cpu_div_kernel);
}

Tensor Tensor::add(double other) const {
    return elementwise_scalar_op(*this, other, launch_add_scalar_cuda, cpu_add_scalar_kernel);
}
Tensor Tensor::sub(double other) const {
    return elementwise_scalar_op(*this, other, launch_sub_scalar_cuda, cpu_sub_scalar_kernel);
}
Tensor Tensor::mul(double other) const {
    return elementwise_scalar_op(*this, other, launch_mul_scalar_cuda, cpu_mul_scalar_kernel);
}
Tensor Tensor::div(double other) const {
    return elementwise_scalar_op(*this, other, launch_div_scalar_cuda, cpu_div_scalar_kernel);
}

namespace {

// In-place forms write each result straight into self, through self's strides, after every
// check has passed. An operand that shares self's memory other than element for element is read
// from a copy, so the outcome is as if the whole result were computed before the first store.
template <class Op> Tensor& inplace(Tensor& self, const Tensor& other) {
    const DType result_type = check_tensor_operands(self, other);
    const Tensor b = unaliased_source(self, other);
    binary_into<Op>(self, b, self, result_type);
    return self;
}

Tensor& inplace(Tensor& self, double x, ScalarKernel kernel) {
    require_host(self);
    kernel(self, self, x);
    return self;
}

}  // namespace

Tensor& Tensor::add_(const Tensor& other) { return inplace<AddOp>(*this, other); }
Tensor& Tensor::sub_(const Tensor& other) { return inplace<SubOp>(*this, other); }
Tensor& Tensor::mul_(const Tensor& other) { return inplace<MulOp>(*this, other); }
Tensor& Tensor::div_(const Tensor& other) { return inplace<DivOp>(*this, other); }
Tensor& Tensor::add_(double other) { return inplace(*this, other, cpu_add_scalar_kernel); }
Tensor& Tensor::sub_(double other) { return inplace(*this, other, cpu_sub_scalar_kernel); }
Tensor& Tensor::mul_(double other) { return inplace(*this, other, cpu_mul_scalar_kernel); }
Tensor& Tensor::div_(double other) { return inplace(*this, other, cpu_div_scalar_kernel); }

Tensor& Tensor::fill_(double value) {
    require_host(*this);
    if (is_contiguous()) {
        fill_tensor(*this, value);
        return *this;
    }
    if (numel() != 0) fill_strided(data(), dtype(), shape(), stride(), value);
    return *this;
}

Tensor& Tensor::zero_() { return fill_(0.0); }

}  // namespace vorta
