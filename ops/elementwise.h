#pragma once
// The frames every elementwise operation runs on, and the loops they choose between.
//
// A frame checks the operands, picks the result type, makes the operands contiguous and
// allocates the result; a kernel then fills the result with flat loops. An operation is a
// small functor:
//   static double on_double(double x, double y)  -- the defining computation, through double
//   template <class T> static T on_same(T x, T y) -- the same values for two elements of type T
// Same-type operands run on_same in a tight loop the compiler vectorises (or the op's own
// rows, see has_rows); only mixed types go through double, a block at a time. A scalar the
// element type holds exactly is an element like any other. Wide SIMD and threading belong in
// this file.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpus.h"
#include "core/dispatch.h"
#include "core/parallel.h"
#include "core/simd_dispatch.h"
#include "core/strided.h"
#include "core/tensor.h"
#include "ops/cuda_hooks.h"
#include "ops/int64_lanes.h"

namespace vorta {

/// Fills out from a and b: all three of one shape, any strides (out may be a itself).
using TensorKernel = void (*)(const Tensor& a, const Tensor& b, Tensor& out);
/// Fills out (a's type) from a and the scalar x: one shape, any strides (out may be a itself).
using ScalarKernel = void (*)(const Tensor& a, Tensor& out, double x);

/// Tensor-tensor frame: "Shape mismatch", then "Devices must match", then the promoted result
/// type, then the cuda refusal; a fresh result of self's shape, filled straight from the
/// operands' own layouts.
Tensor elementwise_tensor_op(const Tensor& self, const Tensor& other, TensorLaunchHook hook,
                             TensorKernel kernel);

/// The checks of elementwise_tensor_op, in its order; returns the promoted result type.
DType check_tensor_operands(const Tensor& self, const Tensor& other);

/// Tensor-scalar frame: the cuda refusal, a fresh result of self's type.
Tensor elementwise_scalar_op(const Tensor& self, double x, ScalarLaunchHook hook,
                             ScalarKernel kernel);

/// Throws "CUDA is not enabled in this build." for a cuda tensor.
void require_host(const Tensor& t);

/// Writes result (self's shape, any layout and type) into self through self's strides and
/// offset, converting every element into self's type.
void assign_elements(Tensor& self, const Tensor& result);

namespace elementwise_detail {

/// count elements of type dt from base + pos, stepping by stride, as doubles.
void load_doubles(const void* base, DType dt, size_t pos, size_t stride, size_t count,
                  double* dst);
/// The element conversion of count doubles into type dt at base + pos, stepping by stride.
void store_doubles(void* base, DType dt, size_t pos, size_t stride, size_t count,
                   const double* src);
/// Each value replaced by its element conversion into dt read back as a double.
void round_through(DType dt, size_t count, double* values);

/// Whether Op supplies its own loop over packed runs of type T with second operands of type B
/// (const T* for another tensor, T for a scalar): static void rows(const T* a, B b, T* out,
/// size_t n), where out may be a (or b) itself.
template <class Op, class T, class B, class = void> struct has_rows : std::false_type {};
template <class Op, class T, class B>
struct has_rows<Op, T, B,
                std::void_t<decltype(Op::rows(std::declval<const T*>(), std::declval<B>(),
                                              std::declval<T*>(), size_t{}))>>
    : std::true_type {};

/// float32 elements with a double scalar the type does not hold: each element widened to
/// double, Op's double form, the result rounded back, as the double model says. Where Op has a
/// lane form (on_lanes: the same arithmetic on a vector of doubles, in place), the AVX builds of
/// the flat loops widen four floats read as one 16-byte piece and store the four results as
/// one, where the compiler's own loop split and joined 32-byte vectors and those shuffles
/// bounded it (a * 0.1 ran 1.6 times as long as a * 2.5 on a Zen 3).
template <class Op> struct FloatThroughDouble {
    using LaneOp = Op;
    double x;
    float operator()(float v) const { return from_double<float>(Op::on_double(v, x)); }
};

template <class Op, class = void> struct has_lanes : std::false_type {};
template <class Op>
struct has_lanes<Op, std::void_t<decltype(Op::on_lanes(std::declval<double&>(), 0.0))>>
    : std::true_type {};

/// Whether a map's f is a FloatThroughDouble (made only for ops with a lane form).
template <class F, class = void> struct maps_lanes : std::false_type {};
template <class F> struct maps_lanes<F, std::void_t<typename F::LaneOp>> : std::true_type {};

/// Block of the mixed-type loop: small enough for the stack and the L1 cache.
constexpr size_t kBlock = 256;

/// The flat loops' steps over long streams (in_stream_steps): bytes a step and bytes its
/// prefetch looks ahead. Below long_stream_bytes() they are not worth taking: the operands
/// mostly sit in caches the processor's own prefetchers keep fed.
constexpr size_t kStreamStep = 512;
constexpr size_t kStreamAhead = 2048;

/// The room of a run starting at element pos of packed tensors of numel elements of `size`
/// bytes each, for the flat loops: 0 (no prefetch) for a result under long_stream_bytes().
inline size_t stream_room(size_t numel, size_t pos, size_t size) {
    return numel * size >= long_stream_bytes() ? numel - pos : 0;
}

// Each loop once per instruction set; the calls below take the build simd_level() chose.
#define VORTA_SIMD_LOOPS "ops/elementwise_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(double_loop)
VORTA_SIMD_DISPATCH(same_type_loop)
VORTA_SIMD_DISPATCH(inplace_loop)
VORTA_SIMD_DISPATCH(self_loop)
VORTA_SIMD_DISPATCH(same_type_strided)
VORTA_SIMD_DISPATCH(inplace_strided)
VORTA_SIMD_DISPATCH(self_strided)
VORTA_SIMD_DISPATCH(map_loop)
VORTA_SIMD_DISPATCH(map_inplace)
VORTA_SIMD_DISPATCH(map_strided)
VORTA_SIMD_DISPATCH(map_inplace_strided)
VORTA_SIMD_DISPATCH(map_tile)
VORTA_SIMD_DISPATCH(same_type_tile)

/// Mixed operand types over one run: convert a block of each operand to double with one type
/// switch per block, combine, round through `via`, and convert into out's type. Packed
/// float64 operands are read where they lie, and a packed float64 result through float64 is
/// written where it lies.
template <class Op>
void mixed_type_run(const Tensor& a, const Tensor& b, Tensor& out, DType via,
                    const Positions& pos, size_t n, const Positions& st) {
    double x[kBlock];
    double y[kBlock];
    const auto in_place = [](const Tensor& t, size_t s) {
        return t.dtype() == DType::Float64 && s == 1 ? static_cast<const double*>(t.data()) : nullptr;
    };
    const double* const da = in_place(a, st[1]);
    const double* const db = in_place(b, st[2]);
    double* const dout = out.dtype() == DType::Float64 && via == DType::Float64 && st[0] == 1
                             ? static_cast<double*>(out.data())
                             : nullptr;
    for (size_t done = 0; done < n; done += kBlock) {
        const size_t count = std::min(kBlock, n - done);
        const double* xs = x;
        const double* ys = y;
        if (da) xs = da + pos[1] + done;
        else load_doubles(a.data(), a.dtype(), pos[1] + done * st[1], st[1], count, x);
        if (db) ys = db + pos[2] + done;
        else load_doubles(b.data(), b.dtype(), pos[2] + done * st[2], st[2], count, y);
        double* const r = dout ? dout + pos[0] + done : x;
        double_loop<Op>(xs, ys, r, count);
        if (dout) continue;
        if (via != out.dtype()) round_through(via, count, x);
        store_doubles(out.data(), out.dtype(), pos[0] + done * st[0], st[0], count, x);
    }
}

}  // namespace elementwise_detail

/// The defining computation of Op on two elements of type T: read as doubles, combine,
/// convert back. Ops use it for the types that have no faster exact form.
template <class Op, class T> inline T through_double(T x, T y) {
    return from_double<T>(Op::on_double(to_double<T>(x), to_double<T>(y)));
}

/// Elements per thread for Op: an op may declare `static constexpr size_t grain` when each
/// element costs much more than a few instructions.
template <class Op, class = void> struct op_grain {
    static constexpr size_t value = kCheapGrain;
};
template <class Op> struct op_grain<Op, std::void_t<decltype(Op::grain)>> {
    static constexpr size_t value = Op::grain;
};

/// out = a Op b elementwise, each result rounded through type `via` (the promoted type of a
/// and b) before its conversion into out's type. out may be a itself; b must not overlap out
/// other than position for position.
template <class Op> void binary_into(const Tensor& a, const Tensor& b, Tensor& out, DType via) {
    // Packed operands need no walk: small calls skip planning one.
    const bool packed = all_packed({&out, &a, &b});
    StridedWalk w = packed ? StridedWalk{}
                           : plan_walk(out.shape(), {&out.stride(), &a.stride(), &b.stride()});
    const Positions inner = w.inner_stride();
    if (w.tiled && inner[0] != 1 && inner[1] == 1 && inner[2] == 1) {
        // Both operands stream along the tile rows while the result crosses them: bands of
        // half height keep the rows read at once to about the thirty streams that the
        // processor's prefetcher follows.
        w.band = kTile / 2;
    }
    const size_t numel = packed ? out.numel() : w.numel;
    if (numel == 0) return;
    const auto walk = [&](const auto& body) {
        if (packed) parallel_packed(numel, op_grain<Op>::value, body);
        else parallel_walk(w, op_grain<Op>::value, body);
    };
    if (a.dtype() != b.dtype() || via != out.dtype()) {
        walk([&](const Positions& pos, size_t n, const Positions& st) {
            elementwise_detail::mixed_type_run<Op>(a, b, out, via, pos, n, st);
        });
        return;
    }
    dispatch_dtype(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T* pa = static_cast<const T*>(a.data());
        const T* pb = static_cast<const T*>(b.data());
        T* po = static_cast<T*>(out.data());
        // out is either a fresh tensor or a itself (an in-place operation).
        const auto run = [](T* o, size_t so, const T* x, size_t sx, const T* y, size_t sy,
                            size_t n, size_t room = 0) {
            namespace d = elementwise_detail;
            const bool unit = so == 1 && sx == 1 && sy == 1;
            if constexpr (d::has_rows<Op, T, const T*>::value) {
                if (unit) return Op::rows(x, y, o, n);
            }
            if (o != x) {
                if (unit) d::same_type_loop<Op, T>(x, y, o, n, room);
                else d::same_type_strided<Op, T>(x, sx, y, sy, o, so, n);
            } else if (o == y) {
                if (unit) d::self_loop<Op, T>(o, n);
                else d::self_strided<Op, T>(o, so, n);
            } else {
                if (unit) d::inplace_loop<Op, T>(o, y, n);
                else d::inplace_strided<Op, T>(o, so, y, sy, n);
            }
        };
        if (!packed && w.tiled) {
            // Tensors laid across the walk's rows are gathered (and the result scattered) a
            // tile at a time, so every row runs with unit stride.
            const Positions& rs = w.stride[w.shape.size() - 2];
            parallel_tiles(w, op_grain<Op>::value, [&](const Positions& c, size_t rows, size_t cols) {
                T buf_a[kTile * kTile];
                T buf_b[kTile * kTile];
                T buf_o[kTile * kTile];
                T* o = po + c[0];
                prefetch_tile(pa + c[1], rs[1], inner[1], rows);
                prefetch_tile(pb + c[2], rs[2], inner[2], rows);
                prefetch_tile(o, rs[0], inner[0], rows);
                const bool self_a = o == pa + c[1];
                const bool self_b = o == pb + c[2];
                const bool direct = inner[0] == 1;
                size_t step_a = 0;
                size_t step_b = 0;
                const T* x = tile_rows(pa + c[1], rs[1], inner[1], rows, cols, buf_a, step_a);
                const T* y = self_b ? x : tile_rows(pb + c[2], rs[2], inner[2], rows, cols, buf_b, step_b);
                if (self_b) step_b = step_a;
                T* dst = direct ? o : buf_o;
                const size_t step_o = direct ? rs[0] : kTile;
                namespace d = elementwise_detail;
                if (!self_a && !self_b && !d::has_rows<Op, T, const T*>::value) {
                    // A fresh result: the whole tile in one call.
                    d::same_type_tile<Op, T>(x, step_a, y, step_b, dst, step_o, rows, cols);
                } else {
                    for (size_t r = 0; r < rows; ++r) {
                        // Rows of out equal to rows of a (in place, out read directly) stay so.
                        T* dr = dst + r * step_o;
                        const T* xr = self_a && direct ? dr : x + r * step_a;
                        const T* yr = self_b && direct ? dr : y + r * step_b;
                        run(dr, 1, xr, 1, yr, 1, cols);
                    }
                }
                if (!direct) scatter_tile(buf_o, o, rs[0], inner[0], rows, cols);
            });
            return;
        }
        walk([&](const Positions& pos, size_t n, const Positions& st) {
            // Packed tensors lie alike: the rest of each lies past its run's start.
            namespace d = elementwise_detail;
            const size_t room = packed ? d::stream_room(numel, pos[0], sizeof(T)) : 0;
            run(po + pos[0], st[0], pa + pos[1], st[1], pb + pos[2], st[2], n, room);
        });
    });
}

