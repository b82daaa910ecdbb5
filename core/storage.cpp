#include "core/storage.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace vorta {

namespace {
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kHugeThreshold = size_t{1} << 22;
}  // namespace

void* CPUAllocator::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    // Large blocks start on a huge-page boundary and ask for huge pages: first-touch page
    // faults dominate the cost of filling a fresh multi-megabyte block otherwise.
    const bool huge = bytes >= kHugeThreshold;
    void* ptr = nullptr;
    if (posix_memalign(&ptr, huge ? kHugePage : 64, bytes) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (huge) madvise(ptr, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    return ptr;
}

void CPUAllocator::deallocate(void* ptr) {
    if (ptr != nullptr) std::free(ptr);
}

Storage::Storage(size_t bytes, std::shared_ptr<Allocator> allocator)
    : bytes_(bytes), allocator_(std::move(allocator)) {
    data_ = allocator_->allocate(bytes);
}

Storage::~Storage() {
    if (data_ != nullptr) allocator_->deallocate(data_);
}

}  // namespace vorta
