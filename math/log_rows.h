#pragma once
// log's three tables regrouped by index, a row per index: the fast phase reads all three at
// one index, and a lane's row loads as two 16-byte halves instead of three scalar loads.
#include <array>

#include "math/pow_rows.h"
#include "math/tables.h"

namespace vorta::math::tables {

// r, -log r high and low, and a zero to fill the row.
alignas(64) inline constexpr std::array<pow_tables::Row4, 512> kLogRows =
    pow_tables::rows4<512>(kLogR, kLogMinusHi, kLogMinusLo);

}  // namespace vorta::math::tables
