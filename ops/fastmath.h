#pragma once
// Fast forms of exp and log by element type, each storing the correctly rounded double value
// through the element conversion.
#include <cstddef>
#include <cstdint>

namespace vorta::fastmath {

/// out[i] = (float)std::exp((double)in[i]).
void exp_float32(const float* in, float* out, size_t n);
/// out[i] = (float)std::log((double)in[i]).
void log_float32(const float* in, float* out, size_t n);
/// out[i] = the correctly rounded exp(in[i]).
void exp_float64(const double* in, double* out, size_t n);
/// out[i] = the correctly rounded log(in[i]).
void log_float64(const double* in, double* out, size_t n);

/// out[i] = from_double(std::exp(to_double(in[i]))), by table.
void exp_integer(const int32_t* in, int32_t* out, size_t n);
void exp_integer(const int64_t* in, int64_t* out, size_t n);
/// out[i] = from_double(std::log(to_double(in[i]))), by thresholds.
void log_integer(const int32_t* in, int32_t* out, size_t n);
void log_integer(const int64_t* in, int64_t* out, size_t n);

}  // namespace vorta::fastmath
