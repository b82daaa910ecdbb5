#pragma once
// The per-thread random generator and the random factories.
#include <cstdint>

#include "core/tensor.h"

namespace vorta {

/// Reseeds the calling thread's generator with the low 32 bits of seed.
void manual_seed(uint64_t seed);
/// Uniform values in [0, 1); floating dtypes only.
Tensor rand(const Shape& shape, DType dtype);
/// Standard normal values (polar method); floating dtypes only.
Tensor randn(const Shape& shape, DType dtype);
/// Integers uniform in [low, high - 1].
Tensor randint(int64_t low, int64_t high, const Shape& shape, DType dtype);

}  // namespace vorta
