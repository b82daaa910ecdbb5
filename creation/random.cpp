// The per-thread MT19937 generator and the random factories.
//
// The value streams are built here step by step from raw 32-bit draws rather than with the
// standard distributions, whose algorithms differ between standard libraries: a seed must give
// the same tensors everywhere.
#include "creation/random.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "core/dispatch.h"

// u*u + v*v and 2*c - 1 must round after each operation, whatever the target.
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

struct ThreadGenerator {
    std::mt19937 engine;
    bool seeded = false;
};

thread_local ThreadGenerator tls_generator;

// The calling thread's engine, seeded once from the system random device on first use.
std::mt19937& generator() {
    ThreadGenerator& g = tls_generator;
    if (!g.seeded) {
        std::random_device device("/dev/urandom");
        g.engine.seed(static_cast<uint32_t>(device()));
        g.seeded = true;
    }
    return g.engine;
}

// A double in [0, 1] from two draws, the first as the low half of a 64-bit fraction.
double canonical(std::mt19937& eng) {
    const double lo = static_cast<double>(static_cast<uint32_t>(eng()));
    const double hi = static_cast<double>(static_cast<uint32_t>(eng()));
    return (lo + hi * 4294967296.0) * 0x1p-64;
}

// Marsaglia's polar method; the second value of each accepted pair is kept for the next call.
class NormalStream {
public:
    explicit NormalStream(std::mt19937& eng) : eng_(eng) {}

    double next() {
        if (has_cached_) {
            has_cached_ = false;
            return cached_;
        }
        double u, v, s;
        do {
            u = 2.0 * canonical(eng_) - 1.0;
            v = 2.0 * canonical(eng_) - 1.0;
            s = u * u + v * v;
        } while (s > 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        cached_ = v * f;
        has_cached_ = true;
        return u * f;
    }

private:
    std::mt19937& eng_;
    double cached_ = 0.0;
    bool has_cached_ = false;
};

// Uniform in [0, range) for range >= 2 by rejection: assemble ceil(log2 range) random bits
// from one or two draws and retry while the result is out of range.
class BitsSampler {
public:
    explicit BitsSampler(uint64_t range) : range_(range) {
        const unsigned w = 64u - static_cast<unsigned>(__builtin_clzll(range - 1));
        words_ = (w + 31) / 32;
        const unsigned p = w / words_;
        low_words_ = words_ - w % words_;
        low_bits_ = p;
    }

    uint64_t next(std::mt19937& eng) const {
        while (true) {
            uint64_t s = 0;
            for (unsigned i = 0; i < words_; ++i) {
                const unsigned bits = i < low_words_ ? low_bits_ : low_bits_ + 1;
                const uint64_t draw = static_cast<uint32_t>(eng());
                s = (s << bits) | (draw & ((uint64_t{1} << bits) - 1));
            }
            if (s < range_) return s;
        }
    }

private:
    uint64_t range_;
    unsigned words_ = 1;      // draws per attempt
    unsigned low_words_ = 1;  // leading draws that give low_bits_ bits; the rest give one more
    unsigned low_bits_ = 1;
};

// int64 -> element: floats round to nearest directly (no detour through double), int32 keeps
// the low 32 bits, bool stores non-zero.
template <class T> T store_integer(int64_t v) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
    } else if constexpr (std::is_same_v<T, bool_storage>) {
        return v != 0 ? 1 : 0;
    } else {
        return static_cast<T>(v);
    }
}

void require_floating(DType dtype, const char* message) {
    if (!is_floating(dtype)) throw std::invalid_argument(message);
}

}  // namespace

void manual_seed(uint64_t seed) {
    std::mt19937& eng = generator();
    eng.seed(static_cast<uint32_t>(seed));
}

Tensor rand(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    std::mt19937& eng = generator();
    require_floating(dtype, "rand only supports floating point dtypes");
    const size_t n = t.numel();
    dispatch_floating(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* p = static_cast<T*>(t.data());
        for (size_t i = 0; i < n; ++i) p[i] = from_double<T>(canonical(eng));
    });
    return t;
}

Tensor randn(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    NormalStream normal(generator());
    require_floating(dtype, "randn only supports floating point dtypes");
    const size_t n = t.numel();
    dispatch_floating(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* p = static_cast<T*>(t.data());
        // Scaled by the standard deviation 1 and shifted by the mean 0, which also turns -0 into +0.
        for (size_t i = 0; i < n; ++i) p[i] = from_double<T>(normal.next() * 1.0 + 0.0);
    });
    return t;
}

Tensor randint(int64_t low, int64_t high, const Shape& shape, DType dtype) {
    if (low >= high) throw std::invalid_argument("low must be less than high");
    Tensor t = empty(shape, dtype);
    std::mt19937& eng = generator();
    const size_t n = t.numel();
    // Differences and sums in unsigned arithmetic: the range may exceed INT64_MAX.
    const uint64_t range = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    dispatch_dtype(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T* p = static_cast<T*>(t.data());
        if (range == 1) {
            for (size_t i = 0; i < n; ++i) p[i] = store_integer<T>(low);
            return;
        }
        const BitsSampler sampler(range);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t v = static_cast<uint64_t>(low) + sampler.next(eng);
            p[i] = store_integer<T>(static_cast<int64_t>(v));
        }
    });
    return t;
}

}  // namespace vorta
