/*
 * Checks that a growing byte buffer keeps its bytes while its memory passes from the heap to a
 * mapping and while a mapping grows or moves. Each test reserves room, fills it with a pattern
 * that depends on the position, and looks for the first byte that breaks it, so lost or shifted
 * bytes show up with their index. The last test covers erasing, moving and emptying.
 */
#include "platform/byte_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <utility>

namespace eml::platform {
namespace {

// The period of 251 does not divide a page, so bytes moved by whole pages do not match by chance:
// byte 0 is 1, byte 4096 is 81.
char PatternAt(std::size_t i) {
    return static_cast<char>(1 + i % 251);  // never NUL
}

// Writes the pattern into [from, to) and makes it the buffer's.
void Fill(ByteBuffer& buffer, std::size_t from, std::size_t to) {
    // Writes straight into reserved memory, so the caller must have reserved at least `to` bytes.
    for (std::size_t i = from; i < to; ++i) buffer.data()[i] = PatternAt(i);
    buffer.SetSize(to);
}

// The index of the first byte that breaks the pattern, or size() when none.
std::size_t FirstMismatch(const ByteBuffer& buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer.data()[i] != PatternAt(i)) return i;
    }
    return buffer.size();
}

TEST(ByteBuffer, GrowthKeepsTheBytesFromHeapToMapping) {
    ByteBuffer buffer;
    EXPECT_STREQ(buffer.data(), "");
    std::size_t size = 0;
    // Across the step from the heap to a mapping, and mappings growing.
    for (std::size_t next :
         {std::size_t{1}, std::size_t{4000}, std::size_t{700000}, ByteBuffer::kMappedFrom - 1,
          ByteBuffer::kMappedFrom + 1, std::size_t{5} << 20, std::size_t{33} << 20}) {
        SCOPED_TRACE(next);
        ASSERT_TRUE(buffer.Reserve(next));
        ASSERT_GE(buffer.capacity(), next);
        // The capacity leaves out the byte for the closing NUL. A request of kMappedFrom - 1
        // therefore already needs kMappedFrom bytes and is mapped.
        EXPECT_EQ(buffer.IsMapped(), buffer.capacity() + 1 >= ByteBuffer::kMappedFrom);
        // Only the new tail is written; the bytes before it must have come through Reserve
        // unharmed.
        Fill(buffer, size, next);
        size = next;
        EXPECT_EQ(FirstMismatch(buffer), size);
        EXPECT_EQ(buffer.data()[size], '\0');
    }
    buffer.SetSize(10);
    EXPECT_EQ(buffer.view(), std::string_view(buffer.data(), 10));
    EXPECT_EQ(buffer.data()[10], '\0');
}

TEST(ByteBuffer, MappingThatCannotGrowInPlaceMoves) {
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Reserve(ByteBuffer::kMappedFrom * 3));
    ASSERT_TRUE(buffer.IsMapped());
    Fill(buffer, 0, buffer.capacity());
    // A page right after the mapping keeps mremap from growing it in place.
    char* end = buffer.data() + buffer.capacity() + 1;
    // MAP_FIXED_NOREPLACE takes exactly this address or fails, rather than replacing a mapping
    // already there. A kernel that does not know the flag may place the page elsewhere, so the
    // move is only demanded below when the page landed at end.
    void* blocker =
        ::mmap(end, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    const char* before = buffer.data();
    ASSERT_TRUE(buffer.Reserve(buffer.capacity() * 4));
    if (blocker == end) {
        EXPECT_NE(buffer.data(), before);
    }
    EXPECT_EQ(FirstMismatch(buffer), buffer.size());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (2 * 1024 * 1024), 0u);
    // Writing up to the new capacity shows that all of the grown mapping can be used.
    Fill(buffer, buffer.size(), buffer.capacity());
    EXPECT_EQ(FirstMismatch(buffer), buffer.capacity());
    if (blocker != MAP_FAILED) ::munmap(blocker, 4096);
}

TEST(ByteBuffer, EraseMoveClearAndWipe) {
    for (std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        ByteBuffer buffer;
        ASSERT_TRUE(buffer.Reserve(size));
        Fill(buffer, 0, size);
        // With size 100, old byte 7 comes first, old byte 99 lands at index 92, and the NUL
        // follows at 93.
        buffer.EraseFront(7);
        ASSERT_EQ(buffer.size(), size - 7);
        EXPECT_EQ(buffer.data()[0], PatternAt(7));
        EXPECT_EQ(buffer.data()[size - 8], PatternAt(size - 1));
        EXPECT_EQ(buffer.data()[size - 7], '\0');

        ByteBuffer moved(std::move(buffer));
        EXPECT_EQ(buffer.capacity(), 0u);
        EXPECT_STREQ(buffer.data(), "");
        EXPECT_EQ(moved.size(), size - 7);
        ByteBuffer assigned;
        // The target already owns memory, so the move assignment has to replace a buffer and not
        // just fill an empty one.
        ASSERT_TRUE(assigned.Reserve(10));
        assigned = std::move(moved);
        EXPECT_EQ(assigned.size(), size - 7);
        EXPECT_EQ(assigned.data()[0], PatternAt(7));
        assigned.Wipe();
        EXPECT_EQ(assigned.size(), 0u);
        EXPECT_EQ(assigned.capacity(), 0u);
        EXPECT_TRUE(assigned.Reserve(size));  // usable again
        assigned.Clear();
        EXPECT_TRUE(assigned.empty());
    }
}

}  // namespace
}  // namespace eml::platform
