#pragma once
// Whether memory windows overlap: within one layout (can foreign memory be shared as it is?)
// and between two tensors (may a write read its own stores?). Always by address, since
// imported memory gives each importer its own storage object over the same bytes.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/tensor.h"

namespace vorta {

/// A dimension of a window with these sizes and strides (in elements) that the standard
/// sufficient test cannot prove free of shared elements, or nothing when every position has an
/// element of its own. The test takes the dimensions in order of stride and asks that each
/// stride reach past the span (first to last element reached, plus one) of those before it;
/// dimensions of size 1, and windows with no element, impose nothing. Some exotic interleaved
/// layouts are disjoint and still named: the exact test costs too much for arbitrary strides.
std::optional<size_t> self_overlapping_dimension(const Shape& shape, const Shape& stride);

}  // namespace vorta