/// Tensor-tensor kernel of Op (any layouts; out has the promoted type).
template <class Op> void binary_kernel(const Tensor& a, const Tensor& b, Tensor& out) {
    binary_into<Op>(a, b, out, out.dtype());
}

/// Fills out from a with f(element), over any layouts; out may be a itself. rows, when not
/// nullptr, is the op's own loop for packed runs: rows(src, dst, n), dst possibly src.
template <class T, class F, class Rows>
void map_into(const Tensor& a, Tensor& out, size_t grain, F f, const Rows& rows) {
    const bool packed = all_packed({&out, &a});
    const StridedWalk w = packed ? StridedWalk{} : plan_walk(out.shape(), {&out.stride(), &a.stride()});
    const size_t numel = packed ? out.numel() : w.numel;
    if (numel == 0) return;
    namespace d = elementwise_detail;
    constexpr bool own_rows = !std::is_same_v<Rows, std::nullptr_t>;
    const T* pa = static_cast<const T*>(a.data());
    T* po = static_cast<T*>(out.data());
    const Positions inner = w.inner_stride();
    if (!packed && w.tiled && inner[0] == 1) {
        const Positions& rs = w.stride[w.shape.size() - 2];
        parallel_tiles(w, grain, [&](const Positions& c, size_t tile_row_count, size_t cols) {
            T buf[kTile * kTile];
            size_t step = 0;
            T* dst = po + c[0];
            prefetch_tile(pa + c[1], rs[1], inner[1], tile_row_count);
            prefetch_tile(dst, rs[0], inner[0], tile_row_count);
            const T* src = tile_rows(pa + c[1], rs[1], inner[1], tile_row_count, cols, buf, step);
            if constexpr (own_rows) {
                for (size_t r = 0; r < tile_row_count; ++r) {
                    rows(src + r * step, dst + r * rs[0], cols);
                }
            } else {
                d::map_tile<T>(src, step, dst, rs[0], tile_row_count, cols, f);
            }
        });
        return;
    }
    const auto body = [&](const Positions& pos, size_t n, const Positions& st) {
        T* o = po + pos[0];
        const T* in = pa + pos[1];
        if (st[0] == 1 && st[1] == 1) {
            const size_t room = packed ? d::stream_room(numel, pos[0], sizeof(T)) : 0;
            if constexpr (own_rows) rows(in, o, n);
            else if (o != in) d::map_loop<T>(in, o, n, f, room);
            else d::map_inplace<T>(o, n, f);
        } else if (o != in) {
            d::map_strided<T>(in, st[1], o, st[0], n, f);
        } else {
            d::map_inplace_strided<T>(o, st[0], n, f);
        }
    };
    if (packed) parallel_packed(numel, grain, body);
    else parallel_walk(w, grain, body);
}

