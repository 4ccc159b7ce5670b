/*
 * Checks the calls that return status texts and version numbers. One test walks a table of
 * statuses and fetches each text in two calls, first with a null buffer to learn the size, then
 * with a buffer of that size. The others cover a buffer that is too small, a null size pointer,
 * and the version numbers against the header's macros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zepo_email.h"

namespace {

struct TextRow {
    EmlStatus status;
    const char* text;
};

// The texts the automation objects raise, for listed, dialog and unlisted
// statuses; success and dialog outcomes have none.
const TextRow kTextRows[] = {
    {-1, "ZEPO Error: Failed to allocate memory."},
    {-9, "ZEPO Error: No message authors were specified."},
    {-21, "ZEPO Error: The operation was canceled by the user."},
    {-100, "ZEPO Error: The handle passed is invalid."},
    {-101, "ZEPO Error: Failed to initialize the Windows Sockets library (Ws2_32.dll)."},
    {-103, "ZEPO Error: Failed to create the dialog box."},
    {-22, "ZEPO Error: Internal Error 20022 - call ZEPO."},
    {0, "ZEPO Error: Internal Error 20000 - call ZEPO."},
    {1, ""},
    {5, ""},
};

TEST(ModuleInfoTest, StatusTextsAsTheObjectsRaiseThem) {
    for (const TextRow& row : kTextRows) {
        SCOPED_TRACE(row.status);
        int32_t size = 0;
        ASSERT_EQ(EmlGetStatusText(row.status, nullptr, &size), EML_S_SUCCESS);
        const std::string expected = row.text;
        // The size reported first counts the terminator, so the empty text of status 1 gives 1
        // here and 0 after the second call.
        ASSERT_EQ(size, static_cast<int32_t>(expected.size() + 1));
        std::string buffer(static_cast<std::size_t>(size), 'x');
        ASSERT_EQ(EmlGetStatusText(row.status, buffer.data(), &size), EML_S_SUCCESS);
        EXPECT_EQ(size, static_cast<int32_t>(expected.size()));
        EXPECT_STREQ(buffer.c_str(), row.text);
    }
}

TEST(ModuleInfoTest, StatusTextFollowsTheTwoCallRule) {
    char small[8] = "keep";
    int32_t size = sizeof small;
    // Eight bytes cannot hold the text, yet the call succeeds: it stores the needed size,
    // terminator included, and leaves the buffer as it was.
    ASSERT_EQ(EmlGetStatusText(-5, small, &size), EML_S_SUCCESS);
    EXPECT_EQ(size, static_cast<int32_t>(sizeof "ZEPO Error: The function failed to continue."));
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(EmlGetStatusText(-5, small, nullptr), EML_S_INVALID_PARAMETER);
}

TEST(ModuleInfoTest, VersionIsTheProjectsAndAbiTheSoname) {
    int32_t major = -1, minor = -1, patch = -1, abi = -1;
    ASSERT_EQ(EmlGetVersion(&major, &minor, &patch, &abi), EML_S_SUCCESS);
    EXPECT_EQ(major, EML_PROJECT_VERSION_MAJOR);
    EXPECT_EQ(minor, EML_PROJECT_VERSION_MINOR);
    EXPECT_EQ(patch, EML_VERSION_PATCH);
    EXPECT_EQ(abi, EML_ABI_VERSION);
    EXPECT_EQ(abi, EML_SONAME_VERSION);
    // All four outputs may be null at once.
    EXPECT_EQ(EmlGetVersion(nullptr, nullptr, nullptr, nullptr), EML_S_SUCCESS);
}

}  // namespace
