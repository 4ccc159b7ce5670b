/*
 * Checks the POP3 client at two levels: its reply parsers on fixed strings, and whole
 * conversations with a scripted server on loopback. A conversation test first hands the server a
 * script of lines to say and to wait for, then connects, logs in and calls the client. It checks
 * the return value (1 or 0) together with Status(), and many tests also compare the bytes the
 * server heard with the exact commands expected. The script and the client's calls must match step
 * for step, because a command without a scripted reply gets no answer.
 */
#include "transport/pop3_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parser/mime_tree.h"
#include "support/alloc_failure.h"
#include "transport/script_server.h"

namespace eml {
namespace {

using namespace eml::testing;

// Lets the reply parsers be checked on a reply set directly.
struct ReplyHarness : Pop3Client {
    using MailConnection::MutableLastResponse;
};

const char* const kGreeting = "+OK POP3 ready\r\n";

// Each test gets its own server and client. The client is pointed at the server's port here, but
// it connects only when a test calls Connect, so a script has to be played before that.
class Pop3ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        // The unit is seconds. One second keeps the silence test short; tests with longer replies
        // set their own value after Play.
        client_.SetTimeout(1);
        client_.SetUserName("user");
        client_.SetPassword("secret");
    }
    // Ends a round and returns what the server received. The qualified call goes to the base
    // class, past the client's own Disconnect, which would send QUIT; the scripts used with Heard
    // have no reply for QUIT, and the expected bytes do not contain it.
    std::string Heard() {
        client_.MailConnection::Disconnect();
        return server_.Finish();
    }
    // Greeting, USER and PASS, as every transaction starts.
    static std::vector<ScriptStep> LoggedIn(std::vector<ScriptStep> rest) {
        // The two Hear steps take in USER and PASS. What the caller passes as rest starts after
        // the login, so for a command it begins with a Hear and then the reply.
        std::vector<ScriptStep> script = {Say(kGreeting), Hear(), Say("+OK\r\n"), Hear(),
                                          Say("+OK logged in\r\n")};
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    }
    // Returns void because the fatal assertions of GoogleTest leave the function with a plain
    // return. Such a return ends this helper and not the test that called it.
    void ConnectAndLogin() {
        ASSERT_EQ(client_.Connect(), 1) << client_.Status();
        ASSERT_EQ(client_.Login(), 1) << client_.Status();
    }

    // Declared before the client, so it is destroyed after it and outlives the client's
    // connection.
    ScriptServer server_;
    Pop3Client client_;
};

// What the server hears from one login with the fixture's user name and password. Tests put it in
// front of the commands they expect.
const char* const kLoginBytes = "USER user\r\nPASS secret\r\n";

// Only the start of the reply decides: after leading blanks it must read "+OK" in either case, and
// neither a line end nor a text after it is needed. "+O\r" is too short, and an empty or null
// reply counts as negative.
TEST(Pop3ReplyTest, IsPositive) {
    struct Row {
        const char* reply;
        bool positive;
    };
    const Row rows[] = {
        {"+OK\r\n", true},      {"+ok fine\r\n", true}, {"  +Ok", true},   {"+OK", true},
        {"-ERR no\r\n", false}, {"+O\r", false},        {"OK\r\n", false}, {"", false},
        {nullptr, false}};
    for (const Row& row : rows) {
        ReplyHarness reply;
        reply.MutableLastResponse().Assign(row.reply);
        EXPECT_EQ(reply.IsPositive(), row.positive) << (row.reply ? row.reply : "(none)");
    }
}

