#pragma once
// Pieces shared by the fast math kernels: bit access and the block length.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace vorta::fastmath::detail
