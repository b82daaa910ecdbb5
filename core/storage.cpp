#include "core/storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace vorta {

namespace {
constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kHugeThreshold = size_t{1} << 22;
}  // namespace

// Every block carries the address the system returned in the word just below the aligned
// address handed out, so plain malloc (much cheaper than aligned allocation for small blocks)
// can serve small requests and deallocate needs no size.
void* CPUAllocator::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    void* raw = nullptr;
    uintptr_t user = 0;
    if (bytes >= kHugeThreshold) {
        // Large blocks ask for transparent huge pages: first-touch page faults otherwise
        // dominate the cost of filling a fresh multi-megabyte block.
        if (posix_memalign(&raw, kHugePage, bytes + kAlign) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(raw, (bytes + kAlign) & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
        user = reinterpret_cast<uintptr_t>(raw) + kAlign;
    } else {
        raw = std::malloc(bytes + kAlign + sizeof(void*));
        if (raw == nullptr) throw std::bad_alloc();
        user = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
    }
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

Storage::~Storage() {
    if (data_ != nullptr) allocator_->deallocate(data_);
}

}  // namespace vorta
