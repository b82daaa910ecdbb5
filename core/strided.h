#pragma once
// Walking the elements of strided tensors: in row-major index order, or in whatever order
// streams through memory best when the order does not matter.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/parallel.h"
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

/// Most tensors one walk carries: a result and up to three operands.
inline constexpr size_t kMaxOperands = 4;

/// Element positions (from each tensor's first element) or strides, one per tensor of a walk.
using Positions = std::array<size_t, kMaxOperands>;

/// Side of the square tiles a walk cuts two dimensions into when its tensors disagree about
/// which one is fastest in memory: every tensor then reuses each cache line it touches.
inline constexpr size_t kTile = 32;

/// An order of visiting the elements of several tensors of one shape, each element once.
/// Size-1 dimensions are dropped, dimensions are sorted so the tensors that agree on their
/// fastest dimension (most of them; the first tensor on a tie) walk forward through memory,
/// and dimensions every tensor lays out as one are merged. When another tensor's fastest
/// dimension differs, the last two dimensions are visited in kTile squares.
/// The walk is cut into units (single elements, or a band of rows across the tiles when tiled)
/// that parallel_for can share out; the order inside a unit is fixed.
struct StridedWalk {
    size_t tensors = 0;
    Shape shape;                     // outermost first
    std::vector<Positions> stride;   // per dimension, per tensor
    bool tiled = false;
    size_t numel = 0;
    /// Rows of a unit of a tiled walk, at most kTile; tiles stay kTile columns wide.
    size_t band = kTile;

    /// Strides of the last dimension (all 1 for a walk without dimensions).
    Positions inner_stride() const { return shape.empty() ? Positions{1, 1, 1, 1} : stride.back(); }
    /// Number of units.
    size_t units() const;
    /// Elements per unit (the last unit may hold fewer).
    size_t unit_elements() const;
};

/// Plans a walk over tensors of this shape with these strides.
StridedWalk plan_walk(const Shape& shape, const std::vector<const Shape*>& strides);

template <class Body>
void walk_tiles(const StridedWalk& w, size_t begin, size_t end, Body&& body);

/// Calls body(pos, count, inner_stride) for the runs of units [begin, end): count elements
/// starting at pos[k] in tensor k, stepping by inner_stride[k].
template <class Body>
void walk_units(const StridedWalk& w, size_t begin, size_t end, Body&& body) {
    const size_t nd = w.shape.size();
    const size_t nt = w.tensors;
    if (begin >= end) return;
    if (nd == 0) {
        Positions pos{};
        Positions one{};
        body(pos, size_t{1}, one);
        return;
    }
    const size_t inner = w.shape[nd - 1];
    const Positions& inner_stride = w.stride[nd - 1];
    if (!w.tiled) {
        // Units are elements: locate begin once, then run row by row.
        std::vector<size_t> index(nd, 0);
        Positions pos{};
        size_t rest = begin;
        for (size_t d = nd; d-- > 0;) {
            index[d] = rest % w.shape[d];
            rest /= w.shape[d];
            for (size_t k = 0; k < nt; ++k) pos[k] += index[d] * w.stride[d][k];
        }
        size_t left = end - begin;
        while (true) {
            const size_t count = std::min(inner - index[nd - 1], left);
            body(pos, count, inner_stride);
            left -= count;
            if (left == 0) return;
            // Step past the run, carrying through the outer dimensions (unsigned wrap-around
            // cancels out within a step).
            index[nd - 1] += count;
            for (size_t k = 0; k < nt; ++k) pos[k] += count * inner_stride[k];
            for (size_t d = nd - 1; index[d] == w.shape[d] && d > 0; --d) {
                for (size_t k = 0; k < nt; ++k) {
                    pos[k] += w.stride[d - 1][k] - w.shape[d] * w.stride[d][k];
                }
                index[d] = 0;
                ++index[d - 1];
            }
        }
    }
    walk_tiles(w, begin, end, [&](const Positions& corner, size_t rows, size_t cols) {
        const Positions& row_stride = w.stride[nd - 2];
        for (size_t q = 0; q < rows; ++q) {
            Positions pos;
            for (size_t k = 0; k < nt; ++k) pos[k] = corner[k] + q * row_stride[k];
            body(pos, cols, inner_stride);
        }
    });
}