// The parser looks for a space, skips the blanks after it and reads a number, twice over. The
// first number is stored only once a space is found behind it, so "+OK 2\r\n" stores nothing while
// "+OK 2 " stores 2 and then fails for lack of a second. Text that is not a number reads as 0, and
// a number too large for 32 bits becomes 2147483647.
TEST(Pop3ReplyTest, ParseTwoNumbers) {
    struct Row {
        const char* reply;
        // Positions in the reply, counted from 0. In "+OK 3 1200" the space after "+OK" is at 3,
        // the first number at 4 and the second at 6, so a limit of 6 still admits both and 5 loses
        // the second. As a limit, -1 means up to the end.
        std::int32_t from, to;
        bool ok;
        std::int32_t first, second;  // -7: left unchanged
    };
    const Row rows[] = {
        {"+OK 3 1200\r\n", 3, -1, true, 3, 1200},
        {"+OK   3   1200\r\n", 3, -1, true, 3, 1200},
        {"+OK 2 320\r\n", 3, -1, true, 2, 320},
        {"+OK\r\n", 3, -1, false, -7, -7},
        {"+OK", 3, -1, false, -7, -7},
        {"+OK 2\r\n", 3, -1, false, -7, -7},
        {"+OK 2 \r\n", 3, -1, true, 2, 0},
        {"+OK 2 ", 3, -1, false, 2, -7},
        {"+OK x7 9z\r\n", 3, -1, true, 0, 9},
        {"+OK 3 1200\r\n", 3, 6, true, 3, 1200},  // to limits where the numbers may begin
        {"+OK 3 1200\r\n", 3, 5, false, 3, -7},
        {"+OK 3 1200\r\n", 6, 3, false, -7, -7},  // from after to
        {"+OK 3 1200\r\n", -4, -1, true, 0, 3},   // from 0: "+OK" is the first number
        {"+OK 99999999999 1\r\n", 3, -1, true, 2147483647, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.reply) + " from " + std::to_string(row.from));
        ReplyHarness reply;
        reply.MutableLastResponse().Assign(row.reply);
        std::int32_t first = -7, second = -7;
        EXPECT_EQ(reply.ParseTwoNumbers(&first, &second, row.from, row.to), row.ok);
        // A parse that fails may already have stored its first number, so first is compared in
        // those rows too, while second counts only on success.
        if (row.ok || row.first != -7) {
            EXPECT_EQ(first, row.first);
        }
        if (row.ok) {
            EXPECT_EQ(second, row.second);
        }
        // Both outputs may be null, and the result must be the same as with real ones. A later
        // test uses this when it calls Stat without a size.
        EXPECT_EQ(reply.ParseTwoNumbers(nullptr, nullptr, row.from, row.to), row.ok);
    }
}

// The identifier runs to the next space or line end, so "ab cd" gives "ab", and it is cut to 70
// characters. It may be empty when a line end follows the space, but a reply that stops right
// after that space fails.
TEST(Pop3ReplyTest, ParseUniqueIdLine) {
    const std::string id80(80, 'u');
    struct Row {
        std::string reply;
        bool ok;
        std::int32_t number;
        std::string uniqueId;
    };
    const Row rows[] = {
        {"+OK 1 whqtswO00WBw418f9t5JxYwZ\r\n", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"+OK 12   abc\r\n", true, 12, "abc"},
        {"+OK 3 " + id80 + "\r\n", true, 3, std::string(70, 'u')},
        {"+OK 3 ab cd\r\n", true, 3, "ab"},
        {"+OK 3 \r\n", true, 3, ""},
        {"+OK 3 ", false, 3, ""},
        {"+OK 3\r\n", false, 0, ""},
        {"+OK\r\n", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply);
        ReplyHarness reply;
        reply.MutableLastResponse().Assign(row.reply);
        UniqueIdRecord record;
        // Starts at position 3, the space after "+OK", with no upper limit. The record is compared
        // only when the parse succeeds.
        EXPECT_EQ(reply.ParseUniqueIdLine(record, 3, -1), row.ok);
        if (row.ok) {
            EXPECT_EQ(record.number, row.number);
            EXPECT_EQ(std::string(record.uniqueId), row.uniqueId);
        }
    }
}

