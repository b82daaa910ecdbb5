// The per-thread MT19937 generator and the random factories.
//
// The value streams are built here step by step from raw 32-bit draws rather than with the
// standard distributions, whose algorithms differ between standard libraries: a seed must give
// the same tensors everywhere.
#include "creation/random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "core/dispatch.h"
#include "core/host_lock.h"
#include "core/simd_dispatch.h"
#include "math/cr.h"
#include "ops/fastmath_detail.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// u*u + v*v and 2*c - 1 must round after each operation, whatever the target.
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

constexpr unsigned kStateWords = 624;
constexpr unsigned kShift = 397;

inline uint32_t twist(uint32_t word, uint32_t next, uint32_t far) {
    const uint32_t y = (word & 0x80000000u) | (next & 0x7fffffffu);
    return far ^ (y >> 1) ^ (0x9908b0dfu & (0u - (y & 1u)));
}

inline uint32_t temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
}

// The 32-bit Mersenne Twister. The whole state is regenerated at once and tempered into an
// output block, so a draw is a load from the block.
class Mt19937 {
public:
    static constexpr unsigned kWords = kStateWords;

    void seed(uint32_t value) {
        state_[0] = value;
        for (unsigned i = 1; i < kWords; ++i) {
            const uint32_t prev = state_[i - 1];
            state_[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
        }
        pos_ = kWords;
    }

    uint32_t operator()() {
        if (pos_ == kWords) refill();
        return block_[pos_++];
    }

    // Bulk access for the hot loops: available() unread draws start at next_draws() (a fresh
    // block is made only once the current one is exhausted); advance() marks some of them read.
    unsigned available() {
        if (pos_ == kWords) refill();
        return kWords - pos_;
    }
    const uint32_t* next_draws() const { return block_ + pos_; }
    void advance(unsigned count) { pos_ += count; }

private:
    void refill();

    // Zero-initialised so that the thread-local instance needs no constructor call.
    alignas(64) uint32_t state_[kWords] = {};
    alignas(64) uint32_t block_[kWords] = {};
    unsigned pos_ = kWords;
};

struct ThreadGenerator {
    Mt19937 engine;
    bool seeded = false;
};

thread_local ThreadGenerator tls_generator;

// The calling thread's engine, seeded once from the system random device on first use.
Mt19937& generator() {
    ThreadGenerator& g = tls_generator;
    if (!g.seeded) {
        std::random_device device("/dev/urandom");
        g.engine.seed(static_cast<uint32_t>(device()));
        g.seeded = true;
    }
    return g.engine;
}

// A double in [0, 1] from two draws, the first as the low half of a 64-bit fraction.
inline double canonical(uint32_t lo, uint32_t hi) {
    return (static_cast<double>(lo) + static_cast<double>(hi) * 4294967296.0) * 0x1p-64;
}

inline double canonical(Mt19937& eng) {
    const uint32_t lo = eng();
    const uint32_t hi = eng();
    return canonical(lo, hi);
}

// Marsaglia's polar method. A candidate takes four draws: u = 2 c1 - 1, v = 2 c2 - 1 and
// s = u^2 + v^2; it is accepted when 0 < s <= 1, and then gives the pair u f, v f with
// f = sqrt(-2 ln s / s).
inline bool polar_accepts(double s) { return (s <= 1.0) & (s != 0.0); }

// Scaled by the standard deviation 1 and shifted by the mean 0, which also turns -0 into +0.
template <class T> inline T store_normal(double value) { return from_double<T>(value * 1.0 + 0.0); }

// One accepted pair drawn one word at a time (used where a candidate straddles two blocks).
inline void polar_pair(Mt19937& eng, double& a, double& b) {
    double u, v, s;
    do {
        u = 2.0 * canonical(eng) - 1.0;
        v = 2.0 * canonical(eng) - 1.0;
        s = u * u + v * v;
    } while (!polar_accepts(s));
    const double f = std::sqrt(-2.0 * math::cr_log(s) / s);
    a = u * f;
    b = v * f;
}

constexpr size_t kMaxCandidates = kStateWords / 4;

// f = sqrt(-2 ln s / s) for count accepted candidates. std::sqrt keeps a path that sets errno
// for negative operands, which stops the compiler from vectorising it; this operand is never
// negative, so the SSE2 instructions are used directly, two lanes at a time. Division and root
// are correctly rounded, so the values are those of the scalar expression.
void polar_factors(const double* s, const double* log_s, size_t count, double* f) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128d minus_two = _mm_set1_pd(-2.0);
    for (; j + 2 <= count; j += 2) {
        const __m128d q = _mm_div_pd(_mm_mul_pd(minus_two, _mm_loadu_pd(log_s + j)),
                                     _mm_loadu_pd(s + j));
        _mm_storeu_pd(f + j, _mm_sqrt_pd(q));
    }
#endif
    for (; j < count; ++j) f[j] = std::sqrt(-2.0 * log_s[j] / s[j]);
}

