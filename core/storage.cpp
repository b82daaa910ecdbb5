#include "core/storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <typeinfo>
#include <utility>

namespace vorta {

namespace {
constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kHugeThreshold = size_t{1} << 22;
}  // namespace

// Every block carries the address the system returned in the word just below the aligned
// address handed out: plain malloc is much cheaper than aligned allocation, and its heap
// reuses freed large blocks instead of mapping fresh pages for every new tensor.
void* CPUAllocator::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > SIZE_MAX - kAlign - sizeof(void*)) throw std::bad_alloc();
    void* const raw = std::malloc(bytes + kAlign + sizeof(void*));
    if (raw == nullptr) throw std::bad_alloc();
    const uintptr_t user =
        (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugeThreshold) {
        // Huge pages over the whole pages inside large blocks cut first-touch page faults.
        const uintptr_t first = (user + kHugePage - 1) & ~(kHugePage - 1);
        const uintptr_t last = (user + bytes) & ~(kHugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    void* const out = reinterpret_cast<void*>(user);
    static_cast<void**>(out)[-1] = raw;
    return out;
}

void CPUAllocator::deallocate(void* ptr) {
    if (ptr != nullptr) std::free(static_cast<void**>(ptr)[-1]);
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
