#pragma once
// Consecutive pieces of a strided tensor's row-major order, for the whole-tensor folds: rows
// that already lie packed in memory are handed over in place, and a transposed operand is
// gathered a band of rows at a time, reading memory in short forward runs.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/cpus.h"
#include "core/parallel.h"
#include "core/strided.h"
#include "core/tensor.h"

namespace vorta {

/// A strided layout with its size-1 dimensions dropped and every dimension that steps over
/// the next one as a single run merged into it; the row-major order is unchanged.
struct FoldLayout {
    Shape shape;
    Shape stride;
};

/// The simplified layout of a tensor's window.
inline FoldLayout fold_layout(const Tensor& t) {
    FoldLayout l;
    for (size_t d = 0; d < t.dim(); ++d) {
        if (t.size(d) == 1) continue;
        if (!l.shape.empty() && l.stride.back() == t.stride(d) * t.size(d)) {
            l.shape.back() *= t.size(d);
            l.stride.back() = t.stride(d);
            continue;
        }
        l.shape.push_back(t.size(d));
        l.stride.push_back(t.stride(d));
    }
    return l;
}

/// Whether t's elements fill one block of memory from its first element on, in some order (a
/// permutation of a packed layout, size-1 dimensions aside).
inline bool fills_block(const Tensor& t) {
    std::vector<std::pair<size_t, size_t>> dims;  // (stride, size)
    for (size_t d = 0; d < t.dim(); ++d) {
        if (t.size(d) > 1) dims.emplace_back(t.stride(d), t.size(d));
    }
    std::sort(dims.begin(), dims.end());
    size_t expected = 1;
    for (const auto& [stride, size] : dims) {
        if (stride != expected) return false;
        expected *= size;
    }
    return true;
}

/// Elements a gathered piece holds at most.
inline constexpr size_t kFoldPiece = size_t{1} << 16;

/// Bytes a gathered piece is cut to where it can be: enough rows that a band of a transposed
/// operand uses up most cache lines it reads, few enough to stay in the second-level cache
/// until folded.
inline constexpr size_t kBandBytes = size_t{128} << 10;

/// Bytes a band gathered across the rows of a transposed operand is cut to: the taller the
/// band, the longer the run it reads from each source row, and every source page is visited
/// fewer times (each visit a translation miss and a stream the prefetchers start afresh). Up
/// to a quarter of the second-level cache, so the band and the lines it was read from stay
/// there until folded; never below kBandBytes.
inline size_t transposed_band_bytes() {
    return std::max(kBandBytes, std::min(cache_sizes().l2 / 4, 2 * kBandBytes));
}

/// Packed rows at least this long are folded where they lie rather than copied.
inline constexpr size_t kDirectRow = 64;

/// Columns gathered together: reading kGatherBlock columns of a band keeps that many cache
/// lines live while the band's rows are written out contiguously.
inline constexpr size_t kGatherBlock = 16;

/// Alignment of the gather buffer and of the slabs in it: a vector store then fills whole
/// cache lines.
inline constexpr size_t kSlabAlign = 64;

/// The calling thread's gather buffer for element type T (kFoldPiece elements, aligned to
/// kSlabAlign), kept between calls.
template <class T> T* fold_scratch() {
    constexpr size_t extra = kSlabAlign / sizeof(T);
    thread_local std::vector<T> buffer(kFoldPiece + extra);
    void* p = buffer.data();
    size_t room = buffer.size() * sizeof(T);
    return static_cast<T*>(std::align(kSlabAlign, kFoldPiece * sizeof(T), p, room));
}

/// Distance between gathered slabs of `slab` elements: whole cache lines, and never a
/// multiple of 1 KiB, which would put the rows a block writes into one cache set.
template <class T> size_t slab_pitch(size_t slab) {
    constexpr size_t line = kSlabAlign / sizeof(T);
    size_t pitch = (slab + line - 1) / line * line;
    if (pitch * sizeof(T) % 1024 == 0) pitch += line;
    return pitch;
}

/// Copies `rows` consecutive rows of dimension q of layout l, the first at src, into buf in
/// row-major order: buf then holds `rows` slabs of the dimensions after q, pitch elements apart.
/// With `vector`, packed rows are moved by the strided walks' block transpose (in vector
/// registers where the CPU allows); the copy is the same either way.
template <class T>
void gather_band(const FoldLayout& l, size_t q, const T* src, size_t rows, T* buf,
                 size_t pitch, bool vector) {
    const size_t nd = l.shape.size();
    const size_t cols = l.shape[nd - 1];
    const size_t col_stride = l.stride[nd - 1];
    const size_t row_stride = l.stride[q];
    const Shape mid(l.shape.begin() + static_cast<std::ptrdiff_t>(q) + 1, l.shape.end() - 1);
    const Shape mid_stride(l.stride.begin() + static_cast<std::ptrdiff_t>(q) + 1,
                           l.stride.end() - 1);
    const bool runs = vector && (sizeof(T) == 4 || sizeof(T) == 8) && row_stride == 1;
    size_t out = 0;
    for_each_position(mid, mid_stride, [&](size_t pos) {
        if (runs) {
            // Half a tile of columns at a time, asking the second-level cache for the columns
            // two steps on: the columns lie in as many pages, which the processor's prefetchers
            // do not follow, and lines asked for further ahead, or into the first-level cache,
            // hold up the transposes behind them. The band itself is already at hand.
            constexpr size_t kStep = kTile / 2;
            for (size_t c0 = 0; c0 < cols; c0 += kStep) {
                prefetch_runs(src + pos, (c0 + 2 * kStep) * col_stride, col_stride, kStep, rows,
                              true);
                transpose_block(src + pos + c0 * col_stride, col_stride, buf + out + c0, pitch,
                                std::min(kStep, cols - c0), rows);
            }
            out += cols;
            return;
        }
        for (size_t c0 = 0; c0 < cols; c0 += kGatherBlock) {
            const size_t w = std::min(kGatherBlock, cols - c0);
            const T* from = src + pos + c0 * col_stride;
            T* to = buf + out + c0;
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < w; ++c) to[r * pitch + c] = from[r * row_stride + c * col_stride];
            }
        }
        out += cols;
    });
}