/// x as an element of type T, when that element reads back as x bit for bit (never for NaN).
/// Every op's on_same equals its through-double form on any two elements, so with such an
/// element as second operand it gives exactly the tensor-scalar values.
template <class T> inline bool exact_element(double x, T& element) {
    if (!(x == x)) return false;
    element = from_double<T>(x);
    const double back = to_double<T>(element);
    return std::memcmp(&back, &x, sizeof x) == 0;
}

/// Tensor-scalar kernel of Op: on_double(element, x) per element; out may be a itself. A scalar
/// the element type holds exactly runs the same-type form (or the op's own rows) instead.
template <class Op> void scalar_kernel(const Tensor& a, Tensor& out, double x) {
    dispatch_dtype(a.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        T s{};
        if (exact_element<T>(x, s)) {
            const auto f = [s](T v) { return Op::template on_same<T>(v, s); };
            if constexpr (elementwise_detail::has_rows<Op, T, T>::value) {
                map_into<T>(a, out, op_grain<Op>::value, f,
                            [s](const T* src, T* dst, size_t n) { Op::rows(src, s, dst, n); });
            } else {
                map_into<T>(a, out, op_grain<Op>::value, f, nullptr);
            }
            return;
        }
        const auto f = [x](T v) { return from_double<T>(Op::on_double(to_double<T>(v), x)); };
        if constexpr (std::is_same_v<T, float> && elementwise_detail::has_lanes<Op>::value) {
            map_into<T>(a, out, op_grain<Op>::value, elementwise_detail::FloatThroughDouble<Op>{x},
                        nullptr);
            return;
        }
#if VORTA_INT64_LANES
        if constexpr (std::is_same_v<T, int64_t> && elementwise_detail::has_lanes<Op>::value) {
            if (int64_lanes::available()) {
                map_into<T>(a, out, op_grain<Op>::value, f, [x, f](const T* src, T* dst, size_t n) {
                    using Attempt = int64_lanes::ThroughDouble<int64_lanes::WithScalar<Op>>;
                    int64_lanes::unary_rows(src, dst, n, Attempt{{x}}, f);
                });
                return;
            }
        }
#endif
        map_into<T>(a, out, op_grain<Op>::value, f, nullptr);
    });
}

