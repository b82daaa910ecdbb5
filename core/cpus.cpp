#include "core/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorta {

namespace {

size_t affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    // More CPUs than a cpu_set_t describes, or no affinity interface.
    return std::max(1u, std::thread::hardware_concurrency());
}

// CPUs' worth of time a quota per period allows, rounded up; 0 means no limit.
size_t quota_cpus(double quota, double period) {
    if (!(quota > 0.0) || !(period > 0.0)) return 0;
    return static_cast<size_t>(std::max(1.0, std::ceil(quota / period)));
}

// cgroup v2: cpu.max holds "max PERIOD" or "QUOTA PERIOD".
size_t unified_limit(const std::string& dir) {
    std::ifstream file(dir + "/cpu.max");
    std::string quota;
    double period = 0.0;
    if (!(file >> quota >> period) || quota == "max") return 0;
    double q = 0.0;
    std::istringstream(quota) >> q;
    return quota_cpus(q, period);
}

// cgroup v1: the quota (-1 for none) and the period in two files, in microseconds.
size_t v1_limit(const std::string& dir) {
    double quota = 0.0;
    double period = 0.0;
    std::ifstream(dir + "/cpu.cfs_quota_us") >> quota;
    std::ifstream(dir + "/cpu.cfs_period_us") >> period;
    return quota_cpus(quota, period);
}

size_t tighter(size_t a, size_t b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// The tightest limit on the group at path and on each of its ancestors under root. A group
// mounted as the root (a container's own view) is found when the full path is not.
size_t limit_along(const std::string& root, std::string path, size_t (*read)(const std::string&)) {
    size_t limit = 0;
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        limit = tighter(limit, read(root + path));
        if (path.empty()) return limit;
        const size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

bool lists_cpu_controller(const std::string& controllers) {
    std::istringstream items(controllers);
    for (std::string item; std::getline(items, item, ',');) {
        if (item == "cpu") return true;
    }
    return false;
}

// Lines of /proc/self/cgroup read "ID:CONTROLLERS:PATH"; the unified hierarchy has no
// controllers listed.
size_t cgroup_cpus() {
    std::ifstream file("/proc/self/cgroup");
    size_t limit = 0;
    for (std::string line; std::getline(file, line);) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (controllers.empty()) {
            limit = tighter(limit, limit_along("/sys/fs/cgroup", path, unified_limit));
            limit = tighter(limit, limit_along("/sys/fs/cgroup/unified", path, unified_limit));
        } else if (lists_cpu_controller(controllers)) {
            limit = tighter(limit, limit_along("/sys/fs/cgroup/" + controllers, path, v1_limit));
            limit = tighter(limit, limit_along("/sys/fs/cgroup/cpu", path, v1_limit));
        }
    }
    return limit;
}

size_t count_usable_cpus() {
    try {
        return std::max<size_t>(1, tighter(affinity_cpus(), cgroup_cpus()));
    } catch (...) {
        return affinity_cpus();  // an unreadable cgroup tree limits nothing
    }
}

}  // namespace

size_t usable_cpus() {
    static const size_t cpus = count_usable_cpus();
    return cpus;
}

