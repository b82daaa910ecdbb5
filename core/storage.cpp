#include "core/storage.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <typeinfo>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vorta {

namespace {
constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kHugeThreshold = size_t{1} << 22;

// Every block carries, in the two words just below the aligned address handed out, the address
// the system returned and the usable size: plain malloc is much cheaper than aligned
// allocation, and its heap reuses freed large blocks instead of mapping fresh pages for every
// new tensor.
constexpr size_t kHeader = 2 * sizeof(void*);

void*& raw_of(void* block) { return static_cast<void**>(block)[-1]; }
size_t& size_of(void* block) { return static_cast<size_t*>(block)[-2]; }

// One freed large block is kept for the next large tensor. Once two large blocks come back to
// the top of glibc's heap it hands that memory to the system, and the next large tensor starts
// on fresh pages: a thousand page faults for 4 MB, more time than most work on it. A block is
// reused when it is at most a quarter larger than asked, so little memory is held idle. Under
// the address sanitizer a kept block is poisoned, and only the bytes asked for are opened
// again, so reads of a freed tensor and past the end of a reused block are still caught.
constexpr size_t kKeepMin = size_t{1} << 20;
constexpr size_t kKeepMax = size_t{1} << 26;
std::atomic<void*> g_kept{nullptr};

bool keepable(size_t bytes) { return bytes >= kKeepMin && bytes <= kKeepMax; }

#if defined(__SANITIZE_ADDRESS__)
void close_bytes(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void open_bytes(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void close_bytes(void*, size_t) {}
void open_bytes(void*, size_t) {}
#endif

void release(void* block) {
    open_bytes(block, size_of(block));
    std::free(raw_of(block));
}
}  // namespace

void* CPUAllocator::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (keepable(bytes)) {
        if (void* kept = g_kept.exchange(nullptr, std::memory_order_acquire)) {
            const size_t size = size_of(kept);
            if (size >= bytes && size - bytes <= size / 4) {
                open_bytes(kept, bytes);
                return kept;
            }
            release(kept);
        }
    }
    if (bytes > SIZE_MAX - kAlign - kHeader) throw std::bad_alloc();
    void* const raw = std::malloc(bytes + kAlign + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    const uintptr_t user = (reinterpret_cast<uintptr_t>(raw) + kHeader + kAlign - 1) & ~(kAlign - 1);
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugeThreshold) {
        // Huge pages over the whole pages inside large blocks cut first-touch page faults.
        const uintptr_t first = (user + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t last = (user + bytes) & ~(kHugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    void* const out = reinterpret_cast<void*>(user);
    raw_of(out) = raw;
    size_of(out) = bytes;
    return out;
}

void CPUAllocator::deallocate(void* ptr) {
    if (ptr == nullptr) return;
    if (keepable(size_of(ptr))) {
        close_bytes(ptr, size_of(ptr));
        ptr = g_kept.exchange(ptr, std::memory_order_acq_rel);
        if (ptr == nullptr) return;
    }
    release(ptr);
}

Storage::Storage(size_t bytes, std::shared_ptr<Allocator> allocator)
    : bytes_(bytes), allocator_(std::move(allocator)) {
    data_ = allocator_->allocate(bytes);
}

Storage::Storage(void* data, size_t bytes, std::shared_ptr<void> owner)
    : data_(data), bytes_(bytes), owner_(std::move(owner)) {}

Storage::Storage(Inline, void* data, size_t bytes, std::shared_ptr<Allocator> allocator)
    : inline_(true), data_(data), bytes_(bytes), allocator_(std::move(allocator)) {}

Storage::~Storage() {
    if (data_ != nullptr && allocator_ != nullptr && !inline_) allocator_->deallocate(data_);
}

namespace {

// Blocks up to this size ride behind their storage in one allocation.
constexpr size_t kInlineLimit = size_t{1} << 14;

// Allocates whatever allocate_shared asks for (the storage with its reference counts) with
// tail bytes behind it, and reports the 64-byte aligned start of the tail.
template <class T> struct TailAllocator {
    using value_type = T;
    size_t tail;
    void** tail_start;

    TailAllocator(size_t tail_bytes, void** start) : tail(tail_bytes), tail_start(start) {}
    template <class U>
    TailAllocator(const TailAllocator<U>& other) : tail(other.tail), tail_start(other.tail_start) {}

    T* allocate(size_t n) {
        const size_t head = n * sizeof(T);
        void* const raw = std::malloc(head + kAlign + tail);
        if (raw == nullptr) throw std::bad_alloc();
        *tail_start = reinterpret_cast<void*>(
            (reinterpret_cast<uintptr_t>(raw) + head + kAlign - 1) & ~(kAlign - 1));
        return static_cast<T*>(raw);
    }
    void deallocate(T* p, size_t) { std::free(p); }

    template <class U> bool operator==(const TailAllocator<U>& o) const {
        return tail == o.tail && tail_start == o.tail_start;
    }
    template <class U> bool operator!=(const TailAllocator<U>& o) const { return !(*this == o); }
};

}  // namespace

std::shared_ptr<Storage> Storage::make(size_t bytes, std::shared_ptr<Allocator> allocator) {
    if (bytes == 0 || bytes > kInlineLimit ||
        !allocator || typeid(*allocator) != typeid(CPUAllocator)) {  // final: a type compare
        return std::make_shared<Storage>(bytes, std::move(allocator));
    }
    // block is passed by reference: the constructor reads it after the allocation set it.
    void* block = nullptr;
    return std::allocate_shared<Storage>(TailAllocator<Storage>(bytes, &block), Inline{}, block,
                                         bytes, std::move(allocator));
}

}  // namespace vorta
