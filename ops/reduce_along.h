#pragma once
// Folds along one dimension for max, min, their arg forms, prod, all and any. Every output
// folds its elements in index order through an op's first/step/finish, so its value depends
// neither on the input's layout nor on how the outputs are shared out over the cores.
//
// An op is a struct with the storage types In and Out, a running State, and
//   static State first(In x);                    // the element of index 0
//   static State step(State s, In x, size_t r);  // the element of index r > 0
//   static Out finish(State s);
// Its kernels (fold_rows_kernel and fold_columns_kernel, built once per instruction set) are
// reached through AlongKernels<Op>.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/parallel.h"
#include "core/simd_dispatch.h"
#include "core/strided.h"
#include "core/tensor.h"

namespace vorta {

/// Outputs folded together along runs: independent chains hide the latency of each step.
inline constexpr size_t kAlongRowGroup = 8;

/// Outputs folded together across a row: their running states stay in the first-level cache
/// while the reduced index walks down.
inline constexpr size_t kAlongColumns = 1024;

/// count (at most kAlongRowGroup) outputs, output g folding the len elements from x + pos[g],
/// step apart.
template <class Op>
inline __attribute__((always_inline)) void fold_rows_kernel(const typename Op::In* x, const size_t* pos,
                                                            size_t count, size_t len, size_t step,
                                                            typename Op::Out* out) {
    using State = typename Op::State;
    if (count == kAlongRowGroup) {
        State acc[kAlongRowGroup];
        for (size_t g = 0; g < kAlongRowGroup; ++g) acc[g] = Op::first(x[pos[g]]);
        for (size_t r = 1; r < len; ++r) {
            for (size_t g = 0; g < kAlongRowGroup; ++g) acc[g] = Op::step(acc[g], x[pos[g] + r * step], r);
        }
        for (size_t g = 0; g < kAlongRowGroup; ++g) out[g] = Op::finish(acc[g]);
        return;
    }
    for (size_t g = 0; g < count; ++g) {
        State acc = Op::first(x[pos[g]]);
        for (size_t r = 1; r < len; ++r) acc = Op::step(acc, x[pos[g] + r * step], r);
        out[g] = Op::finish(acc);
    }
}

/// n (at most kAlongColumns) outputs, output c at out[c * out_step] folding the len elements
/// from x + c * col_step, step apart. Unit steps get their own loops, which vectorise.
template <class Op>
inline __attribute__((always_inline)) void fold_columns_kernel(const typename Op::In* x, size_t len,
                                                               size_t step, size_t n, size_t col_step,
                                                               typename Op::Out* out, size_t out_step) {
    using State = typename Op::State;
    State acc[kAlongColumns];
    if (col_step == 1) {
        for (size_t c = 0; c < n; ++c) acc[c] = Op::first(x[c]);
        for (size_t r = 1; r < len; ++r) {
            const auto* row = x + r * step;
            for (size_t c = 0; c < n; ++c) acc[c] = Op::step(acc[c], row[c], r);
        }
    } else {
        for (size_t c = 0; c < n; ++c) acc[c] = Op::first(x[c * col_step]);
        for (size_t r = 1; r < len; ++r) {
            const auto* row = x + r * step;
            for (size_t c = 0; c < n; ++c) acc[c] = Op::step(acc[c], row[c * col_step], r);
        }
    }
    if (out_step == 1) {
        for (size_t c = 0; c < n; ++c) out[c] = Op::finish(acc[c]);
    } else {
        for (size_t c = 0; c < n; ++c) out[c * out_step] = Op::finish(acc[c]);
    }
}

#define VORTA_SIMD_LOOPS "ops/reduce_along_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(fold_rows)
VORTA_SIMD_DISPATCH(fold_columns)

/// Op's kernels in the build simd_level() names; an op with a faster fold of long packed runs
/// specialises this.
template <class Op> struct AlongKernels {
    static void rows(const typename Op::In* x, const size_t* pos, size_t count, size_t len, size_t step,
                     typename Op::Out* out) {
        fold_rows<Op>(x, pos, count, len, step, out);
    }
    static void columns(const typename Op::In* x, size_t len, size_t step, size_t n, size_t col_step,
                        typename Op::Out* out, size_t out_step) {
        fold_columns<Op>(x, len, step, n, col_step, out, out_step);
    }
};

/// Row-major positions of a shape under two sets of strides, from any starting index.
class PositionPair {
public:
    PositionPair(const Shape& shape, const Shape& a, const Shape& b, size_t start)
        : shape_(shape), a_(a), b_(b), index_(shape.size(), 0) {
        for (size_t k = shape.size(); k-- > 0;) {
            index_[k] = start % shape[k];
            start /= shape[k];
            pa_ += index_[k] * a[k];
            pb_ += index_[k] * b[k];
        }
    }
    size_t a() const { return pa_; }
    size_t b() const { return pb_; }
    void next() {
        for (size_t k = shape_.size(); k-- > 0;) {
            pa_ += a_[k];
            pb_ += b_[k];
            if (++index_[k] < shape_[k]) return;
            pa_ -= a_[k] * shape_[k];
            pb_ -= b_[k] * shape_[k];
            index_[k] = 0;
        }
    }

private:
    const Shape& shape_;
    const Shape& a_;
    const Shape& b_;
    std::vector<size_t> index_;
    size_t pa_ = 0;
    size_t pb_ = 0;
};

/// How the outputs of a fold along dimension d meet the input's memory.
struct AlongPlan {
    size_t len = 0;     // elements each output folds
    size_t step = 0;    // their distance in the input
    Shape kept;         // the input's shape without d (the output's shape)
    Shape kept_stride;  // the input's strides there
    Shape out_stride;   // the packed output's strides
    size_t outputs = 1;
    /// The kept dimension closest packed in the input, or kept.size() when the outputs are
    /// better folded one run each (along d).
    size_t across = 0;
};

/// Plans the fold of x (any strides) along d: runs along d when d is the closest-packed
/// dimension, else a reduced index at a time across rows of outputs.
inline AlongPlan plan_along(const Tensor& x, size_t d) {
    AlongPlan p;
    p.len = x.size(d);
    p.step = x.stride(d);
    for (size_t k = 0; k < x.dim(); ++k) {
        if (k == d) continue;
        p.kept.push_back(x.size(k));
        p.kept_stride.push_back(x.stride(k));
        p.outputs *= x.size(k);
    }
    p.out_stride = packed_strides(p.kept);
    size_t f = p.kept.size();
    for (size_t k = 0; k < p.kept.size(); ++k) {
        if (p.kept[k] > 1 && (f == p.kept.size() || p.kept_stride[k] <= p.kept_stride[f])) f = k;
    }
    p.across = (f == p.kept.size() || p.len == 1 || p.step < p.kept_stride[f]) ? p.kept.size() : f;
    return p;
}

/// Folds each output's run along d, the outputs shared out over the cores in row-major order.
template <class Op>
void fold_runs_along(const AlongPlan& p, const typename Op::In* x, typename Op::Out* out) {
    const size_t grain = std::max<size_t>(1, kCheapGrain / p.len);
    parallel_for(p.outputs, grain, [&](size_t begin, size_t end) {
        PositionPair at(p.kept, p.kept_stride, p.out_stride, begin);
        size_t pos[kAlongRowGroup];
        for (size_t o = begin; o < end;) {
            const size_t count = std::min(kAlongRowGroup, end - o);
            for (size_t g = 0; g < count; ++g, at.next()) pos[g] = at.a();
            AlongKernels<Op>::rows(x, pos, count, p.len, p.step, out + o);
            o += count;
        }
    });
}

/// Folds rows of outputs along the kept dimension p.across, kAlongColumns outputs at a time,
/// the blocks shared out over the cores.
template <class Op>
void fold_columns_along(const AlongPlan& p, const typename Op::In* x, typename Op::Out* out) {
    const size_t f = p.across;
    const size_t row = p.kept[f];
    const size_t blocks = (row + kAlongColumns - 1) / kAlongColumns;
    Shape outer = p.kept;
    outer[f] = 1;
    const size_t outer_count = p.outputs / row;
    const size_t per_unit = p.len * std::min(row, kAlongColumns);
    parallel_for(outer_count * blocks, std::max<size_t>(1, kCheapGrain / per_unit), [&](size_t begin, size_t end) {
        PositionPair at(outer, p.kept_stride, p.out_stride, begin / blocks);
        for (size_t u = begin; u < end; ++u) {
            const size_t c0 = (u % blocks) * kAlongColumns;
            AlongKernels<Op>::columns(x + at.a() + c0 * p.kept_stride[f], p.len, p.step,
                                      std::min(kAlongColumns, row - c0), p.kept_stride[f],
                                      out + at.b() + c0 * p.out_stride[f], p.out_stride[f]);
            if (u % blocks == blocks - 1) at.next();
        }
    }, 1);
}

/// Folds x (any strides, shape[d] > 0, at least one output) along d into the packed output.
template <class Op> void fold_along(const Tensor& x, size_t d, typename Op::Out* out) {
    const AlongPlan p = plan_along(x, d);
    const auto* src = static_cast<const typename Op::In*>(x.data());
    if (p.across == p.kept.size()) {
        fold_runs_along<Op>(p, src, out);
    } else {
        fold_columns_along<Op>(p, src, out);
    }
}

}  // namespace vorta
