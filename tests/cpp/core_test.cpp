// C++-level checks of the core that Python cannot observe: allocation alignment, storage
// lifetime, the dtype tables, saturating conversion, the strided walk, printing into
// streams that fail, and the worker pool: its chunks, several callers at once, busy cores.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/aliasing.h"
#include "core/cpus.h"
#include "core/parallel.h"
#include "core/strided.h"
#include "core/tensor.h"
#include "ops/reduce_pieces.h"

using namespace vorta;

namespace {

int failures = 0;
int checks = 0;

void check(bool ok, const char* what, int line) {
    ++checks;
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED line %d: %s\n", line, what);
    }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

template <class E, class F> bool throws(F&& f, const char* message = nullptr) {
    try {
        f();
    } catch (const E& e) {
        return message == nullptr || std::string(e.what()) == message;
    } catch (...) {
        return false;
    }
    return false;
}

// Counts what passes through it, to see that a storage returns its block.
struct CountingAllocator final : Allocator {
    int* live;
    explicit CountingAllocator(int* counter) : live(counter) {}
    void* allocate(size_t bytes) override {
        ++*live;
        return inner.allocate(bytes);
    }
    void deallocate(void* p) override {
        --*live;
        inner.deallocate(p);
    }
    CPUAllocator inner;
};

void test_allocator() {
    CPUAllocator a;
    CHECK(a.allocate(0) == nullptr);
    for (size_t bytes : {size_t{1}, size_t{3}, size_t{64}, size_t{1000}, size_t{5} << 20}) {
        void* p = a.allocate(bytes);
        CHECK(p != nullptr && reinterpret_cast<uintptr_t>(p) % 64 == 0);
        static_cast<char*>(p)[bytes - 1] = 1;  // the whole block is usable
        a.deallocate(p);
    }
    a.deallocate(nullptr);
    CHECK(throws<std::bad_alloc>([&] { a.allocate(std::numeric_limits<size_t>::max() - 8); }));

    // Large blocks freed and asked for again in sizes that fit a kept block and sizes that do
    // not: every block is whole, apart from the others alive, and keeps its contents.
    struct Block {
        unsigned char* p;
        size_t bytes;
        unsigned char tag;
    };
    std::vector<Block> live;
    const size_t mb = size_t{1} << 20;
    unsigned char tag = 0;
    for (size_t bytes : {5 * mb, 5 * mb, 4 * mb + 3, 2 * mb, 6 * mb, 5 * mb, mb, 64 * mb + 1, 3 * mb}) {
        auto* p = static_cast<unsigned char*>(a.allocate(bytes));
        CHECK(reinterpret_cast<uintptr_t>(p) % 64 == 0);
        for (const Block& b : live) CHECK(p + bytes <= b.p || b.p + b.bytes <= p);
        std::memset(p, ++tag, bytes);
        live.push_back({p, bytes, tag});
        if (live.size() > 2) {
            const Block& old = live.front();
            CHECK(old.p[0] == old.tag && old.p[old.bytes - 1] == old.tag);
            a.deallocate(old.p);
            live.erase(live.begin());
        }
    }
    for (const Block& b : live) a.deallocate(b.p);
}

void test_storage_lifetime() {
    int live = 0;
    std::weak_ptr<Allocator> seen;
    {
        auto alloc = std::make_shared<CountingAllocator>(&live);
        seen = alloc;
        auto storage = std::make_shared<Storage>(128, alloc);
        alloc.reset();
        CHECK(live == 1 && storage->bytes() == 128 && storage->data() != nullptr);
        CHECK(!seen.expired());  // the storage keeps its allocator alive
    }
    CHECK(live == 0 && seen.expired());
}

// Small host blocks share an allocation with their storage; every size must still come
// aligned and whole, and a custom allocator must still be asked for its block.
void test_storage_make() {
    const auto host = std::make_shared<CPUAllocator>();
    for (size_t bytes : {size_t{1}, size_t{40}, size_t{1} << 14, (size_t{1} << 14) + 1,
                         size_t{1} << 20}) {
        const auto s = Storage::make(bytes, host);
        CHECK(s->bytes() == bytes && !s->is_external());
        CHECK(reinterpret_cast<uintptr_t>(s->data()) % 64 == 0);
        static_cast<char*>(s->data())[0] = 1;
        static_cast<char*>(s->data())[bytes - 1] = 1;
    }
    CHECK(Storage::make(0, host)->data() == nullptr);
    int live = 0;
    {
        const auto s = Storage::make(40, std::make_shared<CountingAllocator>(&live));
        CHECK(live == 1);
    }
    CHECK(live == 0);
}

void test_tables() {
    const size_t sizes[] = {4, 8, 4, 8, 1};
    for (int c = 0; c < 5; ++c) CHECK(dtype_size(static_cast<DType>(c)) == sizes[c]);
    CHECK(dtype_size(static_cast<DType>(5)) == 0);
    CHECK(promote_types(DType::Int64, DType::Float32) == DType::Float32);
    CHECK(promote_types(DType::Float32, DType::Int64) == DType::Float32);
    CHECK(promote_types(DType::Bool, DType::Int32) == DType::Int32);
    CHECK(promote_types(DType::Bool, DType::Bool) == DType::Bool);
    CHECK(promote_types(DType::Float64, DType::Float32) == DType::Float64);
    CHECK(parse_device("CPU").type == DeviceType::CPU && parse_device("Cuda").type == DeviceType::CUDA);
    CHECK(throws<std::invalid_argument>([] { parse_device(" cpu"); }, "Unknown device type:  cpu"));
    CHECK(device_repr(parse_device("CUDA")) == "device(type='cuda')");
}

void test_conversion() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CHECK(from_double<int32_t>(nan) == 0 && from_double<int64_t>(nan) == 0);
    CHECK(from_double<int32_t>(inf) == INT32_MAX && from_double<int32_t>(-inf) == INT32_MIN);
    CHECK(from_double<int32_t>(2147483647.9) == INT32_MAX);
    CHECK(from_double<int32_t>(-2147483648.9) == INT32_MIN);
    CHECK(from_double<int32_t>(-2.9) == -2);
    CHECK(from_double<int64_t>(9.3e18) == INT64_MAX && from_double<int64_t>(-9.3e18) == INT64_MIN);
    CHECK(from_double<int64_t>(-9223372036854775808.0) == INT64_MIN);
    CHECK(from_double<bool_storage>(nan) == 1 && from_double<bool_storage>(-0.0) == 0);
    CHECK(to_double<bool_storage>(7) == 1.0);
}