// Two things happen to the body in place: a line that starts with ".." loses one dot, and a line
// holding a single dot ends the text, with whatever follows it dropped. Dots inside a line or
// after a blank are left alone, so "a..b" and " .c" come through unchanged.
TEST(Pop3ReplyTest, RemoveFraming) {
    struct Row {
        const char* body;  // the reply after its status line
        const char* text;
    };
    const Row rows[] = {
        {"Subject: a\r\n\r\nbody\r\n.\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {".\r\n", ""},  // "+OK\r\n.\r\n": no body lines
        {".\r\nstray", ""},
        {"..x\r\n...x\r\n.\r\n", ".x\r\n..x\r\n"},
        {"line\r\n..\r\nend\r\n.\r\n", "line\r\n.\r\nend\r\n"},
        {"a..b\r\n .c\r\n.\r\n", "a..b\r\n .c\r\n"},
        {"A: b\r\n\r\n.\r\n", "A: b\r\n\r\n"},  // TOP n 0: header and blank line
        {"x\r\n.\r\n+OK stray\r\n", "x\r\n"},
        {"..\r\n.\r\n", ".\r\n"},
        {"a\r\n.\r\nb\r\n.\r\n", "a\r\n"},  // the first marker ends the message
    };
    for (const Row& row : rows) {
        std::string body = row.body;
        pop3::RemoveFraming(body);
        EXPECT_EQ(body, row.text) << row.body;
    }
}

// A run known to lack "\r\n." is skipped, with the same result wherever
// the run lies.
TEST(Pop3ReplyTest, RemoveFramingSkipsAHeadFreeRun) {
    // The second body opens with a stuffed dot that has no CR LF before it. A run may therefore
    // cover that dot without breaking its promise, and the dot must still be removed.
    const char* const bodies[] = {
        "a\r\n..b\r\nc\r\n.\r\n",
        "..x\r\nline\r\n\r\n...y\r\n.\r\nafter\r\n",
        "plain\r\ntext\r\n.\r\n",
        "x\r\n.z\r\n..\r\n.\r\n",
    };
    for (const char* body : bodies) {
        std::string whole = body;
        pop3::RemoveFraming(whole);
        const std::string_view text(body);
        for (std::size_t from = 0; from <= text.size(); ++from) {
            for (std::size_t to = from; to <= text.size(); ++to) {
                // The two extra characters let the search see a "\r\n." that begins on the last
                // position of the run. In the first body it begins at 1: the run 0-1 is still
                // allowed, the run 0-2 is not. A longer run from the same start would contain it
                // as well, so the inner loop ends.
                if (text.substr(from, to - from + 2).find("\r\n.") < to - from) break;
                std::string framed = body;
                // This overload works on the buffer itself and returns the new length, so the
                // string has to be shortened by the caller.
                framed.resize(pop3::RemoveFraming(framed.data(), framed.size(), {from, to}));
                ASSERT_EQ(framed, whole) << body << " run " << from << "-" << to;
            }
        }
    }
}

// Dot-stuffed lines anywhere, NULs among them, a big message: the text that
// the message takes over is the clean one, whatever the reads bring.
TEST_F(Pop3ClientTest, RetrieveIntoMessageInPieces) {
    std::string big;
    std::string bigText;
    for (int i = 0; big.size() < (3u << 20); ++i) {
        const std::string line = std::string(i % 7 == 0 ? ".." : "") + std::to_string(i) +
                                 std::string(60 + i % 13, 'a') + "\r\n";
        big += line;
        bigText += i % 7 == 0 ? line.substr(1) : line;
    }
    struct Row {
        // A string and not a char pointer, because the third reply contains NULs and would end at
        // the first of them. Its length of 23 is given by hand and must follow a change to the
        // literal. The expected text shows that the NULs are dropped.
        std::string reply;
        std::string text;
        std::size_t piece;
    };
    const Row rows[] = {
        {"+OK\r\n..a\r\nb\r\n..\r\n.\r\n", ".a\r\nb\r\n.\r\n", 1},
        {"+OK\r\nA: b\r\n\r\nx..y\r\n...z\r\n.\r\n", "A: b\r\n\r\nx..y\r\n..z\r\n", 3},
        {std::string("+OK\r\nA\0: b\r\n\r\n..x\0\r\n.\r\n", 23), "A: b\r\n\r\n.x\r\n", 4},
        {"+OK\r\n" + big + ".\r\n", bigText, 1000000},
        {"+OK\r\n" + big + ".\r\n", bigText, 777},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.substr(0, 40) + " in pieces of " + std::to_string(row.piece));
        server_.Play(LoggedIn({Hear(), SayInPieces(row.reply, row.piece, 0)}));
        client_.SetTimeout(5);
        ConnectAndLogin();
        ParsedMessage message;
        ASSERT_EQ(client_.Retrieve(1, message, false, false), 1) << client_.Status();
        // Compared as a plain truth value, so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(message.text.view() == row.text);
        EXPECT_EQ(message.text.size(), row.text.size());
        // Closes this round's connection and finishes its script before the next row plays a new
        // one to the same server.
        Heard();
    }
}