/// Pauses a thread waits for its turn to fold before it yields the core: some tens of
/// microseconds, several bands' folding.
inline constexpr unsigned kTurnSpins = 1024;

/// Threads that gather bands for one in-turn fold at most. A few cores already read at the
/// memory's speed, and every further thread is one more that the system can pause while it
/// holds the band the others wait on: on a busy machine 15 threads took twice as long as 4.
inline constexpr size_t kTurnThreads = 4;

/// Elements below which a gathered layout stays on one thread.
inline constexpr size_t kParallelGather = size_t{1} << 17;

/// The bands of dimension q (with no dimension outside it), gathered on several cores and
/// handed to fn strictly in order: a thread claims the next band, gathers it into its own
/// buffer, and waits until every earlier band has gone through fn. So the gathering, which
/// dominates, runs in parallel while fn still sees one row-major sequence; what crosses
/// between cores is fn's running state, not the gathered data. A thread only ever waits on
/// threads holding earlier bands, so one thread alone finishes too. Returns false when fn
/// asked to stop.
template <class T, class Fn>
bool fold_bands_in_turn(const FoldLayout& l, size_t q, const T* base, size_t band,
                        size_t pitch, size_t slab, Fn& fn) {
    const size_t total = l.shape[q];
    const size_t bands = (total + band - 1) / band;
    std::atomic<size_t> next{0};
    std::atomic<size_t> turn{0};
    std::atomic<bool> stop{false};
    // The claiming is dynamic, so the split parallel_for makes only sets how many threads join.
    const size_t grain = std::max<size_t>(2, (bands + kTurnThreads - 1) / kTurnThreads);
    parallel_for(bands, grain, [&](size_t, size_t) {
        T* const buf = fold_scratch<T>();
        for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
            const size_t rows = std::min(band, total - b * band);
            if (!stop.load(std::memory_order_relaxed)) {
                gather_band(l, q, base + b * band * l.stride[q], rows, buf, pitch, true);
            }
            // Folding a band takes microseconds: poll that long before giving the core away.
            spin_until([&] { return turn.load(std::memory_order_acquire) == b; }, kTurnSpins);
            for (size_t r = 0; r < rows && !stop.load(std::memory_order_relaxed); ++r) {
                if (!fn(static_cast<const T*>(buf + r * pitch), slab)) stop.store(true, std::memory_order_relaxed);
            }
            turn.store(b + 1, std::memory_order_release);
        }
    }, 1);
    return !stop.load(std::memory_order_relaxed);
}

