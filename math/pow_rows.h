#pragma once
// pow's tables regrouped by index, a row per index: the fast phase reads all the tables of one
// index together, and where lanes are few, the neighbouring doubles of a row load as one and
// are transposed into lanes, cheaper than a load per table and lane.
#include <array>
#include <cstddef>

#include "math/pow_tables.h"

namespace vorta::math::pow_tables {

struct alignas(32) Row4 {
    double c[4];
};

struct alignas(16) Row2 {
    double c[2];
};

template <size_t N>
constexpr std::array<Row4, N> rows4(const double* a, const double* b, const double* c,
                                    const double* d) {
    std::array<Row4, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = Row4{{a[i], b[i], c[i], d[i]}};
    return out;
}

// Three tables, and a zero to fill each row.
template <size_t N>
constexpr std::array<Row4, N> rows4(const double* a, const double* b, const double* c) {
    std::array<Row4, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = Row4{{a[i], b[i], c[i], 0.0}};
    return out;
}

template <size_t N>
constexpr std::array<Row2, N> rows2(const double* a, const double* b) {
    std::array<Row2, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = Row2{{a[i], b[i]}};
    return out;
}

// By the first reduction's index: R1, the exponent correction, ln R1 high and low.
alignas(64) inline constexpr std::array<Row4, 128> kLog1 =
    rows4<128>(kLogR1, kLogE1, kLogL1Hi, kLogL1Lo);
// By the second reduction's index: R2, ln R2 high and low (and a zero to fill the row).
alignas(64) inline constexpr std::array<Row4, 129> kLog2 =
    rows4<129>(kLogR2, kLogL2Hi, kLogL2Lo);
// By exp's index j: 2^(j/256) high and low.
alignas(64) inline constexpr std::array<Row2, 256> kExp = rows2<256>(kExpHi, kExpLo);

}  // namespace vorta::math::pow_tables
