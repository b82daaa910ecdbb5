#pragma once
// Walking the elements of a strided tensor in row-major index order.
#include <cstddef>
#include <vector>

#include "core/tensor.h"

namespace vorta {

/// Calls fn(pos) for every element of a tensor with this shape and these strides, in row-major
/// index order, where pos is the element's position (in elements) from the first element.
/// An odometer replaces a division per dimension and element.
template <class Fn> void for_each_position(const Shape& shape, const Shape& stride, Fn&& fn) {
    const size_t nd = shape.size();
    for (size_t s : shape) {
        if (s == 0) return;
    }
    if (nd == 0) {
        fn(size_t{0});
        return;
    }
    const size_t inner = shape[nd - 1];
    const size_t inner_stride = stride[nd - 1];
    std::vector<size_t> index(nd, 0);
    size_t base = 0;
    while (true) {
        for (size_t i = 0; i < inner; ++i) fn(base + i * inner_stride);
        // Advance the outer dimensions, last fastest.
        size_t d = nd - 1;
        while (true) {
            if (d == 0) return;
            --d;
            base += stride[d];
            if (++index[d] < shape[d]) break;
            base -= stride[d] * shape[d];
            index[d] = 0;
        }
    }
}

/// Copies the elements of src (any strides) in row-major order into the packed buffer dst.
void strided_copy(const Tensor& src, void* dst);

/// Stores the element conversion of value at every position of a strided window that starts
/// at dst (elements of type dtype, positions counted in elements from dst).
void fill_strided(void* dst, DType dtype, const Shape& shape, const Shape& stride, double value);

/// Writes the packed elements at src (type src_dtype), in row-major order, to the positions of
/// a strided window that starts at dst (type dst_dtype), converting each element.
void scatter_strided(const void* src, DType src_dtype, void* dst, DType dst_dtype,
                     const Shape& shape, const Shape& stride);

}  // namespace vorta