void test_tensor_layout() {
    const Tensor z = empty({2, 0, 3}, DType::Float32);
    CHECK(z.numel() == 0 && z.data() == nullptr && z.stride() == Shape({0, 3, 1}));
    CHECK(throws<std::bad_alloc>([] { empty({size_t{1} << 40, size_t{1} << 40}, DType::Int32); }));
    CHECK(throws<std::bad_alloc>([] { empty({size_t{1} << 62}, DType::Float64); }));
    size_t n = 0;
    CHECK(!checked_numel({size_t{1} << 40, size_t{1} << 40}, n));
    CHECK(checked_numel({size_t{1} << 40, size_t{1} << 40, 0}, n) && n == 0);

    // A (3, 2) view with strides (1, 3) over six elements walks 0, 3, 1, 4, 2, 5.
    Tensor src = empty({6}, DType::Int64);
    for (int i = 0; i < 6; ++i) static_cast<int64_t*>(src.data())[i] = i;
    const Tensor view(std::make_shared<TensorImpl>(src.storage(), Shape{3, 2}, Shape{1, 3}, 0,
                                                   DType::Int64, Device{}));
    CHECK(!view.is_contiguous());
    std::vector<size_t> order;
    for_each_position(view.shape(), view.stride(), [&](size_t p) { order.push_back(p); });
    CHECK(order == std::vector<size_t>({0, 3, 1, 4, 2, 5}));
    const Tensor packed = view.contiguous();
    const Tensor copy = view.clone();
    for (size_t i = 0; i < 6; ++i) {
        CHECK(static_cast<int64_t*>(packed.data())[i] == static_cast<int64_t>(order[i]));
        CHECK(static_cast<int64_t*>(copy.data())[i] == static_cast<int64_t>(order[i]));
    }
    CHECK(src.contiguous().data() == src.data());
    CHECK(throws<std::runtime_error>([&] { src.item_double(); },
                                     "item() can only be called for 1-element tensors"));
    CHECK(throws<std::runtime_error>([&] { src.to(Device{DeviceType::CUDA}); },
                                     "CUDA is not enabled in this build."));
}

