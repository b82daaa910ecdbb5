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

/// True when the memory windows of a and b (first to last element) intersect, by address.
bool shares_memory(const Tensor& a, const Tensor& b);

/// True when a and b share memory (by address) other than as the very same elements: the
/// same type, first element and strides, so that each position of a is the position of b.
bool overlaps_differently(const Tensor& a, const Tensor& b);

/// What a write into target should read when its value is value: value itself when no store
/// into target can change an element of value before it is read (disjoint memory, or each
/// position of target the very element of value it takes), otherwise a packed copy. Every
/// write that reads a tensor (assignment, in-place arithmetic, conversions or reductions
/// into an existing tensor) takes its value through this, so each behaves as if value were
/// copied before the first store, whether the two share a storage object or only memory.
Tensor unaliased_source(const Tensor& target, const Tensor& value);

}  // namespace vorta
