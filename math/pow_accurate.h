#pragma once
// The last phases of pow, for the inputs its fast phase leaves undecided.

namespace vorta::math::pow_detail {

/// x^y correctly rounded when it is a dyadic rational (x^2, 9^0.5, 2^-1074, ...): then it is
/// stored in out and the result is true. Such powers are the only ones that can fall exactly
/// on a double or halfway between two, where no finite precision settles the rounding.
/// x > 0 finite, y finite and nonzero.
bool pow_exact(double x, double y, double& out);

/// x^y correctly rounded by multiple-precision evaluation with rigorous error bounds, the
/// precision doubled until both ends of the error interval round alike (Ziv). x > 0 finite,
/// x != 1, y finite and nonzero, x^y not a dyadic rational (pow_exact false).
double pow_multiprecision(double x, double y);

}  // namespace vorta::math::pow_detail
