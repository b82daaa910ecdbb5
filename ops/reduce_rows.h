#pragma once
// The whole-tensor kernels over one packed run, for the folds along a dimension whose runs lie
// packed in memory.
#include <cstddef>

namespace vorta {

/// maxNum (IsMax) or minNum of the n > 0 packed elements at p, compared in T, as max() and
/// min() fold them: NaN only when every element is NaN (then p[0]), and of equal extremes the
/// first (the sign of a zero shows which). T is a storage type; bools compare as bytes.
template <class T, bool IsMax> T packed_extreme(const T* p, size_t n);

}  // namespace vorta
