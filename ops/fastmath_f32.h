#pragma once
// The float32 exp and log kernels, one per instruction set, for the dispatcher in
// fastmath_f32.cpp and for tools/verify_math.cpp, which checks every one of them on every input.
#include <cstddef>
#include <cstdint>

namespace vorta::fastmath::f32 {

/// The instruction sets the float32 kernels are built for.
enum class Isa { kScalar, kAvx2, kAvx512 };

/// Whether this processor runs the kernels built for isa.
bool supported(Isa isa);

/// The widest instruction set this processor runs.
Isa widest();

/// The name of isa, for messages.
const char* name(Isa isa);

/// out[i] = (float)std::exp((double)in[i]) for i < n, by the kernel built for isa, which this
/// processor must support.
void exp_with(Isa isa, const float* in, float* out, size_t n);

/// out[i] = (float)std::log((double)in[i]) for i < n, by the kernel built for isa, which this
/// processor must support.
void log_with(Isa isa, const float* in, float* out, size_t n);

/// A fast pass over groups of kGroup elements: the results, and bit b of kept[g] clear where
/// element kGroup g + b is left to the library call (its stored value is then meaningless).
using Pass = void (*)(const float* in, float* out, uint8_t* kept, size_t groups);
inline constexpr size_t kGroup = 8;

/// The exp and log passes of one instruction set.
struct Passes {
    Pass exp;
    Pass log;
};

/// Passes for each instruction set, defined beside their lanes.
Passes scalar_passes();
#if defined(__GNUC__) && defined(__x86_64__)
Passes avx2_passes();
Passes avx512_passes();
#endif

}  // namespace vorta::fastmath::f32
