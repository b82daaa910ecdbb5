#pragma once
// Blocked, register-tiled matrix products in float32 and float64 for Tensor::matmul.
#include <cstddef>


namespace vorta {

/// A 2-d operand of T read in place: element (r, c) is at data[r * row_stride + c * col_stride],
/// for any layout, including transposed views.
template <class T> struct MatrixView {
    const T* data;
    size_t rows, cols;
    size_t row_stride, col_stride;
};

/// Adds a x b into z (a.rows x b.cols, row-major, a.cols == b.rows): each element continues as
/// z = z + a[i, k] * b[k, j] for k = 0, 1, ..., K-1 in T, a separate multiply and add, so from a
/// zero-filled z the values equal those of the plain i-k-j loop. Splits large products over the
/// cores.
void matmul_into(const MatrixView<float>& a, const MatrixView<float>& b, float* z);
void matmul_into(const MatrixView<double>& a, const MatrixView<double>& b, double* z);

/// Writes a x b into z, whatever z held: the values matmul_into gives on a zero-filled z.
void matmul_to(const MatrixView<float>& a, const MatrixView<float>& b, float* z);
void matmul_to(const MatrixView<double>& a, const MatrixView<double>& b, double* z);

}  // namespace vorta