// The hot loops, built once per vector instruction set; every build performs the same
// operations in the same order, so the values do not depend on the build that runs.
#define VORTA_SIMD_LOOPS "creation/random_loops.inc"
#include "core/simd_stamp.inc"
#undef VORTA_SIMD_LOOPS
VORTA_SIMD_DISPATCH(regenerate)
VORTA_SIMD_DISPATCH(canonical_kernel)
VORTA_SIMD_DISPATCH(polar_candidates)
VORTA_SIMD_DISPATCH(polar_pairs)

void Mt19937::refill() {
    regenerate<uint32_t>(state_, block_);
    pos_ = 0;
}

template <class T> void fill_canonical(Mt19937& eng, T* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned avail = eng.available();
        if (avail == 1) {
            // The pair straddles two blocks.
            p[i++] = from_double<T>(canonical(eng));
            continue;
        }
        const size_t count = std::min<size_t>(avail / 2, n - i);
        canonical_kernel<T>(eng.next_draws(), p + i, count);
        eng.advance(static_cast<unsigned>(2 * count));
        i += count;
    }
}

// Normal values in index order, one pair per accepted candidate; with an odd count the second
// value of the last pair is dropped. Candidates are formed a block at a time, and the draws
// after the last candidate needed are left unread.
template <class T> void fill_normal(Mt19937& eng, T* p, size_t n) {
    double u[kMaxCandidates], v[kMaxCandidates], s[kMaxCandidates];
    double log_s[kMaxCandidates], f[kMaxCandidates];
    uint8_t accepted[kMaxCandidates];
    size_t i = 0;
    while (i < n) {
        const unsigned avail = eng.available();
        if (avail < 4) {
            double a, b;
            polar_pair(eng, a, b);
            p[i++] = store_normal<T>(a);
            if (i < n) p[i++] = store_normal<T>(b);
            continue;
        }
        const size_t count = avail / 4;
        polar_candidates<double>(eng.next_draws(), count, u, v, s, accepted);
        // Keep the accepted candidates, in order and in place, up to the number of pairs still
        // needed.
        const size_t wanted = (n - i + 1) / 2;
        size_t kept = 0, used = 0;
        while (used < count && kept < wanted) {
            u[kept] = u[used];
            v[kept] = v[used];
            s[kept] = s[used];
            kept += accepted[used];
            ++used;
        }
        eng.advance(static_cast<unsigned>(4 * used));
        math::cr_log_array(s, log_s, kept, fastmath::detail::math_lanes());
        polar_factors(s, log_s, kept, f);
        const size_t whole = std::min(kept, (n - i) / 2);
        polar_pairs<T>(u, v, f, whole, p + i);
        i += 2 * whole;
        if (whole < kept) p[i++] = store_normal<T>(u[whole] * f[whole]);
    }
}

