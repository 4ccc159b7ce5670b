#include "platform/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace eml::platform {

namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t RoundToHugePages(std::size_t length) {
    return (length + kHugePage - 1) & ~(kHugePage - 1);
}

// A fresh mapping of length bytes (a multiple of kHugePage) that starts on a
// huge-page boundary, so that all of it can be backed by huge pages; null
// when the system refuses. Its pages are zero until written.
char* MapAligned(std::size_t length) {
    const std::size_t reach = length + kHugePage;
    void* raw = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t tail = aligned + length;
    if (begin + reach > tail) ::munmap(reinterpret_cast<void*>(tail), begin + reach - tail);
    char* data = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(data, length, MADV_HUGEPAGE);  // advice only: works the same without
#endif
    return data;
}

}  // namespace

char ByteBuffer::empty_[1] = {'\0'};

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      prefaulted_(std::exchange(other.prefaulted_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        prefaulted_ = std::exchange(other.prefaulted_, 0);
    }
    return *this;
}

void ByteBuffer::Release() noexcept {
    if (mapped_ != 0) {
        ::munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = mapped_ = prefaulted_ = 0;
}

bool ByteBuffer::Reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / 4;
    if (capacity > kLimit) return false;
    // Doubling keeps a long run of small growths linear; a mapping grows
    // without copying, a heap block at most by copying what it holds.
    const std::size_t doubled = std::max(capacity, 2 * capacity_);
    if (doubled + 1 >= kMappedFrom) {
        return GrowMapped(doubled) || (doubled > capacity && GrowMapped(capacity));
    }
    return GrowHeap(doubled) || (doubled > capacity && GrowHeap(capacity));
}

bool ByteBuffer::GrowHeap(std::size_t capacity) noexcept {
    const bool fresh = data_ == nullptr;
    void* grown = std::realloc(data_, capacity + 1);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    if (fresh) data_[0] = '\0';
    capacity_ = capacity;
    return true;
}

bool ByteBuffer::GrowMapped(std::size_t capacity) noexcept {
    const std::size_t length = RoundToHugePages(capacity + 1);
    if (mapped_ == 0) {
        char* fresh = MapAligned(length);
        if (fresh == nullptr) return false;
        if (data_ != nullptr) std::memcpy(fresh, data_, size_ + 1);
        std::free(data_);
        data_ = fresh;
    } else {
        // In place when the addresses after the mapping are free; else the
        // pages move to an aligned range reserved for them.
        void* grown = ::mremap(data_, mapped_, length, 0);
        if (grown == MAP_FAILED) {
            char* target = MapAligned(length);
            if (target == nullptr) return false;
            grown = ::mremap(data_, mapped_, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
            if (grown == MAP_FAILED) {
                ::munmap(target, length);
                return false;
            }
        }
        data_ = static_cast<char*>(grown);
    }
    mapped_ = length;
    capacity_ = length - 1;
    return true;
}

void ByteBuffer::Prefault(std::size_t end) noexcept {
    if (mapped_ == 0 || end <= prefaulted_) return;
    // MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it harmlessly.
    constexpr int kPopulateWrite = 23;
    const std::size_t to = std::min(mapped_, RoundToHugePages(end));
    ::madvise(data_ + prefaulted_, to - prefaulted_, kPopulateWrite);
    prefaulted_ = to;
}

void ByteBuffer::SetSize(std::size_t size) noexcept {
    if (data_ == nullptr) return;  // only 0 fits an empty buffer
    size_ = size;
    data_[size_] = '\0';
}

void ByteBuffer::EraseFront(std::size_t count) noexcept {
    if (count == 0) return;
    std::memmove(data_, data_ + count, size_ - count);
    SetSize(size_ - count);
}

void ByteBuffer::Wipe() noexcept {
    if (data_ != nullptr) explicit_bzero(data_, capacity_ + 1);
    Release();
}

}  // namespace eml::platform