/// For a tiled walk: calls body(corner, rows, cols) for the tiles of units [begin, end), where
/// corner holds each tensor's position of the tile's first element; rows step by the strides
/// of the walk's second-last dimension and columns by those of its last.
template <class Body>
void walk_tiles(const StridedWalk& w, size_t begin, size_t end, Body&& body) {
    const size_t nd = w.shape.size();
    const size_t nt = w.tensors;
    const size_t rows = w.shape[nd - 2];
    const size_t cols = w.shape[nd - 1];
    const size_t bands = (rows + w.band - 1) / w.band;
    for (size_t u = begin; u < end; ++u) {
        size_t outer = u / bands;
        const size_t q0 = (u % bands) * w.band;
        const size_t q_count = std::min(w.band, rows - q0);
        Positions base{};
        for (size_t d = nd - 2; d-- > 0;) {
            const size_t i = outer % w.shape[d];
            outer /= w.shape[d];
            for (size_t k = 0; k < nt; ++k) base[k] += i * w.stride[d][k];
        }
        for (size_t p0 = 0; p0 < cols; p0 += kTile) {
            Positions corner;
            for (size_t k = 0; k < nt; ++k) {
                corner[k] = base[k] + q0 * w.stride[nd - 2][k] + p0 * w.stride[nd - 1][k];
            }
            body(corner, q_count, std::min(kTile, cols - p0));
        }
    }
}

namespace strided_detail {
/// The 4- and 8-byte element moves of transpose_block for whole blocks of one or two vector
/// registers' width (16 x 16 or 8 x 8 with AVX-512, 8 x 8 or 4 x 4 with AVX2, by simd_level()),
/// in vector registers; returns how many leading rows and columns it moved (multiples of the
/// block side; none on the baseline level), leaving the edges to the caller.
size_t transpose_whole_blocks(const void* in, size_t in_stride, void* out, size_t out_stride,
                              size_t rows, size_t cols, size_t size, size_t& done_cols);
}  // namespace strided_detail

/// out[j * out_stride + i] = in[i * in_stride + j] for i < rows, j < cols: the block at in,
/// transposed into out (strides in elements; the blocks must not overlap).
template <class T>
void transpose_block(const T* in, size_t in_stride, T* out, size_t out_stride, size_t rows,
                     size_t cols) {
    size_t done_cols = 0;
    size_t done_rows = 0;
    if constexpr (sizeof(T) == 4 || sizeof(T) == 8) {
        done_rows = strided_detail::transpose_whole_blocks(in, in_stride, out, out_stride, rows,
                                                           cols, sizeof(T), done_cols);
    }
    // The edges the whole blocks left: the columns right of them, then the rows below.
    for (size_t i = 0; i < done_rows; ++i) {
        for (size_t j = done_cols; j < cols; ++j) out[j * out_stride + i] = in[i * in_stride + j];
    }
    for (size_t i = done_rows; i < rows; ++i) {
        for (size_t j = 0; j < cols; ++j) out[j * out_stride + i] = in[i * in_stride + j];
    }
}

/// Tiles ahead of the current one along a band that a tiled walk asks the caches for.
inline constexpr size_t kPrefetchTiles = 2;

/// Asks for the cache lines of `lines` runs of `count` packed elements, `step` elements apart,
/// the first `ahead` elements past p. Runs laid across a tile's rows lie in as many pages,
/// where the processor's own prefetchers see no stream to follow; and a store that waits for
/// its line holds up every later load whose address agrees with it in the low 12 bits, so a
/// transpose whose result lines are not at hand runs at the latency of memory. Addresses are
/// formed as integers: past the last tile they point outside the tensor, which a prefetch
/// ignores. The x86 instruction is written out because GCC drops a loop of builtin prefetches.
/// With second_level the lines are asked into the second-level cache only, for data used a
/// little later than the next tile.
template <class T>
void prefetch_runs(const T* p, size_t ahead, size_t step, size_t lines, size_t count,
                   bool second_level = false) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) + ahead * sizeof(T);
    for (size_t r = 0; r < lines; ++r) {
        const uintptr_t run = first + r * step * sizeof(T);
        const uintptr_t last = run + count * sizeof(T) - 1;
        for (uintptr_t a = run & ~(kLine - 1); a <= last; a += kLine) {
#if defined(__x86_64__)
            if (second_level) {
                asm volatile("prefetcht1 (%0)" ::"r"(a));
            } else {
                asm volatile("prefetcht0 (%0)" ::"r"(a));
            }
#else
            __builtin_prefetch(reinterpret_cast<const void*>(a), 0, second_level ? 2 : 3);
#endif
        }
    }
}