// Uniform in [0, range) for range >= 2 by rejection: assemble w = ceil(log2 range) random bits
// from one draw (w <= 32) or two, and retry while the result is out of range. Of two draws the
// first gives the high floor(w / 2) bits and the second the rest.
class BitsSampler {
public:
    explicit BitsSampler(uint64_t range) : range_(range) {
        const unsigned w = 64u - static_cast<unsigned>(__builtin_clzll(range - 1));
        words_ = (w + 31) / 32;
        const unsigned first_bits = w / words_;
        first_mask_ = (uint64_t{1} << first_bits) - 1;
        second_bits_ = w - first_bits;
        second_mask_ = (uint64_t{1} << second_bits_) - 1;
    }

    unsigned words() const { return words_; }
    bool accepts(uint64_t s) const { return s < range_; }

    // One attempt from words() consecutive draws.
    uint64_t assemble_one(uint32_t d) const { return d & first_mask_; }
    uint64_t assemble_two(uint32_t d0, uint32_t d1) const {
        return ((d0 & first_mask_) << second_bits_) | (d1 & second_mask_);
    }

    uint64_t next(Mt19937& eng) const {
        while (true) {
            uint64_t s;
            if (words_ == 1) {
                s = assemble_one(eng());
            } else {
                const uint32_t d0 = eng();
                s = assemble_two(d0, eng());
            }
            if (accepts(s)) return s;
        }
    }

private:
    uint64_t range_;
    unsigned words_ = 1;  // draws per attempt
    unsigned second_bits_ = 0;
    uint64_t first_mask_ = 0;
    uint64_t second_mask_ = 0;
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

// Integers low + S in index order. Every attempt writes the next free element, and the index
// moves on only when the attempt is accepted, so no branch depends on the draws.
template <class T>
void fill_integers(Mt19937& eng, const BitsSampler& sampler, uint64_t low, T* p, size_t n) {
    const auto store = [&](size_t i, uint64_t s) {
        p[i] = store_integer<T>(static_cast<int64_t>(low + s));
    };
    size_t i = 0;
    while (i < n) {
        const unsigned avail = eng.available();
        const uint32_t* d = eng.next_draws();
        unsigned used = 0;
        if (sampler.words() == 1) {
            while (used < avail && i < n) {
                const uint64_t s = sampler.assemble_one(d[used++]);
                store(i, s);
                i += sampler.accepts(s) ? 1 : 0;
            }
        } else {
            while (used + 1 < avail && i < n) {
                const uint64_t s = sampler.assemble_two(d[used], d[used + 1]);
                used += 2;
                store(i, s);
                i += sampler.accepts(s) ? 1 : 0;
            }
        }
        eng.advance(used);
        if (used < avail && i < n) {
            // The attempt straddles two blocks.
            store(i, sampler.next(eng));
            ++i;
        }
    }
}

void require_floating(DType dtype, const char* message) {
    if (!is_floating(dtype)) throw std::invalid_argument(message);
}

}  // namespace

void manual_seed(uint64_t seed) {
    Mt19937& eng = generator();
    eng.seed(static_cast<uint32_t>(seed));
}

Tensor rand(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    Mt19937& eng = generator();
    const HostLockRelease unlocked(t.numel());  // the fill stays on this thread
    require_floating(dtype, "rand only supports floating point dtypes");
    const size_t n = t.numel();
    dispatch_floating(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        fill_canonical(eng, static_cast<T*>(t.data()), n);
    });
    return t;
}

Tensor randn(const Shape& shape, DType dtype) {
    Tensor t = empty(shape, dtype);
    Mt19937& eng = generator();
    const HostLockRelease unlocked(t.numel());  // the fill stays on this thread
    require_floating(dtype, "randn only supports floating point dtypes");
    const size_t n = t.numel();
    dispatch_floating(dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        fill_normal(eng, static_cast<T*>(t.data()), n);
    });
    return t;
}

Tensor randint(int64_t low, int64_t high, const Shape& shape, DType dtype) {
    if (low >= high) throw std::invalid_argument("low must be less than high");
    Tensor t = empty(shape, dtype);
    Mt19937& eng = generator();
    const HostLockRelease unlocked(t.numel());  // the fill stays on this thread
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
        fill_integers(eng, BitsSampler(range), static_cast<uint64_t>(low), p, n);
    });
    return t;
}

}  // namespace vorta
