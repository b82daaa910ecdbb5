#include "core/aliasing.h"

#include <vector>

#include "core/strided.h"

namespace vorta {

namespace {

// One tensor's window as a byte range [first, last).
struct ByteRange {
    const char* first;
    const char* last;
};

ByteRange byte_range(const Tensor& t) {
    const char* p = static_cast<const char*>(t.data());
    return {p, p + strided_extent(t.shape(), t.stride()) * t.element_size()};
}

}  // namespace

bool shares_memory(const Tensor& a, const Tensor& b) {
    if (a.numel() == 0 || b.numel() == 0) return false;
    const ByteRange ra = byte_range(a);
    const ByteRange rb = byte_range(b);
    return ra.first < rb.last && rb.first < ra.last;
}

bool overlaps_differently(const Tensor& a, const Tensor& b) {
    if (!shares_memory(a, b)) return false;
    if (a.data() != b.data() || a.dtype() != b.dtype() || a.shape() != b.shape()) return true;
    for (size_t d = 0; d < a.dim(); ++d) {
        if (a.size(d) != 1 && a.stride(d) != b.stride(d)) return true;
    }
    return false;
}

Tensor unaliased_source(const Tensor& target, const Tensor& value) {
    return overlaps_differently(target, value) ? value.clone() : value;
}

std::optional<size_t> self_overlapping_dimension(const Shape& shape, const Shape& stride) {
    // Imports are often made per item in a loop: common ranks sort in place, with no allocation.
    constexpr size_t kInline = 8;
    size_t inline_dims[kInline];
    std::vector<size_t> more;
    size_t* dims = inline_dims;
    if (shape.size() > kInline) {
        more.resize(shape.size());
        dims = more.data();
    }
    size_t n = 0;
    for (size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 0) return std::nullopt;
        if (shape[d] == 1) continue;
        // Insertion by stride, ties in dimension order: ranks are small.
        size_t i = n++;
        for (; i > 0 && stride[dims[i - 1]] > stride[d]; --i) dims[i] = dims[i - 1];
        dims[i] = d;
    }
    size_t span = 1;  // elements from the first to the last reached so far, plus one
    for (size_t i = 0; i < n; ++i) {
        const size_t d = dims[i];
        if (stride[d] < span) return d;
        size_t reach = 0;
        // A span past the address space leaves no room for a further stride.
        if (__builtin_mul_overflow(shape[d] - 1, stride[d], &reach) ||
            __builtin_add_overflow(span, reach, &span)) {
            span = SIZE_MAX;
        }
    }
    return std::nullopt;
}

}  // namespace vorta