/// Calls fn(piece, count) on consecutive pieces of t's elements in row-major order, each
/// either in t's own memory or packed into a per-thread buffer of kFoldPiece elements; fn
/// returns false to stop early. With any_order, for folds whose value does not depend on the
/// order, a tensor that fills a block of memory is handed over as the block lies.
template <class T, class Fn> void for_each_fold_piece(const Tensor& t, Fn&& fn, bool any_order = false) {
    if (t.numel() == 0) return;
    const T* base = static_cast<const T*>(t.data());
    if (any_order ? fills_block(t) : t.is_contiguous()) {
        fn(base, t.numel());
        return;
    }
    const FoldLayout l = fold_layout(t);
    const size_t nd = l.shape.size();
    // The dimension that moves through memory fastest (the later one on a tie).
    size_t q = nd - 1;
    for (size_t d = nd - 1; d-- > 0;) {
        if (l.stride[d] < l.stride[q]) q = d;
    }
    T* const buf = fold_scratch<T>();
    const Shape outer(l.shape.begin(), l.shape.begin() + static_cast<std::ptrdiff_t>(q));
    const Shape outer_stride(l.stride.begin(), l.stride.begin() + static_cast<std::ptrdiff_t>(q));
    bool going = true;
    if (q + 1 == nd) {
        // Rows run forward through memory: long packed ones are read in place, the others
        // are copied in turn, several to a piece.
        const size_t len = l.shape[q];
        const size_t step = l.stride[q];
        const size_t piece = kBandBytes / sizeof(T);
        size_t held = 0;
        for_each_position(outer, outer_stride, [&](size_t pos) {
            const T* row = base + pos;
            if (!going) return;
            if (step == 1 && len >= kDirectRow) {
                going = fn(row, len);
                return;
            }
            for (size_t i = 0; going && i < len;) {
                const size_t take = std::min(len - i, piece - held);
                for (size_t k = 0; k < take; ++k) buf[held + k] = row[(i + k) * step];
                held += take;
                i += take;
                if (held == piece) {
                    going = fn(static_cast<const T*>(buf), held);
                    held = 0;
                }
            }
        });
        if (going && held > 0) fn(static_cast<const T*>(buf), held);
        return;
    }
    size_t slab = 1;
    for (size_t d = q + 1; d < nd; ++d) slab *= l.shape[d];
    const size_t pitch = slab_pitch<T>(slab);
    if (pitch > kFoldPiece) {
        for_each_packed_chunk<T>(t, fn);
        return;
    }
    // Bands of consecutive indices of the fastest dimension: each band is a run of the
    // row-major order, and gathering it reads memory in short forward runs.
    // At least 16 bytes of each run, the least the vector transposes take.
    const size_t least = 16 / (sizeof(T) == 8 ? 8 : 4);
    size_t band = std::min(std::max(transposed_band_bytes() / (pitch * sizeof(T)), least),
                           kFoldPiece / pitch);
    // Whole cache lines of each packed source run.
    constexpr size_t line = kSlabAlign / sizeof(T);
    if (band > line) band -= band % line;
    constexpr bool vector = true;
    if (outer.empty() && t.numel() >= kParallelGather && parallel_parts(t.numel(), kParallelGather / 2) > 1) {
        fold_bands_in_turn<T>(l, q, base, band, pitch, slab, fn);
        return;
    }
    for_each_position(outer, outer_stride, [&](size_t pos) {
        for (size_t q0 = 0; going && q0 < l.shape[q]; q0 += band) {
            const size_t rows = std::min(band, l.shape[q] - q0);
            gather_band(l, q, base + pos + q0 * l.stride[q], rows, buf, pitch, vector);
            for (size_t r = 0; going && r < rows; ++r) going = fn(static_cast<const T*>(buf + r * pitch), slab);
        }
    });
}

}  // namespace vorta
