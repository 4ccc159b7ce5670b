// Every save of the engine replaces an existing file whole or not at all:
// composed messages, parsed messages and decoded bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "platform/files.h"
#include "support/save_dir.h"
#include "writer/mime_writer.h"
#include "writer/parsed_message_writer.h"

namespace eml {
namespace {

using testing::LimitedSaveDir;

std::string Read(const std::string& path) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(path.c_str(), text), platform::FileResult::kOk) << path;
    return text;
}

// One way of saving. `save` returns true only when the engine reports 1, so the same two tests can
// run over all rows.
struct SaveRow {
    const char* name;
    std::function<bool(const std::string& path)> save;  // saves with overwrite
};

// The body has 20000 characters, far more than the 4096 given to RunLimited below, so a save under
// that limit cannot complete. The lambdas capture it by copy because they outlive this function.
std::vector<SaveRow> Saves() {
    const std::string body(20000, 'b');
    return {
        {"a composed message",
         [body](const std::string& path) {
             OutgoingMessage message;
             Mailbox author;
             author.address.Assign("a@x.y");
             message.authors.push_back(std::move(author));
             message.body.Assign(body.c_str());
             message.bodySubtype.Assign("plain");
             message.bodyEncoding = 1;
             return SaveMessage(message, path.c_str(), true) == 1;
         }},
        {"a parsed message",
         [body](const std::string& path) {
             ParsedMessage message;
             if (ParseMessageText(message, "Subject: s\r\n\r\n" + body) != 1) return false;
             return SaveMessage(message, path.c_str(), true) == 1;
         }},
        {"a decoded body",
         [body](const std::string& path) {
             ParsedMessage message;
             if (ParseMessageText(message, "Subject: s\r\n\r\n" + body) != 1) return false;
             // Checked before entities[0] is used. `message` also has to stay alive until
             // SaveToFile returns, since the entity belongs to it.
             if (message.entities.size() != 1) return false;
             return SaveToFile(message.entities[0], path.c_str(), true) == 1;
         }},
    };
}

TEST(FileSaves, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    for (const SaveRow& row : Saves()) {
        SCOPED_TRACE(row.name);
        LimitedSaveDir dir;
        // The mode 0640 is unlike the usual default for new files, so a file created afresh
        // without taking over the old mode would show.
        dir.MakeFile("old.eml", "old text", 0640);
        const std::string path = dir.File("old.eml");
        EXPECT_EQ(LimitedSaveDir::RunLimited(4096, [&] { return row.save(path); }), 0);
        EXPECT_EQ(Read(path), "old text");
        EXPECT_EQ(dir.Mode("old.eml"), 0640u);
        // The exact list of entries proves that no temporary file stays behind.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.eml"});
    }
}

TEST(FileSaves, ASaveThroughALinkReplacesTheFileItNames) {
    for (const SaveRow& row : Saves()) {
        SCOPED_TRACE(row.name);
        LimitedSaveDir dir;
        dir.MakeFile("real.eml", "old text", 0604);
        // The link target is relative, so it names the file in the directory of the link, whatever
        // the working directory is.
        ASSERT_EQ(::symlink("real.eml", dir.File("link.eml").c_str()), 0);
        ASSERT_TRUE(row.save(dir.File("link.eml")));
        const std::string saved = Read(dir.File("real.eml"));
        // Only a lower bound, because two of the rows write header fields before the body.
        EXPECT_GE(saved.size(), 20000u);
        EXPECT_EQ(dir.Mode("real.eml"), 0604u);
        struct stat info {};
        // lstat describes the link itself; stat would follow it and could not tell whether the
        // save had replaced the link by a plain file.
        ASSERT_EQ(::lstat(dir.File("link.eml").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.eml", "real.eml"}));
    }
}

}  // namespace
}  // namespace eml