/// Unary frame for elements of type T: the cuda refusal and a fresh result of self's shape and
/// type, filled by rows(src, dst, n) over runs of n packed input elements and n packed result
/// elements. Input runs that are not packed are gathered a block, or a tile, at a time first.
/// Rows that also take a room (rows(src, dst, n, room), as map_loop) get one on packed runs.
template <class T, class Rows>
Tensor unary_rows_op(const Tensor& self, size_t grain, const Rows& rows) {
    require_host(self);
    Tensor out = empty(self.shape(), self.dtype());
    const T* in = static_cast<const T*>(self.data());
    T* result = static_cast<T*>(out.data());
    if (self.is_contiguous()) {
        // Packed input, packed result: no walk to plan.
        const size_t numel = out.numel();
        parallel_packed(numel, grain, [&](const Positions& pos, size_t n, const Positions&) {
            if constexpr (std::is_invocable_v<const Rows&, const T*, T*, size_t, size_t>) {
                rows(in + pos[1], result + pos[0], n,
                     elementwise_detail::stream_room(numel, pos[0], sizeof(T)));
            } else {
                rows(in + pos[1], result + pos[0], n);
            }
        });
        return out;
    }
    const StridedWalk w = plan_walk(out.shape(), {&out.stride(), &self.stride()});
    if (w.numel == 0) return out;
    const Positions inner = w.inner_stride();
    if (w.tiled && inner[0] == 1) {
        const Positions& rs = w.stride[w.shape.size() - 2];
        parallel_tiles(w, grain, [&](const Positions& c, size_t tile_rows_count, size_t cols) {
            T buf[kTile * kTile];
            size_t step = 0;
            prefetch_tile(in + c[1], rs[1], inner[1], tile_rows_count);
            prefetch_tile(result + c[0], rs[0], inner[0], tile_rows_count);
            const T* src = tile_rows(in + c[1], rs[1], inner[1], tile_rows_count, cols, buf, step);
            if (src == buf && cols == kTile) {
                // A gathered tile of whole rows: one call for all of it, since a kernel's
                // set-up costs more than a row of kTile elements.
                T dst[kTile * kTile];
                rows(src, dst, tile_rows_count * kTile);
                for (size_t r = 0; r < tile_rows_count; ++r) {
                    std::memcpy(result + c[0] + r * rs[0], dst + r * kTile, kTile * sizeof(T));
                }
                return;
            }
            for (size_t r = 0; r < tile_rows_count; ++r) {
                rows(src + r * step, result + c[0] + r * rs[0], cols);
            }
        });
        return out;
    }
    parallel_walk(w, grain, [&](const Positions& pos, size_t n, const Positions& st) {
        if (st[0] == 1 && st[1] == 1) {
            rows(in + pos[1], result + pos[0], n);
            return;
        }
        constexpr size_t kBlock = elementwise_detail::kBlock;
        T src[kBlock];
        T dst[kBlock];
        for (size_t done = 0; done < n; done += kBlock) {
            const size_t count = std::min(kBlock, n - done);
            for (size_t i = 0; i < count; ++i) src[i] = in[pos[1] + (done + i) * st[1]];
            if (st[0] == 1) {
                rows(src, result + pos[0] + done, count);
                continue;
            }
            rows(src, dst, count);
            for (size_t i = 0; i < count; ++i) result[pos[0] + (done + i) * st[0]] = dst[i];
        }
    });
    return out;
}

// GCC 12 cannot see that a gathered tile is filled before the loop below reads all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
/// Unary frame: as unary_rows_op, with f(element) for every element. f is a generic callable
/// returning its argument's type.
template <class F>
Tensor elementwise_unary_op(const Tensor& self, F f, size_t grain = kCheapGrain) {
    return dispatch_dtype(self.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        return unary_rows_op<T>(self, grain, [&f](const T* src, T* dst, size_t n, size_t room = 0) {
            elementwise_detail::map_loop<T>(src, dst, n, f, room);
        });
    });
}
#pragma GCC diagnostic pop

}  // namespace vorta