// Ranks past the in-place sort, and spans that would wrap, which Python cannot build.
void test_self_overlap_beyond_python() {
    Shape shape(10, 2), stride(10);
    for (size_t d = 0; d < 10; ++d) stride[d] = size_t{1} << (9 - d);
    CHECK(!self_overlapping_dimension(shape, stride));
    stride[2] = stride[7];  // two dimensions with one stride
    CHECK(self_overlapping_dimension(shape, stride) == std::optional<size_t>(7));
    const size_t half = size_t{1} << 63;
    CHECK(self_overlapping_dimension({3, 2, 2}, {half, 1, half + 5}) ==
          std::optional<size_t>(2));
    CHECK(!self_overlapping_dimension({2, 3}, {half, 1}));
}

// Takes the first `room` characters, then fails every write.
struct ShortBuffer final : std::streambuf {
    std::string text;
    size_t room;
    explicit ShortBuffer(size_t n) : room(n) {}
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()) || text.size() >= room) {
            return traits_type::eof();
        }
        text.push_back(traits_type::to_char_type(c));
        return c;
    }
};

void test_render_into_failing_streams() {
    Tensor t = empty({3, 2, 2}, DType::Float64);
    for (int i = 0; i < 12; ++i) static_cast<double*>(t.data())[i] = i * 0.5;
    const std::string whole = to_text(t);
    std::ostringstream reference;
    reference << t;
    CHECK(reference.str() == whole);
    for (size_t room : {size_t{0}, size_t{9}, size_t{30}, whole.size() - 1, whole.size()}) {
        ShortBuffer buffer(room);
        std::ostream os(&buffer);
        os << t;
        CHECK(buffer.text == whole.substr(0, room));
        CHECK(os.bad() == (room < whole.size()));
        // the float format switch stays on the stream, written or not
        CHECK((os.flags() & std::ios::floatfield) == std::ios::fixed && os.precision() == 4);
    }
    CHECK(throws<std::bad_alloc>(
        [] { to_text(empty({size_t{1} << 32, size_t{1} << 32, 0}, DType::Int32)); }));
    CHECK(to_text(empty({2, 0, 3}, DType::Int32)) == "tensor([[],\n\n        []])");
}

}  // namespace

// A band of a strided window gathered through the vector transposes and through the plain
// loop: both must equal the element-by-element copy, at every edge of the vector blocks.
template <class T> void check_gather_band(const Shape& shape, const Shape& stride, size_t rows) {
    const size_t extent = strided_extent(shape, stride);
    std::vector<T> src(extent);
    for (size_t i = 0; i < extent; ++i) src[i] = static_cast<T>(i * 7 % 251 + 1);
    const FoldLayout l{shape, stride};
    size_t slab = 1;
    for (size_t d = 1; d < shape.size(); ++d) slab *= shape[d];
    const size_t pitch = slab + 3;
    std::vector<T> want(rows * pitch, T(0));
    const Shape inner(shape.begin() + 1, shape.end());
    const Shape inner_stride(stride.begin() + 1, stride.end());
    for (size_t r = 0; r < rows; ++r) {
        size_t j = 0;
        for_each_position(inner, inner_stride, [&](size_t pos) {
            want[r * pitch + j++] = src[r * stride[0] + pos];
        });
    }
    for (const bool vector : {false, true}) {
        std::vector<T> got(rows * pitch, T(0));
        gather_band(l, 0, src.data(), rows, got.data(), pitch, vector);
        CHECK(got == want);
    }
}

