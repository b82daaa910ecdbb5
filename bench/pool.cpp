// The worker pool's hand-off and wake-up cost: float32 a + b through parallel_for against a
// plain threaded loop over the same equal split (threads that spin on a counter forever), at
// several sizes, with the calls either back to back or a pause apart (workers fall asleep).
// Prints, per case, the median wall time per call and the CPU time and context switches per
// call (getrusage), for both. Thread count: the CPUs the process may use (run it under taskset).
//
//   g++ -O2 -std=c++17 -pthread -I. bench/pool.cpp core/pool.cpp core/cpus.cpp \
//       core/host_lock.cpp -o build/pool_bench && build/pool_bench
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/cpus.h"
#include "core/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

void add(const float* a, const float* b, float* out, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out[i] = a[i] + b[i];
}

// The reference: threads - 1 spinning helpers, each with its fixed share of every loop.
class PlainLoop {
public:
    explicit PlainLoop(size_t threads) : threads_(threads) {
        for (size_t t = 1; t < threads; ++t) helpers_.emplace_back([this, t] { spin(t); });
    }
    ~PlainLoop() {
        stop_.store(true);
        for (std::thread& h : helpers_) h.join();
    }
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;

    void run(const float* a, const float* b, float* out, size_t n) {
        a_ = a, b_ = b, out_ = out, n_ = n;
        finished_.store(0, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        share(0);
        while (finished_.load(std::memory_order_acquire) != threads_ - 1) vorta::cpu_relax();
    }

private:
    void share(size_t t) const { add(a_, b_, out_, n_ * t / threads_, n_ * (t + 1) / threads_); }

    void spin(size_t t) {
        size_t seen = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
            const size_t now = generation_.load(std::memory_order_acquire);
            if (now == seen) {
                vorta::cpu_relax();
                continue;
            }
            seen = now;
            share(t);
            finished_.fetch_add(1, std::memory_order_release);
        }
    }

    size_t threads_;
    const float* a_ = nullptr;
    const float* b_ = nullptr;
    float* out_ = nullptr;
    size_t n_ = 0;
    std::atomic<size_t> generation_{0};
    std::atomic<size_t> finished_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> helpers_;
};

struct Usage {
    double cpu_seconds;
    long switches;
};

Usage usage() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return {seconds(r.ru_utime) + seconds(r.ru_stime), r.ru_nvcsw + r.ru_nivcsw};
}

struct Result {
    double median_us, cpu_us, switches;
};

// Times calls of f, with `pause` between them; CPU time and switches per call over all calls.
template <class F> Result measure(const F& f, int calls, std::chrono::microseconds pause) {
    std::vector<double> times;
    const Usage before = usage();
    for (int i = 0; i < calls; ++i) {
        if (pause.count() != 0) std::this_thread::sleep_for(pause);
        const auto t0 = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const Usage after = usage();
    std::nth_element(times.begin(), times.begin() + calls / 2, times.end());
    // CPU time counts the pause too for spinning threads: it is what they cost the machine.
    return {times[calls / 2], (after.cpu_seconds - before.cpu_seconds) * 1e6 / calls,
            static_cast<double>(after.switches - before.switches) / calls};
}

}  // namespace

int main() {
    const size_t threads = vorta::usable_cpus();
    std::printf("threads: %zu\n", threads);
    std::printf("%-9s %-6s | %-29s | %-29s\n", "n", "pause", "pool: median us, cpu us, csw",
                "plain spinning loop: same");
    for (const size_t n : {size_t{100000}, size_t{1000000}, size_t{10000000}}) {
        std::vector<float> a(n, 1.5f), b(n, 2.5f), out(n);
        const int calls = n >= 10000000 ? 60 : 400;
        for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(500)}) {
            const auto pooled = [&] {
                vorta::parallel_for(n, vorta::kCheapGrain, [&](size_t begin, size_t end) {
                    add(a.data(), b.data(), out.data(), begin, end);
                });
            };
            measure(pooled, 20, pause);  // warm: workers started, pages touched
            const Result p = measure(pooled, calls, pause);
            Result q{};
            {
                PlainLoop plain(threads);
                const auto direct = [&] { plain.run(a.data(), b.data(), out.data(), n); };
                measure(direct, 20, pause);
                q = measure(direct, calls, pause);
            }
            std::printf("%-9zu %-6lld | %8.1f %9.1f %9.2f | %8.1f %9.1f %9.2f\n", n,
                        static_cast<long long>(pause.count()), p.median_us, p.cpu_us, p.switches,
                        q.median_us, q.cpu_us, q.switches);
        }
    }
    return 0;
}
