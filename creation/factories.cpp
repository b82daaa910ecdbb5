#include "creation/factories.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/parallel.h"

namespace vorta {

void fill_tensor(Tensor& t, double value) {
    const size_t n = t.numel();
    if (n == 0) return;
    const HostLockRelease unlocked(n);
    dispatch_dtype(t.dtype(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T v = from_double<T>(value);
        T* p = static_cast<T*>(t.data());
        parallel_for(n, kCheapGrain, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) p[i] = v;
        });
    });
}

Tensor zeros(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    const size_t n = t.numel();
    const HostLockRelease unlocked(n);
    char* p = static_cast<char*>(t.data());
    const size_t size = t.element_size();
    // Fresh memory: most of the time goes to the first touch of each page, which the cores
    // take in parallel too.
    if (p != nullptr) {
        parallel_for(n, kCheapGrain, [&](size_t begin, size_t end) {
            std::memset(p + begin * size, 0, (end - begin) * size);
        });
    }
    return t;
}

Tensor ones(const Shape& shape, DType dtype) { return full(shape, 1.0, dtype); }

Tensor full(const Shape& shape, double value, DType dtype) {
    Tensor t = empty(shape, dtype);
    fill_tensor(t, value);
    return t;
}

Tensor eye(size_t n, size_t m, DType dtype) {
    Tensor t = zeros({n, m}, dtype);
    const size_t diag = n < m ? n : m;
    dispatch_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* p = static_cast<T*>(t.data());
        for (size_t i = 0; i < diag; ++i) p[i * m + i] = from_double<T>(1.0);
    });
    return t;
}

namespace {

// How many values v = start, v + step, ... lie before end, or 0 when an addition leaves the
// running value unchanged (it could never reach end).
template <bool Up> size_t count_additions(double start, double end, double step) {
    size_t count = 0;
    for (double v = start; Up ? v < end : v > end; ++count) {
        const double next = v + step;
        if (next == v) return 0;
        v = next;
    }
    return count;
}

// start + i * step for i in [begin, end), converted. i is formed as a double, exact below 2^53,
// from the first index of a block of eight plus the offset inside it: converting a 64-bit
// index keeps the loop scalar, and adding them vectorises.
template <class T>
void fill_from_index(T* p, size_t begin, size_t end, double start, double step) {
    constexpr size_t kBlock = 8;
    static constexpr double kOffset[kBlock] = {0, 1, 2, 3, 4, 5, 6, 7};
    size_t i = begin;
    for (; i + kBlock <= end; i += kBlock) {
        const double first = static_cast<double>(i);
        for (size_t u = 0; u < kBlock; ++u) {
            p[i + u] = from_double<T>(start + (first + kOffset[u]) * step);
        }
    }
    for (; i < end; ++i) p[i] = from_double<T>(start + static_cast<double>(i) * step);
}

// fill_from_index over all n values, shared out over the cores.
template <class T> void fill_from_index(T* p, size_t n, double start, double step) {
    const HostLockRelease unlocked(n);
    parallel_for(n, kCheapGrain, [&](size_t begin, size_t end) {
        fill_from_index(p, begin, end, start, step);
    });
}

// The values of the counting run, converted: the running value stays in a register, where
// a spilled one would put a store and a load into every step of the chain.
template <class T> void fill_by_addition(T* p, size_t n, double start, double step) {
    double v = start;
    for (size_t i = 0; i < n; ++i) {
        p[i] = from_double<T>(v);
        v += step;
    }
}

// Values are produced by repeated addition, so the count is only known by running the
// sequence: a first run keeps no values, and the filling pass repeats the same additions.
// Refuse inputs that could never end, and cap the count by what could be stored.
size_t arange_count(double start, double end, double step, DType dtype) {
    if (step == 0.0) throw std::invalid_argument("step must be non-zero");
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step)) {
        throw std::invalid_argument("arange: start, end and step must be finite");
    }
    const bool up = step > 0;
    if (up ? !(start < end) : !(start > end)) return 0;
    // Estimate of the count; the running sum can exceed it by rounding, never by much.
    const double estimate = std::floor((end - start) / step) + 2.0;
    if (!(estimate < static_cast<double>(std::vector<double>().max_size() / 2))) {
        throw std::bad_alloc();
    }
    // A result that could never be held fails now, not after counting for as long as it takes.
    constexpr double probe_from = 1 << 20;
    if (estimate > probe_from) empty({static_cast<size_t>(estimate)}, dtype);
    const size_t count = up ? count_additions<true>(start, end, step)
                            : count_additions<false>(start, end, step);
    if (count == 0) throw std::invalid_argument("arange: step is too small to advance from start");
    return count;
}

}  // namespace