/// For a tiled walk: asks for the tile kPrefetchTiles further along the band in one tensor
/// (its tile element (r, c) at corner[r * row_stride + c * inner_stride], `rows` rows), read
/// or written. Only tensors with rows or columns of unit stride are asked for.
template <class T>
void prefetch_tile(const T* corner, size_t row_stride, size_t inner_stride, size_t rows) {
    const size_t ahead = kPrefetchTiles * kTile * inner_stride;
    if (inner_stride == 1) {
        prefetch_runs(corner, ahead, row_stride, rows, kTile);
    } else if (row_stride == 1) {
        prefetch_runs(corner, ahead, inner_stride, kTile, rows);
    }
}

/// For a tiled walk: a tile of one tensor with rows of unit stride. Rows already of unit
/// stride are used in place; otherwise the tile is gathered into buf (kTile x kTile), reading
/// along the tensor's own fastest direction. Returns the first row; row_step receives the
/// distance between rows.
template <class T>
const T* tile_rows(const T* src, size_t row_stride, size_t inner_stride, size_t rows,
                   size_t cols, T* buf, size_t& row_step) {
    row_step = kTile;
    if (inner_stride == 1) {
        row_step = row_stride;
        return src;
    }
    if (row_stride == 1) {
        // The tensor's own rows run down the tile's columns: a transpose.
        transpose_block(src, inner_stride, buf, kTile, cols, rows);
        return buf;
    }
    for (size_t c = 0; c < cols; ++c) {
        for (size_t r = 0; r < rows; ++r) {
            buf[r * kTile + c] = src[r * row_stride + c * inner_stride];
        }
    }
    return buf;
}

/// For a tiled walk: writes a tile packed in buf (kTile x kTile) to a tensor whose element
/// (r, c) of the tile lies at dst[r * row_stride + c * inner_stride]; the inverse of tile_rows.
template <class T>
void scatter_tile(const T* buf, T* dst, size_t row_stride, size_t inner_stride, size_t rows,
                  size_t cols) {
    if (row_stride == 1) {
        transpose_block(buf, kTile, dst, inner_stride, rows, cols);
        return;
    }
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < cols; ++c) {
            dst[r * row_stride + c * inner_stride] = buf[r * kTile + c];
        }
    }
}

/// Runs the whole walk, shared out over the cores in chunks of at least grain elements.
/// The body must compute each element independently of the others and never throw.
template <class Body> void parallel_walk(const StridedWalk& w, size_t grain, const Body& body) {
    if (w.numel == 0) return;
    const size_t per_unit = w.unit_elements();
    const size_t unit_grain = std::max<size_t>(1, grain / per_unit);
    // Edges every 64 elements, as for packed loops; units of longer runs need no rounding.
    parallel_for(
        w.units(), unit_grain,
        [&](size_t begin, size_t end) { walk_units(w, begin, end, body); },
        w.tiled ? 1 : std::max<size_t>(1, 64 / per_unit));
}

/// Whether every tensor is packed row-major: one run then covers them all.
inline bool all_packed(std::initializer_list<const Tensor*> tensors) {
    return std::all_of(tensors.begin(), tensors.end(),
                       [](const Tensor* t) { return t->is_contiguous(); });
}

