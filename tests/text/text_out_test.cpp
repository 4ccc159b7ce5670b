/*
 * Tests how text and bytes are handed to a caller's buffer: ask for the size, then call again with
 * enough room. CopyOutText counts a closing NUL in the size needed but not in the length copied,
 * so "hello" gives 6, then 5. CopyOutBytes adds no NUL and gives 3 both times.
 */
#include "text/text_out.h"

#include <gtest/gtest.h>

#include <cstring>

namespace eml {
namespace {

TEST(CopyOutText, TwoCallRule) {
    struct Row {
        const char* text;
        bool withBuffer;
        int size;
        int want;
        const char* wantBuffer;  // null: buffer untouched
    } rows[] = {
        {"hello", false, 0, 6, nullptr},   // no buffer: size needed
        {"hello", true, 5, 6, nullptr},    // too small: size needed, nothing written
        {"hello", true, 6, 5, "hello"},    // exact size
        {"hello", true, 100, 5, "hello"},  // large
        {"", false, 0, 1, nullptr},        // absent or empty value
        {"", true, 1, 0, ""},
        {"", true, 0, 1, nullptr},
    };
    for (const Row& row : rows) {
        char buffer[100];
        // Fills the buffer with a mark, so that even one byte written on refusal shows.
        std::memset(buffer, '#', sizeof buffer);
        int got = CopyOutText(row.text, row.withBuffer ? buffer : nullptr, row.size);
        EXPECT_EQ(got, row.want) << row.text << " size " << row.size;
        if (row.wantBuffer) {
            EXPECT_STREQ(buffer, row.wantBuffer);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
}

TEST(CopyOutBytes, CopiesOnlyIntoLargeEnoughBuffer) {
    char buffer[8] = {};
    EXPECT_EQ(CopyOutBytes(std::string_view("a\0b", 3), nullptr, 0), 3);
    EXPECT_EQ(CopyOutBytes(std::string_view("a\0b", 3), buffer, 2), 3);
    // Still zero, so the refused call above did not copy a part.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(CopyOutBytes(std::string_view("a\0b", 3), buffer, 3), 3);
    EXPECT_EQ(std::string_view(buffer, 3), std::string_view("a\0b", 3));
}

}  // namespace
}  // namespace eml