namespace {

// A positive decimal count, with blanks around it allowed; 0 for anything else. A count too
// large to hold is as many as there are CPUs.
size_t positive_count(const char* text) {
    if (text == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t value = 0;
    bool digits = false;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        digits = true;
        const size_t digit = static_cast<size_t>(*text - '0');
        value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return digits && *text == '\0' ? value : 0;
}

size_t threads_from_environment() {
    size_t asked = positive_count(std::getenv("VORTA_NUM_THREADS"));
    if (asked == 0) asked = positive_count(std::getenv("OMP_NUM_THREADS"));
    return asked == 0 ? usable_cpus() : std::min(asked, usable_cpus());
}

// 0 until first read. A plain process-wide value: fork() copies it into the child.
std::atomic<size_t> thread_count{0};

}  // namespace

size_t get_num_threads() {
    size_t n = thread_count.load(std::memory_order_relaxed);
    if (n != 0) return n;
    size_t expected = 0;
    thread_count.compare_exchange_strong(expected, threads_from_environment(),
                                         std::memory_order_relaxed);
    return thread_count.load(std::memory_order_relaxed);
}

void set_num_threads(size_t n) {
    if (n == 0) throw std::invalid_argument("set_num_threads expects a positive number of threads");
    thread_count.store(std::min(n, usable_cpus()), std::memory_order_relaxed);
}

bool cpu_supports(SimdLevel level) {
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    switch (level) {
        case SimdLevel::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
        case SimdLevel::kAvx2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case SimdLevel::kBaseline:
            return true;
    }
#endif
    return level == SimdLevel::kBaseline;
}

size_t long_stream_bytes() {
    static const size_t bytes = [] {
        constexpr size_t kIntel = size_t{1} << 19;
#if defined(__GNUC__) && defined(__x86_64__)
        __builtin_cpu_init();
        if (__builtin_cpu_is("intel")) return kIntel;
#endif
        const CacheSizes& caches = cache_sizes();
        return std::max(kIntel, (caches.l3 != 0 ? caches.l3 : caches.l2) / 4);
    }();
    return bytes;
}

const char* simd_level_name(SimdLevel level) {
    switch (level) {
        case SimdLevel::kAvx512: return "avx512";
        case SimdLevel::kAvx2: return "avx2";
        case SimdLevel::kBaseline: break;
    }
    return "baseline";
}

namespace {

SimdLevel choose_simd_level() {
    SimdLevel widest = SimdLevel::kBaseline;
    for (const SimdLevel level : {SimdLevel::kAvx2, SimdLevel::kAvx512}) {
        if (cpu_supports(level)) widest = level;
    }
    const char* asked = std::getenv("VORTA_SIMD");
    if (asked == nullptr) return widest;
    for (const SimdLevel level : {SimdLevel::kBaseline, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
        // Only a narrower path than the processor's widest can be asked for.
        if (std::strcmp(asked, simd_level_name(level)) == 0 &&
            static_cast<int>(level) <= static_cast<int>(widest))
            return level;
    }
    return widest;
}

}  // namespace

SimdLevel simd_level() {
    static const SimdLevel level = choose_simd_level();
    return level;
}

const SimdLevel cpus_detail::chosen_level = simd_level();

namespace {

// "32K", "1024K", "36M" or a plain number of bytes, as the kernel writes cache sizes; 0 when
// unreadable.
size_t parse_cache_size(const std::string& text) {
    std::istringstream in(text);
    size_t value = 0;
    char unit = 0;
    if (!(in >> value)) return 0;
    in >> unit;
    if (unit == 'K') return value << 10;
    if (unit == 'M') return value << 20;
    if (unit == 'G') return value << 30;
    return value;
}

// The data or unified caches of cpu0 by level, from /sys/devices/system/cpu/cpu0/cache.
CacheSizes sysfs_caches() {
    CacheSizes found{0, 0, 0};
    for (int index = 0; index < 16; ++index) {
        const std::string dir =
            "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream level_file(dir + "level");
        int level = 0;
        if (!(level_file >> level)) break;
        std::string type, size;
        std::ifstream(dir + "type") >> type;
        std::ifstream(dir + "size") >> size;
        if (type != "Data" && type != "Unified") continue;
        const size_t bytes = parse_cache_size(size);
        if (level == 1) found.l1d = bytes;
        if (level == 2) found.l2 = bytes;
        if (level == 3) found.l3 = bytes;
    }
    return found;
}

size_t sysconf_size(int name) {
    const long v = sysconf(name);
    return v > 0 ? static_cast<size_t>(v) : 0;
}

CacheSizes read_cache_sizes() {
    CacheSizes c{0, 0, 0};
    try {
        c = sysfs_caches();
    } catch (...) {
        c = {0, 0, 0};  // an unreadable description says nothing
    }
#ifdef _SC_LEVEL1_DCACHE_SIZE
    if (c.l1d == 0) c.l1d = sysconf_size(_SC_LEVEL1_DCACHE_SIZE);
    if (c.l2 == 0) c.l2 = sysconf_size(_SC_LEVEL2_CACHE_SIZE);
    if (c.l3 == 0) c.l3 = sysconf_size(_SC_LEVEL3_CACHE_SIZE);
#endif
    if (c.l1d == 0) c.l1d = size_t{32} << 10;
    if (c.l2 == 0) c.l2 = size_t{256} << 10;
    return c;
}

}  // namespace

const CacheSizes& cache_sizes() {
    static const CacheSizes sizes = read_cache_sizes();
    return sizes;
}

}  // namespace vorta
