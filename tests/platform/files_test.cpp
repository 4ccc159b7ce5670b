#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/save_dir.h"

namespace eml::platform {
namespace {

using testing::LimitedSaveDir;

std::string Read(const std::string& path) {
    std::string text;
    EXPECT_EQ(ReadWholeFile(path.c_str(), text), FileResult::kOk) << path;
    return text;
}

// Saving with overwrite onto each kind of target: the file that ends up
// holding the text, its mode, and what else the directory holds afterwards.
TEST(OutputFileReplace, EachKindOfTargetEndsWithTheNewTextAndNothingElse) {
    struct Row {
        const char* name;
        std::function<void(const LimitedSaveDir&)> setUp;
        const char* saveTo;  // the name saved to
        const char* holder;  // the name that holds the new text
        mode_t mode;
        std::vector<std::string> entries;  // the directory afterwards
    };
    const Row rows[] = {
        {"a new file", [](const LimitedSaveDir&) {}, "new", "new", 0, {"new"}},
        {"a regular file keeps its mode",
         [](const LimitedSaveDir& d) { d.MakeFile("old", "old text", 0640); },
         "old",
         "old",
         0640,
         {"old"}},
        {"a link: the file it names is replaced, the link stays",
         [](const LimitedSaveDir& d) {
             d.MakeFile("real", "old text", 0604);
             ASSERT_EQ(::symlink("real", d.File("link").c_str()), 0);
         },
         "link",
         "real",
         0604,
         {"link", "real"}},
        {"a link to a link in another folder",
         [](const LimitedSaveDir& d) {
             ASSERT_EQ(::mkdir(d.File("sub").c_str(), 0700), 0);
             d.MakeFile("sub/real", "old text", 0600);
             ASSERT_EQ(::symlink("sub/real", d.File("inner").c_str()), 0);
             ASSERT_EQ(::symlink(d.File("inner").c_str(), d.File("link").c_str()), 0);
         },
         "link",
         "sub/real",
         0600,
         {"inner", "link", "sub"}},
    };
    const std::string text(10000, 'n');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LimitedSaveDir dir;
        row.setUp(dir);
        ASSERT_EQ(WriteWholeFile(dir.File(row.saveTo).c_str(), text, true), FileResult::kOk);
        EXPECT_EQ(Read(dir.File(row.holder)), text);
        if (row.mode != 0) {
            EXPECT_EQ(dir.Mode(row.holder), row.mode);
        }
        EXPECT_EQ(dir.Entries(), row.entries);
        if (std::string(row.saveTo) != row.holder) {
            struct stat info {};
            ASSERT_EQ(::lstat(dir.File(row.saveTo).c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        }
    }
}

// A write that fails half-way (the file size limit) leaves the old file as
// it was and no temporary file; without the limit the same save succeeds.
TEST(OutputFileReplace, AFailedWriteLeavesTheOldFileUntouched) {
    LimitedSaveDir dir;
    dir.MakeFile("old", "old text", 0640);
    const std::string path = dir.File("old");
    const std::string text(20000, 'n');
    EXPECT_EQ(
        dir.RunLimited(4096,
                       [&] { return WriteWholeFile(path.c_str(), text, true) == FileResult::kOk; }),
        0);
    EXPECT_EQ(Read(path), "old text");
    EXPECT_EQ(dir.Mode("old"), 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old"});

    // Through a link: the file it names stays too.
    ASSERT_EQ(::symlink("old", dir.File("link").c_str()), 0);
    const std::string link = dir.File("link");
    EXPECT_EQ(
        dir.RunLimited(4096,
                       [&] { return WriteWholeFile(link.c_str(), text, true) == FileResult::kOk; }),
        0);
    EXPECT_EQ(Read(path), "old text");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link", "old"}));

    EXPECT_EQ(
        dir.RunLimited(1 << 20,
                       [&] { return WriteWholeFile(path.c_str(), text, true) == FileResult::kOk; }),
        1);
    EXPECT_EQ(Read(path), text);
}

// The replacement only happens on a Close after successful writes; a file
// abandoned by Discard or by its destruction leaves the old one.
TEST(OutputFileReplace, OnlyASuccessfulCloseReplacesTheFile) {
    LimitedSaveDir dir;
    dir.MakeFile("old", "old text", 0600);
    const std::string path = dir.File("old");
    {
        OutputFile file;
        ASSERT_EQ(file.Create(path.c_str(), true), FileResult::kOk);
        ASSERT_EQ(file.Write("new"), FileResult::kOk);
        EXPECT_EQ(Read(path), "old text");  // not yet
        file.Discard();
    }
    {
        OutputFile file;
        ASSERT_EQ(file.Create(path.c_str(), true), FileResult::kOk);
        ASSERT_EQ(file.Write("new"), FileResult::kOk);
    }
    EXPECT_EQ(Read(path), "old text");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old"});

    OutputFile file;
    ASSERT_EQ(file.Create(path.c_str(), true), FileResult::kOk);
    ASSERT_EQ(file.Write("new "), FileResult::kOk);
    ASSERT_EQ(file.Write("text"), FileResult::kOk);
    EXPECT_EQ(file.Close(), FileResult::kOk);
    EXPECT_EQ(Read(path), "new text");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old"});
}

// Without overwrite nothing changes: an existing file is refused.
TEST(OutputFileReplace, WithoutOverwriteAnExistingFileIsRefused) {
    LimitedSaveDir dir;
    dir.MakeFile("old", "old text", 0600);
    ASSERT_EQ(::symlink("old", dir.File("link").c_str()), 0);
    for (const char* name : {"old", "link"}) {
        EXPECT_EQ(WriteWholeFile(dir.File(name).c_str(), "new", false), FileResult::kExists)
            << name;
    }
    EXPECT_EQ(Read(dir.File("old")), "old text");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link", "old"}));
}

// A file the process may not write is refused as before, though the
// directory would let it be replaced. (Root, who may write any file, tries
// it as nobody in a child.)
TEST(OutputFileReplace, AReadOnlyFileIsRefused) {
    LimitedSaveDir dir;
    dir.MakeFile("old", "old text", 0444);
    ASSERT_EQ(::chmod(dir.File("").c_str(), 0777), 0);
    const std::string path = dir.File("old");
    const int refused = LimitedSaveDir::RunLimited(1 << 20, [&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
        return WriteWholeFile(path.c_str(), "new", true) == FileResult::kIoError;
    });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(Read(path), "old text");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old"});
}

// Root saving another user's file leaves it that user's.
TEST(OutputFileReplace, RootKeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    LimitedSaveDir dir;
    dir.MakeFile("old", "old text", 0640);
    ASSERT_EQ(::chown(dir.File("old").c_str(), 65534, 65534), 0);
    ASSERT_EQ(WriteWholeFile(dir.File("old").c_str(), "new", true), FileResult::kOk);
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("old").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(dir.File("old")), "new");
}

// Devices are written in place as before: /dev/null takes the bytes.
TEST(OutputFileReplace, ADeviceIsWrittenInPlace) {
    if (access("/dev/null", W_OK) != 0) GTEST_SKIP() << "no writable /dev/null";
    EXPECT_EQ(WriteWholeFile("/dev/null", "text", true), FileResult::kOk);
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
}  // namespace eml::platform
