#pragma once
// The accurate phase shared by exp and log.
#include <cstddef>

#include "math/fixed.h"

namespace vorta::math {

/// Limbs of the accurate phase's numbers: 256 fraction bits under the integer limb.
constexpr size_t kAccurateLimbs = 5;

/// e^x = m * 2^k with m in [0.7, 1.42] and relative error below 2^-236, for |x| < 1100 given
/// with kAccurateLimbs limbs; approx is any double within 1 of x (it only picks k).
void exp_fixed(const Fixed& x, double approx, Fixed& m, int& k);

}  // namespace vorta::math
