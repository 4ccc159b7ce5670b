// zepo-mail's reading commands: show against golden texts of two fixtures,
// dump against the C interface's values for the same files, and fetch
// against Dovecot. They skip while the component cannot make the classes
// they need (ZEPOMessage, ZEPOPop3).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stalling_server.h"
#include "tool_runner.h"
#include "transport/real_servers.h"
#include "zepo_email.h"
#include "zepo_mail/sha256.h"

namespace eml::testing {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
    return std::string(EML_FIXTURES_DIR) + "/" + name;
}

// The skip message while the component lacks a class.
#define SKIP_UNLESS_MADE(result, progId)                                            \
    if (Contains((result).err, "cannot make " progId " yet")) {                     \
        GTEST_SKIP() << progId << " is not built yet: its zepo-mail commands wait"; \
    }

// Each test gets a folder of its own, which serves as the child's working directory and holds its
// registry file, so no test sees the files or registrations of another.
class ZepoMailReadTest : public ::testing::Test {
  protected:
    // Relative names in args, such as "out" or "drop", are resolved by the child inside dir_,
    // while the test itself has to put dir_.path() in front of them.
    ToolResult Zepo(std::vector<std::string> args) {
        ToolRun run;
        run.args = std::move(args);
        run.folder = dir_.path();
        run.env = {{"ZEPO_REGISTRY_FILE", dir_.path() + "/registry.txt"},
                   {"MAIL_PASSWORD", Pop3TestServer::kPassword}};
        return RunTool(run);
    }
    TempDir dir_;
};

// Runs no child process. It checks the Sha256Hex that CValues uses for its expected digests, so a
// failure here also puts the dump test in doubt. On the padding rows: SHA-256 adds one marker byte
// and an eight-byte length, so 55 + 9 = 64 bytes fill one block, while 56 + 9 = 65 need a second.
TEST(Sha256, GivesTheStandardsTestVectors) {
    struct Row {
        std::string in;
        const char* digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's one- and two-block cases.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Row& row : rows) {
        // The length names the row, since the text itself can be a million characters long.
        SCOPED_TRACE(row.in.size());
        EXPECT_EQ(zepo_mail::Sha256Hex(
                      {reinterpret_cast<const std::uint8_t*>(row.in.data()), row.in.size()}),
                  row.digest);
    }
}

