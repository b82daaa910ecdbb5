#include "core/storage.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace vorta {

void* CPUAllocator::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* ptr = nullptr;
    if (posix_memalign(&ptr, 64, bytes) != 0) throw std::bad_alloc();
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
