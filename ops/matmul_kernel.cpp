// Register-tiled matrix products. Both operands are copied block by block into panels (A in
// strips of MR rows, B in strips of NR columns, each stored k-major), so any layout costs one
// pass over the operands and the inner loop always reads contiguous memory. The micro-kernel
// keeps an MR x NR tile of Z in registers with the k loop outermost, and k-blocks run in
// ascending order, each continuing the partial sums the previous one stored: every element is
// summed exactly as in the plain i-k-j loop, on every instruction set.
#include "ops/matmul_kernel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpus.h"
#include "core/host_lock.h"
#include "core/parallel.h"
#include "ops/matmul_pack.h"

// Keep z + a*b as two roundings on every target (avx512f would otherwise fuse them).
#pragma GCC optimize("fp-contract=off")

namespace vorta {

namespace {

using matmul_detail::PanelSource;
using matmul_detail::Prefetcher;
using matmul_detail::pack;

// Tile shape per vector width in bytes: MR rows of Z by NV vectors, the accumulators taking 28
// of AVX-512's 32 vector registers and 12 of the 16 below, leaving room for B and the products.
// Each add depends only on its own accumulator's previous add, so latency is covered as long as
// the tile has more accumulators than add latency times the two vector pipes; a taller tile
// then spends fewer loads and loop steps per multiply-add.
template <size_t VB> struct TileShape;
template <> struct TileShape<64> { static constexpr size_t mr = 14, nv = 2; };
template <> struct TileShape<32> { static constexpr size_t mr = 6, nv = 2; };
template <> struct TileShape<16> { static constexpr size_t mr = 6, nv = 2; };

template <class T, size_t VB> struct Geometry {
    typedef T Vec __attribute__((vector_size(VB)));
    static constexpr size_t width = VB / sizeof(T);
    static constexpr size_t mr = TileShape<VB>::mr;
    static constexpr size_t nv = TileShape<VB>::nv;
    static constexpr size_t nr = nv * width;
};

// b * a[0] in every lane, rounded once. On AVX-512 the multiply reads a[0] as an embedded
// broadcast, one instruction where a separate broadcast would take a second, which the tile's
// loop measurably runs faster for; the compiler does not fold a broadcast used twice.
template <class T, size_t VB, class V>
inline __attribute__((always_inline)) void times_broadcast(V& p, const V& b, const T* a) {
    if constexpr (VB == 64 && sizeof(T) == 4) {
        __asm__("vmulps %1%{1to16%}, %2, %0" : "=v"(p) : "m"(*a), "v"(b));
    } else if constexpr (VB == 64) {
        __asm__("vmulpd %1%{1to8%}, %2, %0" : "=v"(p) : "m"(*a), "v"(b));
    } else {
        p = b * *a;
    }
}

constexpr size_t round_up(size_t n, size_t m) { return (n + m - 1) / m * m; }
constexpr size_t round_down(size_t n, size_t m) { return n / m * m; }

// Block sizes in elements, from the cache sizes of the processor running the product.
struct Blocking {
    size_t kc;  // depth of a k-block
    size_t mc;  // rows of A per packed block, a multiple of MR
    size_t nc;  // columns of B per packed block, a multiple of NR
};

// A row of tiles reads its MR x kc strip of A again for every strip of B that passes, so the
// strip takes most of L1, while the B strips stream in from L2; a deep kc also spreads each
// tile's loads and stores of Z over more steps. The packed block of A (mc x kc) is read again
// for every strip of B and takes half of L2. The packed block of B is read again for every
// block of A and takes a quarter of the shared L3 (of L2 where there is none), capped so that
// the blocks a team of threads packs stay short.
template <class T, size_t VB> Blocking blocking_for(const CacheSizes& caches) {
    using G = Geometry<T, VB>;
    Blocking b{};
    b.kc = std::clamp<size_t>(round_down(caches.l1d / 8 * 7 / (G::mr * sizeof(T)), 8), 64, 512);
    b.mc = std::clamp<size_t>(round_down(caches.l2 / 2 / (b.kc * sizeof(T)), G::mr), G::mr,
                              round_down(1024, G::mr));
    const size_t b_bytes = std::min<size_t>(caches.l3 != 0 ? caches.l3 / 4 : caches.l2 / 2,
                                            size_t{2} << 20);
    b.nc = std::clamp<size_t>(round_down(b_bytes / (b.kc * sizeof(T)), G::nr), 4 * G::nr,
                              round_down(4096, G::nr));
    return b;
}

template <class T, size_t VB> const Blocking& blocking() {
    static const Blocking b = blocking_for<T, VB>(cache_sizes());
    return b;
}

// z[0..MR) x [0..NR) continues its sums over kc steps of the packed strips ap (kc x MR) and
// bp (kc x NR), in ascending k per element; a fresh tile starts them from +0 instead of
// reading z, the same first step as on a zero-filled z. Every 8 steps it fetches `each` lines
// of the next blocks.
template <class T, size_t VB>
inline __attribute__((always_inline)) void micro_tile(size_t kc, const T* ap, const T* bp, T* z,
                                                      size_t ldz, bool fresh, Prefetcher& pf,
                                                      size_t each) {
    using G = Geometry<T, VB>;
    using V = typename G::Vec;
    V acc[G::mr][G::nv];
    // Fully unrolled at every optimisation level, so that the tile lives in registers.
#pragma GCC unroll 16
    for (size_t r = 0; r < G::mr; ++r) {
#pragma GCC unroll 4
        for (size_t v = 0; v < G::nv; ++v) {
            if (fresh) {
                acc[r][v] = V{};
            } else {
                std::memcpy(&acc[r][v], z + r * ldz + v * G::width, sizeof(V));
            }
        }
    }
    const auto step = [&]() __attribute__((always_inline)) {
        V b[G::nv];
#pragma GCC unroll 4
        for (size_t v = 0; v < G::nv; ++v) std::memcpy(&b[v], bp + v * G::width, sizeof(V));
#pragma GCC unroll 16
        for (size_t r = 0; r < G::mr; ++r) {
#pragma GCC unroll 4
            for (size_t v = 0; v < G::nv; ++v) {
                V p;
                times_broadcast<T, VB>(p, b[v], ap + r);
                acc[r][v] = acc[r][v] + p;
            }
        }
        ap += G::mr;
        bp += G::nr;
    };
    // Groups of a constant 8 steps, so that the loop the compiler builds has no remainder
    // branches inside; the rest of kc after them.
    size_t k0 = 0;
    for (; k0 + 8 <= kc; k0 += 8) {
        pf.fetch(each);
#pragma GCC unroll 2
        for (size_t k = 0; k < 8; ++k) step();
    }
    for (; k0 < kc; ++k0) step();
#pragma GCC unroll 16
    for (size_t r = 0; r < G::mr; ++r) {
#pragma GCC unroll 4
        for (size_t v = 0; v < G::nv; ++v) {
            std::memcpy(z + r * ldz + v * G::width, &acc[r][v], sizeof(V));
        }
    }
}

// Packed blocks of mc rows of A and nc columns of B, kc deep, into z. Edge tiles run through a
// small buffer so the micro-kernel always sees a full tile; the zero padding of the panels
// only ever reaches that buffer.
template <class T, size_t VB>
inline __attribute__((always_inline)) void macro_block(size_t mc, size_t nc, size_t kc,
                                                       const T* apack, const T* bpack, T* z,
                                                       size_t ldz, bool fresh, Prefetcher& pf,
                                                       size_t each) {
    using G = Geometry<T, VB>;
    for (size_t ir = 0; ir < mc; ir += G::mr) {
        const size_t mr = std::min(G::mr, mc - ir);
        const T* ap = apack + ir / G::mr * kc * G::mr;
        for (size_t jr = 0; jr < nc; jr += G::nr) {
            const size_t nr = std::min(G::nr, nc - jr);
            const T* bp = bpack + jr / G::nr * kc * G::nr;
            T* zt = z + ir * ldz + jr;
            // The next tile of Z comes from memory while this one computes.
            if (!fresh && jr + G::nr < nc) {
                const size_t next = std::min(G::nr, nc - jr - G::nr);
                for (size_t r = 0; r < mr; ++r) {
                    for (size_t c = 0; c < next; c += 64 / sizeof(T)) {
                        __builtin_prefetch(zt + r * ldz + G::nr + c, 1);
                    }
                }
            }
            if (mr == G::mr && nr == G::nr) {
                micro_tile<T, VB>(kc, ap, bp, zt, ldz, fresh, pf, each);
                continue;
            }
            alignas(64) T edge[G::mr * G::nr] = {};
            if (!fresh) {
                for (size_t r = 0; r < mr; ++r) {
                    std::memcpy(edge + r * G::nr, zt + r * ldz, nr * sizeof(T));
                }
            }
            micro_tile<T, VB>(kc, ap, bp, edge, G::nr, fresh, pf, each);
            for (size_t r = 0; r < mr; ++r) {
                std::memcpy(zt + r * ldz, edge + r * G::nr, nr * sizeof(T));
            }
        }
    }
}

// Packing buffers of one thread, in values of T.
template <class T, size_t VB> size_t a_buffer_size(const Blocking& bl, size_t M, size_t K) {
    using G = Geometry<T, VB>;
    return round_up(std::min(bl.mc, round_up(M, G::mr)) * std::min(bl.kc, K), 64);
}
template <class T, size_t VB> size_t b_buffer_size(const Blocking& bl, size_t K, size_t N) {
    using G = Geometry<T, VB>;
    return round_up(std::min(bl.nc, round_up(N, G::nr)) * std::min(bl.kc, K), 64);
}

// Bytes of the next k-block's operands fetched ahead: their packing then reads L2, while the
// packed B block in use stays there too.
constexpr size_t kAheadBytes = size_t{1} << 20;

// The lines that the packing after block (jc, pc) reads, in the order it reads them: the rest
// of A's rows for this block, then the next block's B and first rows of A when they fit.
template <class T>
Prefetcher ahead(const Blocking& bl, size_t mc, const PanelSource<T>& a, const PanelSource<T>& b,
                 size_t M, size_t K, size_t N, size_t jc, size_t pc) {
    Prefetcher pf;
    const size_t kc = std::min(bl.kc, K - pc);
    if (M > mc) pf.add(a.advanced(mc), M - mc, pc, kc);
    const bool next_k = pc + kc < K;
    const size_t jn = next_k ? jc : jc + bl.nc, pn = next_k ? pc + kc : 0;
    if (jn >= N) return pf;
    const size_t nn = std::min(bl.nc, N - jn), kn = std::min(bl.kc, K - pn);
    const size_t mn = std::min(mc, M);
    if ((nn + mn) * kn * sizeof(T) > kAheadBytes) return pf;
    pf.add(b.advanced(jn), nn, pn, kn);
    pf.add(a, mn, pn, kn);
    return pf;
}

// z (M x N, row stride ldz) = a x b when fresh, else z += a x b; one thread, with its own
// packing buffers.
template <class T, size_t VB>
inline __attribute__((always_inline)) void blocked_product(const Blocking& bl,
                                                           const PanelSource<T>& a,
                                                           const PanelSource<T>& b, size_t M,
                                                           size_t K, size_t N, T* z, size_t ldz,
                                                           bool fresh, T* abuf, T* bbuf) {
    using G = Geometry<T, VB>;
    // Blocks of A of even height, so that no thin block of a few rows runs as edge tiles.
    const size_t mblocks = (M + bl.mc - 1) / bl.mc;
    const size_t mc_even = round_up((M + mblocks - 1) / mblocks, G::mr);
    for (size_t jc = 0; jc < N; jc += bl.nc) {
        const size_t nc = std::min(bl.nc, N - jc);
        // k-blocks in ascending order: each element's partial sum continues where it stopped.
        for (size_t pc = 0; pc < K; pc += bl.kc) {
            const size_t kc = std::min(bl.kc, K - pc);
            pack<T, G::nr>(b.advanced(jc), nc, pc, kc, bbuf);
            Prefetcher pf = ahead<T>(bl, mc_even, a, b, M, K, N, jc, pc);
            // Spread evenly over this block's tiles, 8 k-steps at a time.
            const size_t slots = round_up(M, G::mr) / G::mr * (round_up(nc, G::nr) / G::nr) *
                                 std::max<size_t>(1, kc / 8);
            const size_t each = (pf.lines() + slots - 1) / slots;
            for (size_t ic = 0; ic < M; ic += mc_even) {
                const size_t mc = std::min(mc_even, M - ic);
                pack<T, G::mr>(a.advanced(ic), mc, pc, kc, abuf);
                macro_block<T, VB>(mc, nc, kc, abuf, bbuf, z + ic * ldz + jc, ldz,
                                   fresh && pc == 0, pf, each);
            }
        }
    }
}

// A product split over the cores runs one k-block of one column block of B at a time, as a
// parallel loop whose pieces claim tasks until none is left: chunks of Z computed against the
// shared packed B block, then slices of the next B block to pack into the other buffer. The
// loop's end orders every element's k-blocks, and a core slowed by other work claims fewer
// chunks instead of holding up the rest.
template <class T> struct Phase {
    PanelSource<T> a, b;
    size_t M, N;
    size_t jc, nc, pc, kc;  // the block computed now (kc == 0: none)
    size_t jn, nn, pn, kn;  // the block packed now (kn == 0: none)
    bool fresh;
    const T* bpack;
    T* bnext;
    T* z;
    size_t rows, cols;          // chunk size in elements, multiples of the tile
    size_t row_chunks, col_chunks, computes, packs;
    size_t pack_cols;           // columns per pack slice, a multiple of NR
    size_t threads;
};

template <class T, size_t VB>
inline __attribute__((always_inline)) void compute_chunk(const Phase<T>& ph, size_t task,
                                                         T* abuf) {
    using G = Geometry<T, VB>;
    const size_t r0 = task / ph.col_chunks * ph.rows, c0 = task % ph.col_chunks * ph.cols;
    const size_t mc = std::min(ph.rows, ph.M - r0), nc = std::min(ph.cols, ph.nc - c0);
    pack<T, G::mr>(ph.a.advanced(r0), mc, ph.pc, ph.kc, abuf);
    // Ahead: this chunk's share of the next B block, and the rows of A that this thread
    // probably packs next.
    Prefetcher pf;
    if (ph.kn != 0) {
        const size_t k0 = ph.kn * task / ph.computes, k1 = ph.kn * (task + 1) / ph.computes;
        pf.add(ph.b.advanced(ph.jn), ph.nn, ph.pn + k0, k1 - k0);
    }
    const size_t later = task + ph.threads;
    if (later < ph.computes) {
        const size_t rn = later / ph.col_chunks * ph.rows;
        pf.add(ph.a.advanced(rn), std::min(ph.rows, ph.M - rn), ph.pc, ph.kc);
    }
    const size_t slots = round_up(mc, G::mr) / G::mr * (round_up(nc, G::nr) / G::nr) *
                         std::max<size_t>(1, ph.kc / 8);
    const size_t each = (pf.lines() + slots - 1) / slots;
    macro_block<T, VB>(mc, nc, ph.kc, abuf, ph.bpack + c0 * ph.kc, ph.z + r0 * ph.N + ph.jc + c0,
                       ph.N, ph.fresh && ph.pc == 0, pf, each);
}

template <class T, size_t VB>
inline __attribute__((always_inline)) void team_task(const Phase<T>& ph, size_t task, T* abuf) {
    using G = Geometry<T, VB>;
    if (task < ph.computes) {
        compute_chunk<T, VB>(ph, task, abuf);
        return;
    }
    const size_t c0 = (task - ph.computes) * ph.pack_cols;
    pack<T, G::nr>(ph.b.advanced(ph.jn + c0), std::min(ph.pack_cols, ph.nn - c0), ph.pn, ph.kn,
                   ph.bnext + c0 * ph.kn);
}

// One entry per instruction set; each performs the same operations per element, so the
// values agree.
#define VORTA_BLOCKED_PRODUCTS(T)                                                              \
    __attribute__((target("avx512f"))) void blocked_product_512(                              \
        const Blocking& bl, const PanelSource<T>& a, const PanelSource<T>& b, size_t M,       \
        size_t K, size_t N, T* z, size_t ldz, bool fresh, T* abuf, T* bbuf) {                  \
        blocked_product<T, 64>(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);                  \
    }                                                                                          \
    __attribute__((target("avx2"))) void blocked_product_256(                                 \
        const Blocking& bl, const PanelSource<T>& a, const PanelSource<T>& b, size_t M,       \
        size_t K, size_t N, T* z, size_t ldz, bool fresh, T* abuf, T* bbuf) {                  \
        blocked_product<T, 32>(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);                  \
    }                                                                                          \
    void blocked_product_128(const Blocking& bl, const PanelSource<T>& a,                     \
                             const PanelSource<T>& b, size_t M, size_t K, size_t N, T* z,      \
                             size_t ldz, bool fresh, T* abuf, T* bbuf) {                       \
        blocked_product<T, 16>(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);                  \
    }                                                                                          \
    __attribute__((target("avx512f"))) void team_task_512(const Phase<T>& ph, size_t task,    \
                                                          T* abuf) {                           \
        team_task<T, 64>(ph, task, abuf);                                                      \
    }                                                                                          \
    __attribute__((target("avx2"))) void team_task_256(const Phase<T>& ph, size_t task,       \
                                                       T* abuf) {                              \
        team_task<T, 32>(ph, task, abuf);                                                      \
    }                                                                                          \
    void team_task_128(const Phase<T>& ph, size_t task, T* abuf) {                             \
        team_task<T, 16>(ph, task, abuf);                                                      \
    }
VORTA_BLOCKED_PRODUCTS(float)
VORTA_BLOCKED_PRODUCTS(double)
#undef VORTA_BLOCKED_PRODUCTS

template <class T, size_t VB>
void run_blocked_product(const Blocking& bl, const PanelSource<T>& a, const PanelSource<T>& b,
                         size_t M, size_t K, size_t N, T* z, size_t ldz, bool fresh, T* abuf,
                         T* bbuf) {
    if constexpr (VB == 64) {
        blocked_product_512(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);
    } else if constexpr (VB == 32) {
        blocked_product_256(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);
    } else {
        blocked_product_128(bl, a, b, M, K, N, z, ldz, fresh, abuf, bbuf);
    }
}

template <class T, size_t VB> void run_team_task(const Phase<T>& ph, size_t task, T* abuf) {
    if constexpr (VB == 64) {
        team_task_512(ph, task, abuf);
    } else if constexpr (VB == 32) {
        team_task_256(ph, task, abuf);
    } else {
        team_task_128(ph, task, abuf);
    }
}

// Multiply-adds from which a product is split over the cores.
constexpr size_t kThreadedWork = size_t{1} << 21;
// Chunks of Z per thread and k-block: enough that the last ones even out the threads' ends.
constexpr size_t kChunksPerThread = 16;

size_t saturating_product(size_t a, size_t b, size_t c) {
    size_t ab = 0, abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return SIZE_MAX;
    return abc;
}

// Buffers of T kept by the calling thread for its next product, the first 64-byte aligned so
// that every vector load of a packed strip stays within one cache line. Allocated before any
// worker starts, so that none can fail.
template <class T> T* scratch(size_t n) {
    thread_local std::vector<T> buffers;
    const size_t needed = n + 64 / sizeof(T);
    if (buffers.size() < needed) {
        buffers.clear();
        buffers.shrink_to_fit();
        buffers.resize(needed);
    }
    const size_t skew = (64 - reinterpret_cast<uintptr_t>(buffers.data()) % 64) % 64 / sizeof(T);
    return buffers.data() + skew;
}

template <class T, size_t VB>
void team_product(const Blocking& bl, const PanelSource<T>& as, const PanelSource<T>& bs,
                  size_t M, size_t K, size_t N, T* z, bool fresh, size_t threads) {
    using G = Geometry<T, VB>;
    const size_t kc_max = std::min(bl.kc, K), nc_max = std::min(bl.nc, round_up(N, G::nr));
    // Row chunks of whole tiles, and column chunks too when the rows give too few.
    const size_t tiles = round_up(M, G::mr) / G::mr;
    const size_t want = kChunksPerThread * threads;
    const size_t row_tiles = std::max<size_t>(1, std::min(bl.mc / G::mr, tiles / want));
    const size_t row_chunks = (tiles + row_tiles - 1) / row_tiles;
    const size_t strips = nc_max / G::nr;
    const size_t col_groups = std::min(strips, (want + row_chunks - 1) / row_chunks);
    const size_t cols = (strips + col_groups - 1) / col_groups * G::nr;
    const size_t asize = round_up(row_tiles * G::mr * kc_max, 64);
    const size_t bsize = round_up(nc_max * kc_max, 64);
    T* const abufs = scratch<T>(threads * asize + 2 * bsize);
    T* const bbufs[2] = {abufs + threads * asize, abufs + threads * asize + bsize};

    Phase<T> ph{};
    ph.a = as;
    ph.b = bs;
    ph.M = M;
    ph.N = N;
    ph.fresh = fresh;
    ph.z = z;
    ph.rows = row_tiles * G::mr;
    ph.cols = cols;
    ph.row_chunks = row_chunks;
    ph.threads = threads;
    // Phase i computes block i - 1 and packs block i, blocks running k fastest.
    size_t jc = 0, pc = 0, jn = 0, pn = 0;
    for (size_t i = 0;; ++i) {
        ph.jc = jc;
        ph.pc = pc;
        const bool computing = i != 0 && jc < N;
        ph.kc = computing ? std::min(bl.kc, K - pc) : 0;
        ph.nc = computing ? std::min(bl.nc, N - jc) : 0;
        ph.jn = jn;
        ph.pn = pn;
        ph.kn = jn < N ? std::min(bl.kc, K - pn) : 0;
        ph.nn = jn < N ? std::min(bl.nc, N - jn) : 0;
        if (ph.kc == 0 && ph.kn == 0) break;
        ph.bpack = bbufs[(i + 1) % 2];
        ph.bnext = bbufs[i % 2];
        ph.col_chunks = ph.kc == 0 ? 0 : (ph.nc + cols - 1) / cols;
        ph.computes = ph.kc == 0 ? 0 : row_chunks * ph.col_chunks;
        const size_t next_strips = round_up(ph.nn, G::nr) / G::nr;
        const size_t slices = ph.kn == 0 ? 0 : std::min(next_strips, 4 * threads);
        ph.pack_cols = slices == 0 ? G::nr : (next_strips + slices - 1) / slices * G::nr;
        ph.packs = slices == 0 ? 0 : (ph.nn + ph.pack_cols - 1) / ph.pack_cols;
        std::atomic<size_t> next{0};
        const size_t total = ph.computes + ph.packs;
        parallel_for(
            threads, 1,
            [&](size_t, size_t, size_t part) {
                for (size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < total;) {
                    run_team_task<T, VB>(ph, t, abufs + part * asize);
                }
            },
            1);
        jc = jn;
        pc = pn;
        if (jn < N) {
            pn += ph.kn;
            if (pn >= K) {
                pn = 0;
                jn += bl.nc;
            }
        }
    }
}

template <class T, size_t VB>
void product(const MatrixView<T>& a, const MatrixView<T>& b, T* z, bool fresh) {
    const size_t M = a.rows, K = a.cols, N = b.cols;
    const PanelSource<T> as{a.data, a.row_stride, a.col_stride};
    const PanelSource<T> bs{b.data, b.col_stride, b.row_stride};
    const size_t work = saturating_product(M, K, N);
    const size_t threads = parallel_parts(work / kThreadedWork, 1);
    // One release of the host's lock for the whole product, not one per k-block.
    const HostLockRelease unlocked(work >= kThreadedWork ? work : 0);
    const Blocking& bl = blocking<T, VB>();
    if (threads > 1) {
        team_product<T, VB>(bl, as, bs, M, K, N, z, fresh, threads);
        return;
    }
    const size_t asize = a_buffer_size<T, VB>(bl, M, K), bsize = b_buffer_size<T, VB>(bl, K, N);
    T* const abuf = scratch<T>(asize + bsize);
    run_blocked_product<T, VB>(bl, as, bs, M, K, N, z, N, fresh, abuf, abuf + asize);
}

template <class T> void product_dispatch(const MatrixView<T>& a, const MatrixView<T>& b, T* z, bool fresh) {
    const SimdLevel level = simd_level();
    if (level == SimdLevel::kAvx512) {
        product<T, 64>(a, b, z, fresh);
    } else if (level == SimdLevel::kAvx2) {
        product<T, 32>(a, b, z, fresh);
    } else {
        product<T, 16>(a, b, z, fresh);
    }
}

}  // namespace

void matmul_into(const MatrixView<float>& a, const MatrixView<float>& b, float* z) {
    product_dispatch(a, b, z, false);
}
void matmul_into(const MatrixView<double>& a, const MatrixView<double>& b, double* z) {
    product_dispatch(a, b, z, false);
}
void matmul_to(const MatrixView<float>& a, const MatrixView<float>& b, float* z) {
    product_dispatch(a, b, z, true);
}
void matmul_to(const MatrixView<double>& a, const MatrixView<double>& b, double* z) {
    product_dispatch(a, b, z, true);
}

}  // namespace vorta
