// float64 exp and log: the correctly rounded array forms of math/, on the lanes of the
// processor's level.
#include "math/cr.h"
#include "ops/fastmath.h"
#include "ops/fastmath_detail.h"

namespace vorta::fastmath {

void exp_float64(const double* in, double* out, size_t n) {
    math::cr_exp_array(in, out, n, detail::math_lanes());
}

void log_float64(const double* in, double* out, size_t n) {
    math::cr_log_array(in, out, n, detail::math_lanes());
}

}  // namespace vorta::fastmath