// Runs through the commands in one session. Each Hear in the script stands for one command, so a
// call added or moved here needs the same change in the script and in the expected bytes at the
// end.
TEST_F(Pop3ClientTest, WholeTransaction) {
    const std::string id80(80, 'q');
    const std::string message = "+OK 40 octets\r\nSubject: hi\r\n\r\n..dot\r\nbody\r\n.\r\n";
    server_.Play(LoggedIn(
        {Hear(), Say("+OK 3 1200\r\n"), Hear(), Say("+OK 2 320\r\n"), Hear(),
         Say("+OK 1 " + id80 + "\r\n"), Hear(), SayInPieces(message, 1),  // one byte at a time
         Hear(), Say("+OK\r\nSubject: hi\r\n\r\n.\r\n"), Hear(), Say("+OK marked\r\n"), Hear(),
         Say("+OK reset\r\n"), Hear(), Say("+OK\r\n"), Hear(), Say("+OK bye\r\n")}));
    ConnectAndLogin();
    EXPECT_TRUE(client_.LoggedIn());
    std::int32_t count = 0, size = 0;
    ASSERT_EQ(client_.Stat(&count, &size), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(size, 1200);
    ASSERT_EQ(client_.ListSize(2, &size), 1);
    EXPECT_EQ(size, 320);
    UniqueIdRecord record;
    ASSERT_EQ(client_.UniqueId(1, record), 1);
    EXPECT_EQ(record.number, 1);
    // The server sent 80 characters, and the record keeps the first 70.
    EXPECT_EQ(std::string(record.uniqueId), std::string(70, 'q'));
    ParsedMessage parsed;
    ASSERT_EQ(client_.Retrieve(1, parsed, false, false), 1) << client_.Status();
    EXPECT_EQ(parsed.text.view(), "Subject: hi\r\n\r\n.dot\r\nbody\r\n");
    // After a successful retrieval the text belongs to the message, and the client keeps no last
    // response. A refused one leaves its reply there instead.
    EXPECT_TRUE(client_.LastResponse().IsNone());
    ParsedMessage header;
    // The third argument asks for the header alone, which goes out as "TOP 1 0" instead of "RETR
    // 1".
    ASSERT_EQ(client_.Retrieve(1, header, true, false), 1);
    EXPECT_EQ(header.text.view(), "Subject: hi\r\n\r\n");
    EXPECT_EQ(client_.MarkForDelete(3), 1);
    EXPECT_EQ(client_.UnMarkAll(), 1);
    EXPECT_EQ(client_.SendNoop(), 1);
    // Here the client's own Disconnect is wanted: it sends QUIT, reads the reply, then closes the
    // connection and forgets the login. That is why Finish is called directly afterwards.
    EXPECT_EQ(client_.Disconnect(), 1);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_FALSE(client_.LoggedIn());
    EXPECT_EQ(server_.Finish(), std::string(kLoginBytes) +
                                    "STAT\r\nLIST 2\r\nUIDL 1\r\nRETR 1\r\nTOP 1 0\r\n"
                                    "DELE 3\r\nRSET\r\nNOOP\r\nQUIT\r\n");
    EXPECT_EQ(client_.Status(), 1);
}

TEST_F(Pop3ClientTest, OperationsNeedLoginAndValidNumbers) {
    // The script ends after the greeting. The calls below must be refused by the client itself,
    // without a byte sent.
    server_.Play({Say(kGreeting)});
    ASSERT_EQ(client_.Connect(), 1);
    std::int32_t value = 0;
    UniqueIdRecord record;
    std::string text;
    struct Row {
        const char* name;
        std::function<int()> call;
    };
    const Row rows[] = {
        {"STAT", [&] { return client_.Stat(&value, &value); }},
        {"LIST", [&] { return client_.ListSize(1, &value); }},
        {"UIDL", [&] { return client_.UniqueId(1, record); }},
        {"RETR", [&] { return client_.RetrieveText(1, false, false, text); }},
        {"DELE", [&] { return client_.MarkForDelete(1); }},
        {"RSET", [&] { return client_.UnMarkAll(); }},
        {"NOOP", [&] { return client_.SendNoop(); }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), 0) << row.name;
        EXPECT_EQ(client_.Status(), status::kFailed) << row.name;
    }
    EXPECT_EQ(Heard(), "") << "nothing is sent before a login";

    server_.Play(LoggedIn({}));
    ConnectAndLogin();
    const std::function<int(std::int32_t)> numbered[] = {
        [&](std::int32_t n) { return client_.ListSize(n, &value); },
        [&](std::int32_t n) { return client_.UniqueId(n, record); },
        [&](std::int32_t n) { return client_.RetrieveText(n, true, false, text); },
        [&](std::int32_t n) { return client_.MarkForDelete(n); },
    };
    // Message numbers start at 1. With 0 or -1 the client gives up before sending, as the login
    // bytes alone show at the end, and the status differs from that of a call made before the
    // login.
    for (const auto& call : numbered) {
        for (std::int32_t n : {0, -1}) {
            EXPECT_EQ(call(n), 0);
            EXPECT_EQ(client_.Status(), status::kInvalidParameter);
        }
    }
    // A login on a session that is already logged in fails locally, so USER and PASS are heard
    // just once.
    EXPECT_EQ(client_.Login(), 0) << "a second login";
    EXPECT_EQ(client_.Status(), status::kFailed);
    EXPECT_EQ(Heard(), kLoginBytes);
}

