#pragma once
// The accurate phase shared by exp and log.
#include "math/wide.h"

namespace vorta::math {

/// e^x = m * 2^k with m in [0.7, 1.42] and relative error below 2^-236, for |x| < 1100;
/// approx is any double within 1 of x (it only picks k).
void exp_wide(const Wide& x, double approx, Wide& m, int& k);

}  // namespace vorta::math
