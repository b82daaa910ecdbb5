// float32 exp and log that store exactly what the library call followed by the conversion to
// float would: the widest pass the processor runs (fastmath_f32_avx512.cpp, or the lanes of
// fastmath_f32_lanes.inc), then the library call for the few elements it leaves.
#include "ops/fastmath_f32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "ops/fastmath.h"
#include "ops/fastmath_detail.h"
#include "ops/fastmath_f32_kernel.h"
#include "math/cr.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorta::fastmath::f32 {

using detail::bits_of;
using detail::double_of;

namespace lanes_scalar {
using V = double;
using I = int64_t;
using U = uint64_t;
using F = float;
constexpr size_t kLanes = 1;
inline U bits(V v) { return bits_of(v); }
inline V dbl(U u) { return double_of(u); }
inline V widen(F f) { return f; }
inline F narrow(V v) { return static_cast<F>(v); }
inline I mask(bool b) { return -static_cast<I>(b); }
inline unsigned keep_bits(I m) { return static_cast<unsigned>(m & 1); }
inline V lookup16(const double* table, U i) { return table[i]; }
inline V floor_lanes(V v) { return std::floor(v); }
#include "ops/fastmath_f32_lanes.inc"
}  // namespace lanes_scalar

Passes scalar_passes() { return lanes_scalar::passes(); }

#if defined(__GNUC__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes_avx2 {
typedef double V __attribute__((vector_size(32)));
typedef int64_t I __attribute__((vector_size(32)));
typedef uint64_t U __attribute__((vector_size(32)));
typedef float F __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;
inline U bits(V v) { return (U)v; }
inline V dbl(U u) { return (V)u; }
// The intrinsic: GCC 12 converts the generic vector's two halves apart, through the stack.
inline V widen(F f) { return (V)_mm256_cvtps_pd((__m128)f); }
inline F narrow(V v) { return __builtin_convertvector(v, F); }
inline I mask(I m) { return m; }
inline unsigned keep_bits(I m) { return static_cast<unsigned>(_mm256_movemask_pd((__m256d)m)); }
// Four loads rather than a gather: under qemu 7.2's Haswell model (how this path is checked on
// machines with AVX-512) some of this kernel's gathers returned wrong lanes; the hardware's did not.
inline V lookup16(const double* table, U i) { return V{table[i[0]], table[i[1]], table[i[2]], table[i[3]]}; }
inline V floor_lanes(V v) { return (V)_mm256_floor_pd((__m256d)v); }
#include "ops/fastmath_f32_lanes.inc"
}  // namespace lanes_avx2
#pragma GCC pop_options

Passes avx2_passes() { return lanes_avx2::passes(); }
#endif

bool supported(Isa isa) {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    switch (isa) {
        case Isa::kAvx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
        case Isa::kAvx2: return __builtin_cpu_supports("avx2");
        case Isa::kScalar: return true;
    }
#endif
    return isa == Isa::kScalar;
}

Isa widest() {
    for (const Isa isa : {Isa::kAvx512, Isa::kAvx2}) {
        if (supported(isa)) return isa;
    }
    return Isa::kScalar;
}

const char* name(Isa isa) {
    switch (isa) {
        case Isa::kAvx512: return "AVX-512";
        case Isa::kAvx2: return "AVX2";
        case Isa::kScalar: break;
    }
    return "scalar";
}

namespace {

Passes passes_for(Isa isa) {
#if defined(__GNUC__) && defined(__x86_64__)
    if (isa == Isa::kAvx512) return avx512_passes();
    if (isa == Isa::kAvx2) return avx2_passes();
#endif
    (void)isa;
    return scalar_passes();
}

float library_exp(float x) {
    // Far below the smallest float's half (e^-103.97) and above the overflow threshold the
    // library's result rounds to 0 and infinity; no need to ask it.
    if (x <= -104.0f) return 0.0f;
    if (x >= 89.0f) return std::numeric_limits<float>::infinity();
    return static_cast<float>(math::cr_exp(x));
}

float library_log(float x) { return static_cast<float>(math::cr_log(x)); }

constexpr size_t kBlock = detail::kBlock;
static_assert(kBlock % (8 * kGroup) == 0, "a block's marks fill whole words");

// Eight bytes of marks as one word, byte i in bits 8i to 8i + 7.
inline uint64_t word_at(const uint8_t* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
#else
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= uint64_t{bytes[b]} << (8 * b);
    return word;
#endif
}

// The pass over whole groups, a padded group for the tail, then the library call for every
// element not kept, found a word of marks at a time.
void run(Pass pass, float (*exact)(float), const float* in, float* out, size_t n) {
    alignas(8) uint8_t kept[kBlock / kGroup + 8];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t count = std::min(kBlock, n - start);
        const size_t whole = count / kGroup;
        const size_t tail = count % kGroup;
        pass(in + start, out + start, kept, whole);
        size_t used = whole;
        if (tail != 0) {
            float x[kGroup] = {};
            float y[kGroup];
            std::memcpy(x, in + start + whole * kGroup, tail * sizeof(float));
            pass(x, y, kept + whole, 1);
            std::memcpy(out + start + whole * kGroup, y, tail * sizeof(float));
            kept[whole] |= static_cast<uint8_t>(0xFFu << tail);
            ++used;
        }
        std::memset(kept + used, 0xFF, 8);
        for (size_t w = 0; w < used; w += 8) {
            uint64_t redo = ~word_at(kept + w);
            while (redo != 0) {
                const size_t i = start + w * kGroup + static_cast<size_t>(__builtin_ctzll(redo));
                out[i] = exact(in[i]);
                redo &= redo - 1;
            }
        }
    }
}

const Passes& chosen() {
    static const Passes p = passes_for(widest());
    return p;
}

}  // namespace

void exp_with(Isa isa, const float* in, float* out, size_t n) { run(passes_for(isa).exp, library_exp, in, out, n); }
void log_with(Isa isa, const float* in, float* out, size_t n) { run(passes_for(isa).log, library_log, in, out, n); }

}  // namespace vorta::fastmath::f32

namespace vorta::fastmath {

void exp_float32(const float* in, float* out, size_t n) { f32::run(f32::chosen().exp, f32::library_exp, in, out, n); }
void log_float32(const float* in, float* out, size_t n) { f32::run(f32::chosen().log, f32::library_log, in, out, n); }

}  // namespace vorta::fastmath