/// parallel_walk over the n elements of tensors that are all packed, without planning a walk:
/// body(pos, count, unit strides) per chunk, pos the chunk's first element in every tensor.
template <class Body> void parallel_packed(size_t n, size_t grain, const Body& body) {
    if (n == 0) return;
    Positions unit{};
    unit.fill(1);
    parallel_for(n, grain, [&](size_t begin, size_t end) {
        Positions pos{};
        pos.fill(begin);
        body(pos, end - begin, unit);
    });
}

/// As parallel_walk, but body(corner, rows, cols) receives whole tiles; the walk must be tiled.
template <class Body> void parallel_tiles(const StridedWalk& w, size_t grain, const Body& body) {
    const size_t unit_grain = std::max<size_t>(1, grain / w.unit_elements());
    parallel_for(
        w.units(), unit_grain,
        [&](size_t begin, size_t end) { walk_tiles(w, begin, end, body); }, 1);
}

/// Extent of a strided window in elements: one past its last element's position (0 if empty).
size_t strided_extent(const Shape& shape, const Shape& stride);

/// Copies every element of a strided window of type src_dtype into a strided window of the same
/// shape of type dst_dtype, with the element conversion. The windows must not overlap.
void copy_strided(void* dst, DType dst_dtype, const Shape& dst_stride, const void* src,
                  DType src_dtype, const Shape& src_stride, const Shape& shape);

/// dst[i] = src[i] with the element conversion, for n packed elements of src_dtype into
/// dst_dtype, on one thread (the vector loops of the processor's instruction set).
void convert_packed_run(void* dst, DType dst_dtype, const void* src, DType src_dtype, size_t n);

/// Copies the elements of src (any strides) in row-major order into the packed buffer dst.
void strided_copy(const Tensor& src, void* dst);

/// Stores the element conversion of value at every position of a strided window that starts
/// at dst (elements of type dtype, positions counted in elements from dst).
void fill_strided(void* dst, DType dtype, const Shape& shape, const Shape& stride, double value);

/// Writes the packed elements at src (type src_dtype), in row-major order, to the positions of
/// a strided window that starts at dst (type dst_dtype), converting each element.
void scatter_strided(const void* src, DType src_dtype, void* dst, DType dst_dtype,
                     const Shape& shape, const Shape& stride);

/// Row-major strides of a packed tensor of this shape.
Shape packed_strides(const Shape& shape);

/// Calls fn(chunk, count) on consecutive pieces of t's elements in row-major order, each
/// packed into a buffer of at most about kPackChunk elements (t's own memory when t is
/// contiguous). fn returns false to stop early.
inline constexpr size_t kPackChunk = size_t{1} << 14;
template <class T, class Fn> void for_each_packed_chunk(const Tensor& t, Fn&& fn) {
    const size_t n = t.numel();
    if (n == 0) return;
    if (t.is_contiguous()) {
        fn(static_cast<const T*>(t.data()), n);
        return;
    }
    // Cut at the outermost dimension whose slabs fit, taking several slabs at a time.
    const Shape& shape = t.shape();
    const Shape& stride = t.stride();
    const size_t nd = shape.size();
    size_t level = 0;
    size_t below = n / shape[0];
    while (below > kPackChunk && level + 1 < nd) below /= shape[++level];
    const size_t group = std::max<size_t>(1, kPackChunk / below);
    std::vector<T> buffer(std::min(group, shape[level]) * below);
    const Shape outer(shape.begin(), shape.begin() + level);
    const Shape outer_stride(stride.begin(), stride.begin() + level);
    const Shape piece_stride(stride.begin() + level, stride.end());
    Shape piece_shape(shape.begin() + level, shape.end());
    const T* base = static_cast<const T*>(t.data());
    const DType dt = t.dtype();
    bool going = true;
    for_each_position(outer, outer_stride, [&](size_t pos) {
        for (size_t i = 0; going && i < shape[level]; i += group) {
            piece_shape[0] = std::min(group, shape[level] - i);
            copy_strided(buffer.data(), dt, packed_strides(piece_shape),
                         base + pos + i * stride[level], dt, piece_stride, piece_shape);
            going = fn(static_cast<const T*>(buffer.data()), piece_shape[0] * below);
        }
    });
}

}  // namespace vorta