void test_gather_band() {
    for (const size_t cols : {1, 7, 8, 16, 17, 33, 70}) {
        for (const size_t rows : {1, 2, 3, 4, 5, 8, 15, 16, 17, 33}) {
            const Shape shape{rows + 2, cols};
            const Shape transposed{1, rows + 5};
            check_gather_band<float>(shape, transposed, rows);
            check_gather_band<double>(shape, transposed, rows);
            check_gather_band<int32_t>(shape, transposed, rows);
            check_gather_band<int64_t>(shape, transposed, rows);
            check_gather_band<uint8_t>(shape, transposed, rows);
            check_gather_band<float>(shape, Shape{2, 2 * rows + 9}, rows);  // rows not packed
        }
    }
    // Dimensions between the band's and the last one.
    check_gather_band<float>(Shape{20, 3, 18}, Shape{1, 20 * 18, 20}, 17);
    check_gather_band<double>(Shape{9, 4, 10}, Shape{1, 9 * 10, 9}, 9);
}

// Bands gathered on several cores reach the fold one at a time and in row-major order. The
// first piece is held back, so a band gathered meanwhile on another core would jump ahead.
void test_bands_in_turn() {
    const size_t rows = 40, cols = 100, band = 4;
    std::vector<float> src(rows * cols);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
    const FoldLayout l{Shape{rows, cols}, Shape{1, rows}};  // a transposed window
    std::vector<float> firsts;
    std::atomic<int> inside{0};
    bool overlapped = false;
    auto fn = [&](const float* piece, size_t n) {
        overlapped = overlapped || inside.fetch_add(1) != 0;
        if (firsts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        firsts.push_back(piece[0]);
        CHECK(n == cols && piece[n - 1] == src[(cols - 1) * rows + firsts.size() - 1]);
        inside.fetch_sub(1);
        return true;
    };
    CHECK(fold_bands_in_turn<float>(l, 0, src.data(), band, slab_pitch<float>(cols), cols, fn));
    CHECK(!overlapped);
    std::vector<float> want(rows);
    for (size_t r = 0; r < rows; ++r) want[r] = src[r];
    CHECK(firsts == want);
}

// Spins on every CPU the process may use until stopped: other programs' busy threads, which
// take cores away from the pool's workers at any moment.
class BusyThreads {
public:
    BusyThreads() {
        for (size_t i = 0; i < usable_cpus(); ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) cpu_relax();
            });
        }
    }
    ~BusyThreads() {
        stop_.store(true);
        for (std::thread& t : threads_) t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The chunks of a loop: each run exactly once, never two of one loop at once on a thread,
// their edges a function of the loop alone whatever the thread count, tiling [0, n) with
// inner edges on multiples of align.
void test_chunks_fixed_by_the_loop() {
    struct Case {
        size_t n, grain, align;
    };
    const Case cases[] = {{0, 1, 1}, {5, 1, 1}, {(1 << 15) - 1, 1 << 14, 64},
                          {(1 << 15) + 1, 1 << 14, 64}, {1000003, 1 << 14, 64},
                          {(1 << 24) + 7, 1 << 13, 64}, {77, 2, 1}, {4096, 1, 1000}};
    const size_t saved = get_num_threads();
    for (const Case& c : cases) {
        std::vector<std::vector<size_t>> seen;
        for (const size_t threads : {size_t{1}, size_t{2}, size_t{3}, usable_cpus()}) {
            set_num_threads(threads);
            const size_t parts = parallel_chunks(c.n, c.grain, c.align);
            std::vector<size_t> begins(parts, SIZE_MAX);
            std::vector<size_t> ends(parts, SIZE_MAX);
            std::vector<std::atomic<int>> runs(parts);
            std::atomic<bool> bad_part{false};
            parallel_for(c.n, c.grain, [&](size_t begin, size_t end, size_t part) {
                if (part >= parts) {
                    bad_part = true;
                    return;
                }
                runs[part].fetch_add(1);
                begins[part] = begin;
                ends[part] = end;
            }, c.align);
            CHECK(!bad_part);
            bool once = true;
            for (size_t p = 0; p < parts; ++p) once = once && runs[p].load() == 1;
            CHECK(once);
            bool tiles = c.n == 0 || (begins.front() == 0 && ends.back() == c.n);
            for (size_t p = 0; p + 1 < parts; ++p) {
                tiles = tiles && ends[p] == begins[p + 1] && begins[p] < ends[p] && ends[p] % c.align == 0;
            }
            CHECK(tiles);
            std::vector<size_t> edges = begins;
            edges.insert(edges.end(), ends.begin(), ends.end());
            seen.push_back(edges);
        }
        bool same = true;
        for (const auto& edges : seen) same = same && edges == seen.front();
        CHECK(same);
    }
    set_num_threads(saved);
}

// A thread stalled inside one chunk holds up only that chunk: whoever is free takes the
// others. The first chunk to start waits until every other chunk has finished, which a split
// into one fixed share per thread never lets happen.
void test_stalled_chunk_holds_only_itself() {
    if (usable_cpus() < 2) return;
    const size_t saved = get_num_threads();
    for (const size_t threads : {size_t{2}, usable_cpus()}) {
        set_num_threads(threads);
        const size_t n = size_t{1} << 20;
        const size_t grain = size_t{1} << 14;
        const size_t parts = parallel_chunks(n, grain, 64);
        std::atomic<size_t> finished{0};
        std::atomic<bool> first{true};
        std::atomic<bool> waited_out{false};
        parallel_for(n, grain, [&](size_t, size_t) {
            if (first.exchange(false)) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (finished.load() != parts - 1) {
                    if (std::chrono::steady_clock::now() > give_up) {
                        waited_out = true;
                        break;
                    }
                    std::this_thread::yield();
                }
            }
            finished.fetch_add(1);
        });
        CHECK(!waited_out);
        CHECK(finished.load() == parts);
    }
    set_num_threads(saved);
}

