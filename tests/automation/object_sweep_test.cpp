// Every message the project has (the fixtures, the cross-check's messages
// and, when installed, Python's email test messages, also with CR LF line
// ends) loads into a message object, every object of its tree is visited and
// every property read; the top-level counts agree with the C interface's.
// The sanitizer build finds what leaks.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "object_test_util.h"
#include "zepo_email.h"

namespace eml::automation {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::vector<fs::path> MessagesUnder(const fs::path& dir, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

void SweepOne(const std::string& label, const std::string& bytes) {
    SCOPED_TRACE(label);
    Ref<IZEPOMessageEx> m = MessageOf(bytes);
    WalkCount count;
    WalkTree(m.get(), count);
    EXPECT_GE(count.messages, 1);
    // The C interface sees the same top level.
    EmlHandle* handle = nullptr;
    runtime::OwnedVariant original;
    ASSERT_EQ(m->get_OriginalBytes(&original), runtime::kOk);
    EXPECT_EQ(BytesOf(original), bytes);  // every byte, a NUL and what follows it too
    std::int32_t attachments = 0, encapsulated = 0, entities = 0;
    Ref<IZMimeEntities> list;
    ASSERT_EQ(m->get_Attachments(list.Put()), runtime::kOk);
    const std::int32_t objectAttachments = CountOf(list.get());
    ASSERT_EQ(m->get_MimeEntities(list.Put()), runtime::kOk);
    const std::int32_t objectEntities = CountOf(list.get());
    Ref<IZMessages> inner;
    ASSERT_EQ(m->get_EncapsulatedMessages(inner.Put()), runtime::kOk);
    const std::int32_t objectEncapsulated = CountOf(inner.get());
    const std::string path = "/tmp/eml_sweep_" + std::to_string(::getpid()) + ".eml";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(EmlLoadMessage(&handle, path.c_str()), EML_S_SUCCESS);
    std::remove(path.c_str());
    EXPECT_EQ(EmlGetAttachmentCount(handle, &attachments), EML_S_SUCCESS);
    EXPECT_EQ(EmlGetEncapsulatedCount(handle, &encapsulated), EML_S_SUCCESS);
    EXPECT_EQ(EmlEntityCount(handle, &entities), EML_S_SUCCESS);
    EXPECT_EQ(objectAttachments, attachments);
    EXPECT_EQ(objectEncapsulated, encapsulated);
    EXPECT_EQ(objectEntities, entities);
    EmlReleaseHandle(&handle);
}

TEST(ObjectSweep, EveryFixtureAndTestMessage) {
    std::vector<fs::path> files = MessagesUnder(EML_FIXTURES_DIR, ".eml");
    for (const fs::path& p :
         MessagesUnder(fs::path(EML_SOURCE_DIR) / "tests/crosscheck/messages", ".eml"))
        files.push_back(p);
    ASSERT_GE(files.size(), 20u);
    for (const fs::path& p : files) SweepOne(p.string(), ReadFile(p.string()));
    // Python's email test messages, as shipped (LF) and with CR LF.
    const std::vector<fs::path> python =
        MessagesUnder("/usr/lib/python3.11/test/test_email/data", ".txt");
    for (const fs::path& p : python) {
        const std::string text = ReadFile(p.string());
        SweepOne(p.string(), text);
        SweepOne(p.string() + " (CR LF)", WithCrLf(text));
    }
    if (python.empty()) GTEST_LOG_(INFO) << "Python's email test messages are not installed";
}

}  // namespace
}  // namespace eml::automation
