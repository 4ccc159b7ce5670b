// ByteBuffer: an owned, growable run of bytes whose room is not initialised
// when it grows, for data that a reader writes once (a received message)
// and that is then handed on without a copy. Small buffers live on the
// heap; from kMappedFrom up a buffer is an anonymous mapping aligned to
// 2 MB that the kernel may back with huge pages (far fewer first-touch
// faults), and it grows with mremap, which moves page tables, not bytes.
// The byte after the last one is always NUL, for callers that need a C
// string. Growth reports exhaustion as false and keeps the bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace eml::platform {

class ByteBuffer {
  public:
    // From this capacity up the bytes live in a mapping of their own.
    static constexpr std::size_t kMappedFrom = 1024 * 1024;

    ByteBuffer() noexcept = default;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { Release(); }

    // Room for at least capacity bytes (and the NUL after them), growing
    // geometrically; the bytes [0, size()) stay, the room after them is not
    // initialised (bytes written there before SetSize may be lost). False
    // when memory is exhausted (nothing changed).
    bool Reserve(std::size_t capacity) noexcept;
    // The bytes [0, size) are the buffer's now (size <= capacity()).
    void SetSize(std::size_t size) noexcept;
    // Asks for the pages of a mapping up to end (rounded to a huge page) to
    // be mapped in before they are written, one call for a huge page rather
    // than a fault in the middle of the write. Only advice; nothing on the
    // heap.
    void Prefault(std::size_t end) noexcept;
    // Removes the first count bytes (count <= size()).
    void EraseFront(std::size_t count) noexcept;
    // Overwrites every byte of the room (for secrets), then frees it.
    void Wipe() noexcept;
    // Frees the room.
    void Clear() noexcept { Release(); }

    // Never null: an empty buffer reads as "".
    char* data() noexcept { return data_ != nullptr ? data_ : empty_; }
    const char* data() const noexcept { return data_ != nullptr ? data_ : empty_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data(), size_}; }
    bool IsMapped() const noexcept { return mapped_ != 0; }

  private:
    void Release() noexcept;
    bool GrowHeap(std::size_t capacity) noexcept;
    bool GrowMapped(std::size_t capacity) noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;    // usable bytes; one more is allocated for the NUL
    std::size_t mapped_ = 0;      // length of the mapping, 0 on the heap
    std::size_t prefaulted_ = 0;  // of the mapping, from its start
    static char empty_[1];
};

}  // namespace eml::platform
