#pragma once
// Pieces shared by the fast math kernels: bit access and the block length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/cpus.h"
#include "math/cr.h"

namespace vorta::fastmath::detail {

inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double double_of(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

/// Elements per pass: the redo loop rereads a block while it is still in the L1 cache.
constexpr size_t kBlock = 512;

/// The math library's lanes for the level every runtime-dispatched loop takes.
inline math::Lanes math_lanes() {
    switch (simd_level()) {
        case SimdLevel::kAvx512: return math::Lanes::kAvx512;
        case SimdLevel::kAvx2: return math::Lanes::kAvx2;
        default: return math::Lanes::kBaseline;
    }
}

}  // namespace vorta::fastmath::detail