// The status tells the cases apart: a refused USER is an unexpected response, a refused PASS an
// authentication failure, a missing name or password a plain failure. A line break in either one
// would end the command early and turn the rest into a command of its own, so it is an invalid
// parameter. Both values are checked before USER goes out, which is why a bad password leaves
// nothing heard.
TEST_F(Pop3ClientTest, LoginFailures) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        std::vector<ScriptStep> script;
        EngineStatus expected;
        const char* heard;
    };
    const Row rows[] = {
        {"USER refused",
         "user",
         "secret",
         {Say(kGreeting), Hear(), Say("-ERR who\r\n")},
         status::kUnexpectedResponse,
         "USER user\r\n"},
        {"PASS refused",
         "user",
         "wrong",
         {Say(kGreeting), Hear(), Say("+OK\r\n"), Hear(),
          Say("-ERR [AUTH] Authentication failed.\r\n")},
         status::kAuthFailed,
         "USER user\r\nPASS wrong\r\n"},
        {"no password", "user", nullptr, {Say(kGreeting)}, status::kFailed, ""},
        {"no user name", nullptr, "secret", {Say(kGreeting)}, status::kFailed, ""},
        {"LF in the user name",
         "user\nDELE 1",
         "secret",
         {Say(kGreeting)},
         status::kInvalidParameter,
         ""},
        {"CR LF in the password",
         "user",
         "x\r\nDELE 1",
         {Say(kGreeting)},
         status::kInvalidParameter,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        client_.SetUserName(row.user);
        client_.SetPassword(row.password);
        ASSERT_EQ(client_.Connect(), 1);
        EXPECT_EQ(client_.Login(), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        EXPECT_FALSE(client_.LoggedIn());
        EXPECT_EQ(Heard(), row.heard);
    }
}

// A negative reply gives kUnexpectedResponse, whereas a positive reply whose numbers cannot be
// read gives kFailed. "+OK 2\r\n" belongs to the second kind, since it holds one number where LIST
// needs two.
TEST_F(Pop3ClientTest, RefusedAndFailedReplies) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        std::function<int(Pop3Client&)> call;
        EngineStatus expected;
    };
    std::int32_t value = 0;
    UniqueIdRecord record;
    std::string text;
    const Row rows[] = {
        // A refused retrieval fails as soon as its one line is there, long
        // before the 30 s time-out set below.
        {"RETR refused",
         {Hear(), Say("-ERR There's no message 9.\r\n")},
         [&](Pop3Client& c) { return c.RetrieveText(9, false, false, text); },
         status::kUnexpectedResponse},
        {"TOP refused in pieces",
         {Hear(), SayInPieces("-ERR no\r\n", 2)},
         [&](Pop3Client& c) { return c.RetrieveText(9, true, false, text); },
         status::kUnexpectedResponse},
        {"STAT without numbers",
         {Hear(), Say("+OK\r\n")},
         [&](Pop3Client& c) { return c.Stat(&value, &value); },
         status::kFailed},
        {"LIST without a space after the number",
         {Hear(), Say("+OK 2\r\n")},
         [&](Pop3Client& c) { return c.ListSize(2, &value); },
         status::kFailed},
        {"UIDL refused",
         {Hear(), Say("-ERR no\r\n")},
         [&](Pop3Client& c) { return c.UniqueId(2, record); },
         status::kUnexpectedResponse},
        {"DELE refused",
         {Hear(), Say("-ERR no\r\n")},
         [&](Pop3Client& c) { return c.MarkForDelete(2); },
         status::kUnexpectedResponse},
        {"NOOP refused",
         {Hear(), Say("-ERR no\r\n")},
         [&](Pop3Client& c) { return c.SendNoop(); },
         status::kUnexpectedResponse},
        {"closed in the middle of a message",
         {Hear(), Say("+OK\r\nSubject: x\r\n"), Pause(20), Hangup()},
         [&](Pop3Client& c) { return c.RetrieveText(1, false, false, text); },
         status::kConnectionClosed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(LoggedIn(row.script));
        client_.SetTimeout(30);
        ConnectAndLogin();
        EXPECT_EQ(row.call(client_), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        // A failed call does not close the client's side, not even after the server has hung up.
        // The caller still has to disconnect.
        EXPECT_TRUE(client_.IsConnected());
        Heard();
    }
}

TEST_F(Pop3ClientTest, RetrieveInPiecesOfEverySize) {
    // The status line is kept apart while the reply arrives; the end marker
    // may start in it (no body lines) or anywhere in the pieces after it.
    struct Row {
        const char* reply;
        // Null marks a reply that refuses the command.
        const char* text;
    };
    const Row rows[] = {
        {"+OK\r\n.\r\n", ""},
        {"+OK 9 octets\r\n..a\r\n\r\n.\r\n", ".a\r\n\r\n"},
        {"+OK\r\n\r\n.\r\n", "\r\n"},
        {"+OK\r\n.x\r\n.\r\n", ".x\r\n"},  // only ".." loses a dot
        {"-ERR no such message\r\n", nullptr},
    };
    for (const Row& row : rows) {
        // "+OK\r\n" is 5 bytes and "+OK\r\n.\r\n" is 8. Pieces of 5 therefore break right after
        // the status line, pieces of 8 bring the shortest reply whole, and the smaller ones split
        // the line ends and the marker.
        for (std::size_t piece : {1, 2, 3, 5, 8}) {
            SCOPED_TRACE(std::string(row.reply) + " in pieces of " + std::to_string(piece));
            server_.Play(LoggedIn({Hear(), SayInPieces(row.reply, piece, 1)}));
            client_.SetTimeout(5);
            ConnectAndLogin();
            // Old content must be replaced, also by the empty text of the first row.
            std::string text = "old";
            const int result = client_.RetrieveText(1, false, false, text);
            if (row.text != nullptr) {
                EXPECT_EQ(result, 1) << client_.Status();
                EXPECT_EQ(text, row.text);
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
                // The refusal stays readable as the last response, complete with its line end,
                // however it was cut up.
                EXPECT_EQ(client_.LastResponse().view(), row.reply);
            }
            Heard();
        }
    }
}

TEST_F(Pop3ClientTest, SilencePastTheTimeout) {
    // The pause of 1500 ms outlasts the fixture's time-out of one second, and the message has no
    // end marker yet. The connection stays open after the time-out.
    server_.Play(LoggedIn({Hear(), Say("+OK\r\nSubject: x\r\n"), Pause(1500)}));
    ConnectAndLogin();
    std::string text = "old";
    EXPECT_EQ(client_.RetrieveText(1, false, false, text), 0);
    EXPECT_EQ(client_.Status(), status::kTimeout);
    EXPECT_TRUE(client_.IsConnected());
    Heard();
}

// The progress callback is a plain function and cannot capture the test's vector, so it reaches it
// through this pointer. It has to be set before a retrieval that reports progress.
std::vector<std::uint32_t>* g_progress = nullptr;
std::int32_t RecordProgress(MailConnection*, std::uint32_t received, ProgressUserData) {
    g_progress->push_back(received);
    return 1;
}

TEST_F(Pop3ClientTest, RetrieveReportsProgress) {
    std::vector<std::uint32_t> progress;
    g_progress = &progress;
    server_.Play(LoggedIn({Hear(), Say("+OK\r\nA: b\r\n"), Pause(50), Say("\r\nbody\r\n.\r\n")}));
    ConnectAndLogin();
    client_.SetReceiveProgress(RecordProgress, 0);
    std::string text;
    ASSERT_EQ(client_.RetrieveText(1, false, true, text), 1);
    EXPECT_EQ(text, "A: b\r\n\r\nbody\r\n");
    // The counts are raw bytes received, starting with a report of 0. "+OK\r\nA: b\r\n" makes 11,
    // and the second part adds 11 more with its end marker. The resulting text is shorter, at 14
    // bytes, because the status line and the marker are not part of it. The pause in the script
    // keeps the two parts in separate reads.
    std::vector<std::uint32_t> expected = {0, 11, 22};
    EXPECT_EQ(progress, expected);
    g_progress = nullptr;
    Heard();
}

// QUIT is allowed without a login. When the server refuses it, Disconnect returns 0 and leaves the
// connection open, so the same call can be tried again and then succeeds.
TEST_F(Pop3ClientTest, QuitWithoutLoginAndQuitRefused) {
    server_.Play({Say(kGreeting), Hear(), Say("-ERR not now\r\n"), Hear(), Say("+OK bye\r\n")});
    ASSERT_EQ(client_.Connect(), 1);
    EXPECT_EQ(client_.Disconnect(), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    EXPECT_TRUE(client_.IsConnected());
    EXPECT_EQ(client_.Disconnect(), 1);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_EQ(server_.Finish(), "QUIT\r\nQUIT\r\n");
}

TEST_F(Pop3ClientTest, NewConnectionStartsLoggedOut) {
    // The first connection is lost while logged in; the next one logs in again.
    server_.Play(LoggedIn(
        {Hangup(), AcceptNext(), Say(kGreeting), Hear(), Say("+OK\r\n"), Hear(), Say("+OK\r\n")}));
    ConnectAndLogin();
    std::int32_t count = 0;
    EXPECT_EQ(client_.Stat(&count, nullptr), 0);
    // Closed (-6), or reset (-2) when STAT reached the server before its close.
    EXPECT_TRUE(client_.Status() == status::kConnectionClosed ||
                client_.Status() == status::kSocketError)
        << client_.Status();
    // Losing the peer does not clear the login state. The next Connect does, or the Login after it
    // would be refused as a second one.
    EXPECT_TRUE(client_.LoggedIn());
    ConnectAndLogin();
    // STAT went to a closed peer and was never read.
    EXPECT_EQ(Heard(), std::string(kLoginBytes) + kLoginBytes);
}

// Makes an allocation fail inside Retrieve, later with each round, until a round gets through
// without reaching the failure. Each round builds a new server and client, so nothing is left over
// from the failed one before.
TEST(Pop3MemoryTest, RetrieveOutOfMemory) {
    const std::string body(5000, 'b');
    for (std::size_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        ScriptServer server;
        server.Play({Say(kGreeting), Hear(), Say("+OK\r\n"), Hear(), Say("+OK\r\n"), Hear(),
                     Say("+OK\r\n" + body + "\r\n.\r\n")});
        Pop3Client client;
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.SetTimeout(1);
        client.SetUserName("u");
        client.SetPassword("p");
        ASSERT_EQ(client.Connect(), 1);
        ASSERT_EQ(client.Login(), 1);
        ParsedMessage message;
        int result;
        bool triggered;
        {
            // The scope covers Retrieve alone, so that neither the set-up nor the checks run into
            // the failure. The result of Triggered has to be fetched before the scope ends.
            AllocFailureScope scope(n);
            result = client.Retrieve(1, message, false, false);
            triggered = scope.Triggered();
        }
        client.MailConnection::Disconnect();
        server.Finish();
        // The failure lay beyond the last allocation of this run, so the retrieval must have
        // succeeded in full, and larger values of n would add nothing.
        if (!triggered) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(message.text.view(), body + "\r\n");
            break;
        }
        // After a failed allocation the message must be left without text, not with part of it.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(client.Status(), status::kNoMemory);
        EXPECT_TRUE(message.text.IsNone());
    }
}

}  // namespace
}  // namespace eml