namespace {

// x is a whole multiple of 2^e for the e returned (x finite and nonzero).
int lowest_bit_exponent(double x) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    const auto digits = static_cast<uint64_t>(std::ldexp(fraction, 53));
    return exponent - 53 + __builtin_ctzll(digits);
}

// When start and step are whole multiples of 2^e and every value lies below 2^(52+e) in
// magnitude, each addition is exact, so value i is start + i * step and the loop can be a
// vectorisable fill. Whole numbers are the common case; halves and quarters fit as well.
bool arange_is_exact(double start, double end, double step) {
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step) || step == 0.0)
        return false;
    int e = lowest_bit_exponent(step);
    if (start != 0.0) e = std::min(e, lowest_bit_exponent(start));
    // ldexp saturates: to 0 for tiny units (never exact here), to inf for huge ones, where
    // every finite sum below is still a multiple of 2^e under 2^(52+e).
    const double limit = std::ldexp(1.0, 52 + e);
    return std::fabs(start) + std::fabs(end) + std::fabs(step) < limit;
}

size_t exact_arange_count(double start, double end, double step) {
    const bool up = step > 0;
    if (up ? !(start < end) : !(start > end)) return 0;
    double n = std::ceil((end - start) / step);
    const auto inside = [&](double i) {
        const double v = start + i * step;
        return up ? v < end : v > end;
    };
    while (n > 0 && !inside(n - 1)) n -= 1;
    while (inside(n)) n += 1;
    return static_cast<size_t>(n);
}

}  // namespace

Tensor arange(double start, double end, double step, DType dtype) {
    if (arange_is_exact(start, end, step)) {
        const size_t n = exact_arange_count(start, end, step);
        Tensor t = empty({n}, dtype);
        dispatch_dtype(dtype, [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* p = static_cast<T*>(t.data());
            fill_from_index(p, n, start, step);
            // The first value is start itself: -0.0 + 0 * step would lose its sign.
            if (n != 0) p[0] = from_double<T>(start);
        });
        return t;
    }
    const size_t n = arange_count(start, end, step, dtype);
    Tensor t = empty({n}, dtype);
    dispatch_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        fill_by_addition(static_cast<T*>(t.data()), n, start, step);
    });
    return t;
}

Tensor linspace(double start, double end, size_t steps, DType dtype) {
    if (steps == 0) throw std::invalid_argument("number of steps must be greater than 0");
    Tensor t = empty({steps}, dtype);
    const double delta = steps == 1 ? 0.0 : (end - start) / static_cast<double>(steps - 1);
    dispatch_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* p = static_cast<T*>(t.data());
        fill_from_index(p, steps, start, delta);
        // Only floating results pin the last value to end exactly.
        if (is_floating(dtype) && steps > 1) p[steps - 1] = from_double<T>(end);
    });
    return t;
}

namespace {
Tensor like_result(Tensor t, const Tensor& input) {
    if (input.device() != Device{}) t = t.to(input.device());
    return t;
}
}  // namespace

Tensor empty_like(const Tensor& input, DType dtype) {
    return like_result(empty(input.shape(), dtype), input);
}
Tensor zeros_like(const Tensor& input, DType dtype) {
    return like_result(zeros(input.shape(), dtype), input);
}
Tensor ones_like(const Tensor& input, DType dtype) {
    return like_result(ones(input.shape(), dtype), input);
}
Tensor full_like(const Tensor& input, double value, DType dtype) {
    return like_result(full(input.shape(), value, dtype), input);
}

}  // namespace vorta