TEST_F(ZepoMailReadTest, ShowPrintsAMessageAsAPersonReadsIt) {
    for (const char* name : {"writer/mixed.eml", "parser/nested.eml"}) {
        SCOPED_TRACE(name);
        ToolResult r = Zepo({"show", Fixture(name)});
        // The macro returns from the test body, so it has to stand before the status check: a
        // component that cannot make the class yet should skip the test, not fail it.
        SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOMessage");
        EXPECT_EQ(r.status, 0) << r.err;
        // The golden file is named after the stem alone: "writer/mixed.eml" gives "mixed" and so
        // tools/mixed.show.txt. Fixtures from different folders therefore need different stems to
        // be used here.
        const std::string stem = fs::path(name).stem().string();
        EXPECT_EQ(r.out, Read(Fixture("tools/" + stem + ".show.txt")));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ZepoMailReadTest, ShowSavesAttachmentsUnderSafeNamesAndKeepsExistingFiles) {
    fs::create_directory(dir_.path() + "/out");
    // Takes the name of one of the attachments before the tool runs. The temporary stream closes
    // at the end of the statement, so the text is on disk by then.
    std::ofstream(dir_.path() + "/out/hello.txt") << "mine";
    ToolResult r = Zepo({"show", "--save-attachments", "out", Fixture("writer/mixed.eml")});
    SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOMessage");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(dir_.path() + "/out/hello.txt"), "mine");
    // hello.txt was taken, so the attachment went to the same name with "1-" in front. Read gives
    // an empty string for a file that does not exist, so the size check also proves that the file
    // was written.
    EXPECT_EQ(Read(dir_.path() + "/out/1-hello.txt").size(), 11u);
    EXPECT_EQ(Read(dir_.path() + "/out/two words.txt").size(), 6u);
}

// The values the C interface gives for a message file, as dump writes them.
class CValues {
  public:
    // The result of the load is not looked at here; message_ starts as null, and callers ask
    // Loaded() before they use the other methods. The object owns the handle until its destructor
    // releases it.
    explicit CValues(const std::string& path) { EmlLoadMessage(&message_, path.c_str()); }
    ~CValues() { EmlReleaseHandle(&message_); }
    bool Loaded() const { return message_ != nullptr; }

    // "Size":n,"SHA256":"..." of each attachment's decoded body.
    std::vector<std::string> AttachmentBodies() {
        std::vector<std::string> bodies;
        std::int32_t count = 0;
        EmlGetAttachmentCount(message_, &count);
        for (std::int32_t i = 0; i < count; ++i) {
            EmlHandle* entity = nullptr;
            EmlGetAttachment(message_, i, &entity);
            std::int32_t size = 0;
            // The first call passes no buffer and only asks for the size; the second one fills a
            // buffer of that size. An empty body needs no second call and is hashed as the empty
            // string.
            EmlGetDecodedBody(entity, nullptr, &size);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            if (size > 0) EmlGetDecodedBody(entity, bytes.data(), &size);
            // Spelled exactly as dump writes it, key order and missing spaces included, because
            // the test looks for the whole fragment as plain text. A change to dump's JSON layout
            // has to be repeated here.
            bodies.push_back(
                "\"DecodedBody\":{\"Size\":" + std::to_string(bytes.size()) + ",\"SHA256\":\"" +
                zepo_mail::Sha256Hex(
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) +
                "\"}");
            // Each attachment comes with a handle of its own, which is released before the next
            // one is fetched.
            EmlReleaseHandle(&entity);
        }
        return bodies;
    }
    std::vector<std::string> Addresses(std::int32_t kind) {
        std::vector<std::string> addresses;
        std::int32_t count = 0;
        EmlGetMailboxCount(message_, kind, 1, &count);
        for (std::int32_t i = 0; i < count; ++i) {
            EmlMailbox* m = nullptr;
            EmlGetMailbox(message_, kind, 1, i, &m);
            // A missing mailbox or address becomes an empty string, so the list keeps one entry
            // for each index.
            addresses.push_back(m != nullptr && m->address != nullptr ? m->address : "");
            EmlFreeMailboxes(&m, 1);
        }
        return addresses;
    }
    std::int32_t Encapsulated() {
        std::int32_t count = 0;
        EmlGetEncapsulatedCount(message_, &count);
        return count;
    }

  private:
    EmlHandle* message_ = nullptr;
};

// Goes on one character after each hit, so overlapping hits count too: "aa" occurs twice in "aaa".
// The keys counted in this file cannot overlap themselves.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Loads the same file twice, once through the tool and once through the C interface in this
// process, and looks for the interface's values in the tool's output. No golden text is involved,
// so a new fixture only needs its name in the list.
TEST_F(ZepoMailReadTest, DumpGivesTheValuesOfTheCInterface) {
    for (const char* name : {"engine/browse.eml", "parser/nested.eml", "writer/mixed.eml",
                             "parser/alternative.eml", "transport/multipart.eml"}) {
        SCOPED_TRACE(name);
        ToolResult r = Zepo({"dump", Fixture(name)});
        SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOMessage");
        ASSERT_EQ(r.status, 0) << r.err;
        CValues c(Fixture(name));
        ASSERT_TRUE(c.Loaded());
        // Each attachment's decoded body, in order, after the attachments key.
        const std::size_t attachments = r.out.find("\"Attachments\":[");
        ASSERT_NE(attachments, std::string::npos) << r.out;
        std::size_t at = attachments;
        for (const std::string& body : c.AttachmentBodies()) {
            // Each search starts at the previous hit, so the bodies have to appear in the
            // interface's order. After a miss, at is npos and the searches for the remaining
            // bodies miss as well.
            at = r.out.find(body, at);
            EXPECT_NE(at, std::string::npos) << body << "\n" << r.out;
        }
        const std::pair<const char*, std::int32_t> fields[] = {{"\"Authors\":[", EML_FIELD_FROM},
                                                               {"\"To\":[", EML_FIELD_TO},
                                                               {"\"CC\":[", EML_FIELD_CC}};
        for (const auto& [key, kind] : fields) {
            // Starting at the field's own key keeps an equal address printed earlier, under
            // another field, from counting as a hit.
            std::size_t from = r.out.find(key);
            ASSERT_NE(from, std::string::npos);
            for (const std::string& address : c.Addresses(kind)) {
                from = r.out.find("\"EmailAddress\":\"" + address + "\"", from);
                EXPECT_NE(from, std::string::npos) << key << address;
            }
        }
        // One object per message: the message and each encapsulated one.
        EXPECT_GE(Count(r.out, "\"EncapsulatedMessages\":["), 1 + c.Encapsulated());
        // The output is one JSON document.
        std::ofstream(dir_.path() + "/dump.json") << r.out;
        // An extra check where Python is installed; json.tool exits with a status other than 0
        // when the text does not parse. Elsewhere the text searches above have to do.
        if (fs::exists("/usr/bin/python3")) {
            EXPECT_EQ(std::system(("/usr/bin/python3 -m json.tool " + dir_.path() +
                                   "/dump.json > /dev/null")
                                      .c_str()),
                      0);
        }
    }
}

// Adds a POP3 server of its own for each test, loaded with two messages, so that a test which
// deletes messages does not disturb the next one.
class ZepoMailPop3Test : public ZepoMailReadTest {
  protected:
    void SetUp() override {
        // The order matters: the tests expect mixed.eml as message 1 and alternative.eml as
        // message 2.
        messages_ = {Read(Fixture("writer/mixed.eml")), Read(Fixture("parser/alternative.eml"))};
        // A skip in SetUp also keeps the test body from running, so the tests can rely on a
        // started server and a filled port_.
        if (!pop3_.Start(messages_)) GTEST_SKIP() << pop3_.Why();
        port_ = std::to_string(pop3_.Port());
    }
    // Puts the connection and login options before those in more; with an empty more, fetch only
    // lists the mailbox. The password goes by the name of the variable that Zepo sets, not by its
    // value.
    std::vector<std::string> Fetch(std::vector<std::string> more) {
        std::vector<std::string> args = {
            "fetch",        "--server", "127.0.0.1",           "--port",
            port_,          "--user",   Pop3TestServer::kUser, "--password-env",
            "MAIL_PASSWORD"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    Pop3TestServer pop3_;
    std::vector<std::string> messages_;
    std::string port_;
};

TEST_F(ZepoMailPop3Test, ListsGetsAndDeletes) {
    ToolResult r = Zepo(Fetch({}));
    SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOPop3");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    ASSERT_EQ(listed.size(), 2u) << r.out;
    // The size has to be the exact byte count of the stored file. The space after it keeps a
    // longer number with the same leading digits from matching.
    EXPECT_TRUE(listed[0].starts_with("1 " + std::to_string(messages_[0].size()) + " ")) << r.out;
    EXPECT_TRUE(listed[1].starts_with("2 " + std::to_string(messages_[1].size()) + " ")) << r.out;

    fs::create_directory(dir_.path() + "/drop");
    // Standard error is a pipe here, so the progress line has to be asked for with "always".
    r = Zepo(Fetch({"--get", "all", "--output-dir", "drop", "--delete", "--progress", "always"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Receiving ")) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() + "/drop")) {
        files.push_back(entry.path().string());
    }
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    // The two files are searched as one text, so the test does not depend on which file name
    // belongs to which message.
    EXPECT_TRUE(Contains(Read(files[0]) + Read(files[1]), "Subject: Parts\r\n"));
    EXPECT_TRUE(Contains(Read(files[0]) + Read(files[1]), "Subject: alt\r\n"));
    // RunTool has waited for the child to end, so the session is over by the time the server is
    // asked.
    EXPECT_EQ(pop3_.StoredCount(), 0) << "--delete took effect at the session's end";
}

TEST_F(ZepoMailPop3Test, VerbosePrintsTheSessionWithoutThePassword) {
    ToolResult r = Zepo(Fetch({"--get", "1", "--verbose"}));
    SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOPop3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = r.ErrLines();
    ASSERT_FALSE(lines.empty());
    // The trace opens with the server's greeting and closes with its answer to QUIT.
    EXPECT_TRUE(lines.front().starts_with("< +OK")) << r.err;
    EXPECT_TRUE(lines.back().starts_with("< +OK")) << r.err;
    std::size_t at = 0;
    for (const char* command :
         {"> USER reader", "> PASS <redacted>", "> STAT", "> RETR 1", "> QUIT"}) {
        const auto found =
            std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), command);
        ASSERT_NE(found, lines.end()) << command << " in\n" << r.err;
        // The next search begins behind this hit, so the commands have to appear in the listed
        // order; other lines may stand between them.
        at = static_cast<std::size_t>(found - lines.begin()) + 1;
    }
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("> ") || line.starts_with("< ")) << line;
    }
    EXPECT_TRUE(Contains(r.err, " more bytes of message data>\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, Pop3TestServer::kPassword)) << r.err;
    EXPECT_FALSE(Contains(r.err, "cG9wIHBhc3M=")) << "the password in base64";
}

TEST_F(ZepoMailPop3Test, GetsHeadersOnlyAndNeverReplacesAFile) {
    ToolResult r = Zepo(Fetch({"--get", "1", "--headers-only"}));
    SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOPop3");
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line of standard output names the saved file, relative to the child's folder.
    const std::string path = r.out.substr(0, r.out.find('\n'));
    const std::string text = Read(dir_.path() + "/" + path);
    EXPECT_TRUE(Contains(text, "Subject: Parts")) << text;
    EXPECT_FALSE(Contains(text, "See attached.")) << text;

    // Fetches the same message again, this time in full. It would go to the same name, so the run
    // has to fail and leave the headers-only text as it was.
    r = Zepo(Fetch({"--get", "1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, "exists")) << r.err;
    EXPECT_EQ(Read(dir_.path() + "/" + path), text);
    EXPECT_EQ(pop3_.StoredCount(), 2) << "nothing deleted without --delete";

    // Two failures that end with status 1: a password variable that is not set, and a user name
    // the server does not know. The second one reports the component's own error in a single line.
    r = Zepo({"fetch", "--server", "127.0.0.1", "--port", port_, "--user", "reader",
              "--password-env", "NO_SUCH_VARIABLE"});
    EXPECT_EQ(r.status, 1);
    r = Zepo({"fetch", "--server", "127.0.0.1", "--port", port_, "--user", "nobody-here",
              "--password-env", "MAIL_PASSWORD"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ErrLines().size(), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("ZEPO Error: ")) << r.err;
}

// The server sends the message slowly; Ctrl-C cancels the retrieval, and
// no file of it is left.
TEST_F(ZepoMailReadTest, CtrlCCancelsAFetchAndLeavesNoFile) {
    // The replies go out in order, one for each command line, and the trickle starts after the
    // sixth. Their number and shape have to fit the commands fetch sends before the message text
    // arrives; another command in that sequence needs another reply here.
    StallingServer server("+OK ready\r\n",
                          {"+OK\r\n", "+OK\r\n", "+OK 1 900000\r\n", "+OK 1 900000\r\n",
                           "+OK 1 uid-1\r\n", "+OK 900000 octets\r\n"},
                          StallingServer::Then::kTrickle);
    ASSERT_NE(server.Port(), 0);
    ToolRun run;
    run.args = {
        "fetch",  "--server", "127.0.0.1",      "--port",        std::to_string(server.Port()),
        "--user", "u",        "--password-env", "MAIL_PASSWORD", "--get",
        "1"};
    run.folder = dir_.path();
    run.env = {{"ZEPO_REGISTRY_FILE", dir_.path() + "/registry.txt"}, {"MAIL_PASSWORD", "p"}};
    bool inTransfer = false;
    run.whileRunning = [&](pid_t pid) {
        inTransfer = server.WaitForTransfer(pid);
        // Gives the client a moment to get from the last reply into the transfer itself. The
        // signal goes out even when the wait failed: RunTool has not yet waited for the child, so
        // pid still belongs to it even if it has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGINT);
    };
    ToolResult r = RunTool(run);
    // Comes before the check of inTransfer, because a tool that cannot make the class ends early
    // and never reaches the transfer.
    SKIP_UNLESS_MADE(r, "ZEPOeMail.ZEPOPop3");
    ASSERT_TRUE(inTransfer) << r.err;
    EXPECT_EQ(r.status, 130) << r.err;
    // RunTool would also report 128 + 2 = 130 for a child killed by SIGINT itself; this line shows
    // that the tool caught the signal and ended on its own terms.
    EXPECT_EQ(r.ErrLines(), (std::vector<std::string>{"zepo-mail: cancelled"}));
    // Waits for the server's end first: closed_ is a plain bool, not an atomic, and has its final
    // value only then.
    server.Finish();
    EXPECT_TRUE(server.ClientClosed());
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        // Adds 1 for a message file under its final name or for a temporary one, so neither kind
        // may be left over.
        files += entry.path().extension() == ".eml" ||
                 entry.path().filename().string().starts_with(".zepo-mail-");
    }
    EXPECT_EQ(files, 0);
}

}  // namespace
}  // namespace eml::testing