// Several threads splitting loops at once, each in a slot of its own, while callers sleep on
// slow chunks, workers idle long enough to sleep and be woken between loops, and (the second
// time) other threads keep every core busy. Every element must be written exactly once, and
// nothing may hang.
void test_pool_with_concurrent_callers(bool busy_cores) {
    const std::unique_ptr<BusyThreads> busy(busy_cores ? new BusyThreads : nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (unsigned t = 0; t < 4; ++t) {
        callers.emplace_back([t, busy_cores, &wrong] {
            uint32_t state = 2463534242u + t;
            const auto next = [&state] {  // xorshift32
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                return state;
            };
            for (int round = 0; round < (busy_cores ? 40 : 150); ++round) {
                const size_t n = next() % 200000;
                const bool slow = next() % 8 == 0;
                std::vector<int> hits(n, 0);
                parallel_for(n, size_t{1} << 14, [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) ++hits[i];
                    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(40));
                });
                for (const int h : hits) {
                    if (h != 1) {
                        ++wrong;
                        break;
                    }
                }
                if (next() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(next() % 200));
            }
        });
    }
    for (std::thread& c : callers) c.join();
    CHECK(wrong == 0);
}

int main() {
    test_allocator();
    test_storage_lifetime();
    test_storage_make();
    test_tables();
    test_conversion();
    test_tensor_layout();
    test_self_overlap_beyond_python();
    test_render_into_failing_streams();
    test_gather_band();
    test_bands_in_turn();
    test_chunks_fixed_by_the_loop();
    test_stalled_chunk_holds_only_itself();
    test_pool_with_concurrent_callers(false);
    test_pool_with_concurrent_callers(true);
    std::printf("core_test: %d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
