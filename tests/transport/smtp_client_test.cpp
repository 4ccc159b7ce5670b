/*
 * Plays scripted SMTP conversations against a real client over loopback and checks three things:
 * what each call returns, which status it leaves, and the exact bytes the server heard. The first
 * tests need no connection: they check reply parsing, address and prompt handling, and dot
 * doubling on plain strings. The conversation tests share a fixture whose order matters: the
 * script is set playing, the client connects and acts, the client's socket is dropped, and only
 * then are the received bytes collected. Later tests send whole messages, and the last one makes
 * allocations fail one by one during a send.
 */
#include "transport/smtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/base64.h"
#include "compose/outgoing_message.h"
#include "platform/host_name.h"
#include "platform/sockets.h"
#include "support/alloc_failure.h"
#include "transport/script_server.h"
#include "writer/mime_writer.h"

namespace eml {
namespace {

using namespace eml::testing;

// Lets the reply accessors be checked on a reply set directly.
struct ReplyHarness : SmtpClient {
    using MailConnection::MutableLastResponse;
};

const char* const kGreeting = "220 mx.test ESMTP ready\r\n";
// The hyphen after the code marks a line with more to follow, the space marks the last one. The
// AUTH line is what allows the login tests to proceed: after a bare HELO reply the client refuses
// to log in.
const char* const kEhloReply = "250-mx.test greets you\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// One server and one client serve a whole test, even when it loops over several rows. Each row
// therefore has to end its conversation before the next Play, and settings such as the user name
// carry over from row to row.
class SmtpClientTest : public ::testing::Test {
  protected:
    // The port is chosen by the server at run time, so the client can only be pointed at it here.
    // If the listener failed, the assertion skips the test body, while TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        UseTestClientName();
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        // Short enough that the row which stays silent for 1500 ms runs into it, long enough for
        // the 100 ms pauses inside other replies.
        client_.SetTimeout(1);
    }
    void TearDown() override { ForgetTestClientName(); }
    // Drops the client's socket, then collects what the server heard.
    std::string Heard() {
        // The qualified call goes past SmtpClient's own Disconnect, so no QUIT appears in the
        // expected bytes. Dropping the socket before Finish also lets a script that is still
        // reading see a closed connection instead of waiting out its step limit.
        client_.MailConnection::Disconnect();
        return server_.Finish();
    }
    // Greeting and EHLO, as every conversation starts.
    static std::vector<ScriptStep> Introduced(std::vector<ScriptStep> rest) {
        // The Hear takes in the EHLO line, so the steps in rest start with the first command after
        // it. Tests that vary the greeting or the EHLO reply spell out their script instead.
        std::vector<ScriptStep> script = {Say(kGreeting), Hear(), Say(kEhloReply)};
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    }
    void ConnectAndHello() {
        // A failed ASSERT returns from this helper only, not from the test that called it. The
        // status is printed because the return value alone does not tell why the step failed.
        ASSERT_EQ(client_.Connect(), 1) << client_.Status();
        ASSERT_EQ(client_.Hello(), 1) << client_.Status();
    }

    // Members are destroyed in reverse order, so the client goes first and its socket is gone when
    // the server is torn down.
    ScriptServer server_;
    SmtpClient client_;
};

TEST(SmtpReplyTest, ReplyComplete) {
    struct Row {
        const char* text;
        bool complete;
    };
    // A reply is complete once a line without a hyphen after the code has its CR LF. "250-a\r\n250
    // b" has reached its last line but not that line's end, so it is still incomplete, and text
    // following a finished reply does not make it incomplete again.
    const Row rows[] = {
        {"250 ok\r\n", true},
        {"250\r\n", true},
        {"250 ok", false},
        {"250-a\r\n", false},
        {"250-a\r\n250", false},
        {"250-a\r\n250 b", false},
        {"250-a\r\n250 b\r\n", true},
        {"250-a\r\n250-b\r\n250\r\n", true},
        {"250-a\r\n250-b\r\n250 c\r\n", true},
        {"250 done\r\nmore", true},
        {"250xdone\r\n250 c\r\n", true},
    };
    for (const Row& row : rows) {
        ReplyHarness reply;
        reply.MutableLastResponse().Assign(row.text);
        EXPECT_EQ(reply.ReplyComplete(), row.complete) << row.text;
    }
    // A client that has received nothing has no complete reply.
    EXPECT_FALSE(SmtpClient().ReplyComplete());
}

TEST(SmtpReplyTest, ReplyCodeAndText) {
    struct Row {
        const char* text;  // null: no reply
        int code;
        std::int32_t needed;
        const char* replyText;
    };
    // The needed size is the text after the code and its separator, without the final CR LF, plus
    // one for the NUL. For "250-a\r\n250 b\r\n" the text is "a\r\n250 b", 8 characters, so 9;
    // later lines keep their codes. The code is read up to the first character that is no digit,
    // so "2x0" gives 2 and "abc" gives 0. Without a whole line both results are -1.
    const Row rows[] = {
        {nullptr, -1, -1, ""},
        {"250\r", -1, -1, ""},
        {"250\r\n", 250, 1, ""},
        {"250 ok\r\n", 250, 3, "ok"},
        {"2x0 odd\r\n", 2, 4, "odd"},
        {"abc def\r\n", 0, 4, "def"},
        {"250-a\r\n250 b\r\n", 250, 9, "a\r\n250 b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(none)");
        ReplyHarness reply;
        reply.MutableLastResponse().Assign(row.text);
        EXPECT_EQ(reply.ReplyCode(), row.code);
        // A null buffer asks for the size only.
        EXPECT_EQ(reply.ReplyText(nullptr, 0), row.needed);
        if (row.needed > 0) {
            // The filler shows a missing terminator: without the NUL the comparison below would
            // run into a '#'.
            std::string buffer(row.needed, '#');
            EXPECT_EQ(reply.ReplyText(buffer.data(), row.needed - 1), row.needed) << "too small";
            // On success the result is the length without the NUL, one less than the size asked
            // for. A buffer one byte short gets the needed size again, so a caller can tell the
            // two apart.
            EXPECT_EQ(reply.ReplyText(buffer.data(), row.needed), row.needed - 1);
            EXPECT_STREQ(buffer.c_str(), row.replyText);
        }
    }
}

TEST(SmtpPiecesTest, EnvelopeAddressAndPrompts) {
    struct Row {
        const char* stored;
        const char* envelope;
    };
    const Row rows[] = {
        {"a@b.example", "a@b.example"},       {"<a@b.example>", "a@b.example"},
        {"  <a@b.example>  ", "a@b.example"}, {"<<a@b.example>>", "<a@b.example>"},
        {"<a@b.example", "<a@b.example"},     {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(smtp::EnvelopeAddress(row.stored), row.envelope) << row.stored;

    struct Prompt {
        std::string decoded;
        bool userName;
    };
    // Case is ignored, and a trailing NUL, a space or a single colon is allowed, but a second
    // colon is not. The strings with a NUL give their length, "User Name" being 9 characters plus
    // the NUL, because a plain literal would be cut at the NUL.
    const Prompt prompts[] = {
        {"Username:", true},
        {"username:", true},
        {std::string("User Name\0", 10), true},
        {"USER NAME: ", true},
        {"Username", true},
        {"Password:", false},
        {std::string("Password\0", 9), false},
        {"Username::", false},
        {"User", false},
        {"", false},
    };
    for (const Prompt& prompt : prompts) {
        EXPECT_EQ(smtp::IsUserNamePrompt(prompt.decoded), prompt.userName) << prompt.decoded;
    }
}

TEST(SmtpPiecesTest, DotStuffing) {
    struct Row {
        const char* text;
        const char* sent;
    };
    // A dot is doubled only where a line begins. The text then gets a CR LF unless it already ends
    // in one, and last comes the end marker. In "a.b\r\n." the first dot stays single, the last
    // becomes "..", then CR LF and ".\r\n" follow. Empty text also gets the CR LF, and so does
    // text ending in a bare LF.
    const Row rows[] = {
        {"a\r\n", "a\r\n.\r\n"},
        {"a", "a\r\n.\r\n"},
        {"", "\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"..x\r\n...y\r\n", "...x\r\n....y\r\n.\r\n"},
        {"a.b\r\n.", "a.b\r\n..\r\n.\r\n"},
        // A server that takes a bare LF or CR for a line end must not find
        // the end marker, or commands after it: those dots are doubled too.
        {"a\n.b\r\n", "a\n..b\r\n.\r\n"},
        {"a\n.\r\nQUIT\r\n", "a\n..\r\nQUIT\r\n.\r\n"},
        {"a\r\n.\nQUIT\n", "a\r\n..\nQUIT\n\r\n.\r\n"},
        {"a\r.\rb", "a\r..\rb\r\n.\r\n"},
        {"a\n", "a\n\r\n.\r\n"},
        {"a\r\n\r\n", "a\r\n\r\n.\r\n"},
        {"\r\n", "\r\n.\r\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(smtp::DotStuff(row.text), row.sent) << row.text;
}

// The pieces join into DotStuff's text, however few are taken at a time
// and wherever the text is cut into head and body.
TEST(SmtpPiecesTest, DotStuffedPiecesJoinIntoTheStuffedText) {
    // A fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 rng(5321);
    // Dots and line ends make up four of the six entries, so even short texts are full of dots at
    // line starts, bare CRs and bare LFs.
    const char alphabet[] = {'.', '.', '\r', '\n', 'a', 'b'};
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 40, 'a');
        for (char& c : text) c = alphabet[rng() % sizeof alphabet];
        const std::string expected = smtp::DotStuff(text);
        // The cut may fall at either end, leaving the head or the body empty, or between a CR and
        // its LF or a line end and its dot. The state of the line has to carry over from head to
        // body for the pieces to match.
        const std::size_t cut = rng() % (text.size() + 1);  // head and body
        // The value 64 also selects the constructor that takes one text; the smaller values use
        // the one with head and body. It must not exceed the size of the array the pieces are
        // taken into.
        for (std::size_t max : {1, 2, 3, 64}) {
            smtp::DotStuffedPieces pieces =
                max == 64 ? smtp::DotStuffedPieces(text)
                          : smtp::DotStuffedPieces(std::string_view(text).substr(0, cut),
                                                   std::string_view(text).substr(cut));
            // The total is asked for before any piece is taken, as the progress count needs it up
            // front.
            ASSERT_EQ(pieces.size(), expected.size()) << text;
            std::string joined;
            std::string_view taken[64];
            // Zero ends the loop, so Next must return at least one piece while text remains. An
            // empty piece is treated as an error below.
            for (std::size_t n = pieces.Next(taken, max); n > 0; n = pieces.Next(taken, max)) {
                ASSERT_LE(n, max);
                for (std::size_t k = 0; k < n; ++k) {
                    ASSERT_FALSE(taken[k].empty());
                    joined.append(taken[k]);
                }
            }
            ASSERT_EQ(joined, expected) << "round " << round << " max " << max;
        }
    }
}

// The callback is a plain function, so its calls are gathered in a global. A test has to clear it
// before it sends.
std::vector<std::pair<std::uint32_t, std::uint32_t>> g_sendProgress;

// Returns 1 every time, with which the send runs to its end.
std::int32_t RecordSendProgress(MailConnection*, std::uint32_t sent, std::uint32_t total,
                                ProgressUserData) {
    g_sendProgress.emplace_back(sent, total);
    return 1;
}

// Progress counts the stuffed text with its end marker, one call before
// each 32,768 bytes and one at the end, and the bytes are DotStuff's.
TEST(SmtpDataTest, DataWithProgressCountsTheStuffedText) {
    platform::SetHostNameForTesting("client");
    std::string text;
    for (int line = 0; text.size() < 100000; ++line)
        text += line % 3 == 0 ? ".dot\r\n" : "text\r\n";
    const std::string stuffed = smtp::DotStuff(text);
    ScriptServer server;
    server.Play({Hear(), Say("354 go\r\n"), HearUntil("\r\n.\r\n"), Say("250 ok\r\n")});
    SmtpClient client;
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    // The base class's Connect only opens the connection and waits for no greeting, which is why
    // the script starts with the DATA command.
    ASSERT_EQ(client.MailConnection::Connect(), 1);
    g_sendProgress.clear();
    client.SetSendProgress(RecordSendProgress, 0);
    ASSERT_EQ(client.SendData(text, true), 1) << client.Status();
    client.MailConnection::Disconnect();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    const auto total = static_cast<std::uint32_t>(stuffed.size());
    // With 105,561 bytes this gives the offsets 0, 32768, 65536 and 98304; the closing pair after
    // the loop makes five calls.
    for (std::uint32_t at = 0; at < total; at += 32768) expected.emplace_back(at, total);
    expected.emplace_back(total, total);
    EXPECT_EQ(g_sendProgress, expected);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 100 KB.
    EXPECT_TRUE(server.Finish() == "DATA\r\n" + stuffed) << "the bytes differ";
    platform::SetHostNameForTesting("");
}

TEST_F(SmtpClientTest, WholeConversationWithRepliesInPieces) {
    // With replies cut into single bytes or groups of 7, the client has to gather many receives
    // into one reply before acting on it.
    server_.Play({Say(kGreeting), Hear(), SayInPieces(kEhloReply, 1),  // one byte at a time
                  Hear(), Say("334 VXNlcm5hbWU6\r\n"),                 // "Username:"
                  Hear(), Say("334 UGFzc3dvcmQ6\r\n"),                 // "Password:"
                  Hear(), SayInPieces("235 2.7.0 Authentication successful\r\n", 7), Hear(),
                  Say("250 sender ok\r\n"), Hear(), Say("250 recipient ok\r\n"), Hear(),
                  Say("354 go ahead\r\n"), HearUntil("\r\n.\r\n"), Say("250 queued\r\n"), Hear(),
                  Say("221 bye\r\n")});
    client_.SetUserName("user");
    client_.SetPassword("pass");
    ConnectAndHello();
    EXPECT_TRUE(client_.EhloAccepted());
    EXPECT_EQ(client_.LastResponse().view(), kEhloReply);
    ASSERT_EQ(client_.AuthLogin(), 1) << client_.Status();
    // One address is given with brackets and the next with spaces around it, yet both go out in
    // exactly one pair of brackets.
    ASSERT_EQ(client_.MailFrom("<from@a.example>"), 1);
    ASSERT_EQ(client_.RcptTo(" to@b.example "), 1);
    // The lone dot line is sent as "..", so the HearUntil in the script does not stop there but at
    // the real end marker. The missing line end after "end" is added before that marker.
    ASSERT_EQ(client_.SendData("Subject: t\r\n\r\n.\r\n.hidden\r\nend", false), 1);
    // SmtpClient's own Disconnect sends QUIT and reads the 221. The connection is then closed
    // already, so Finish is called directly and not through Heard.
    ASSERT_EQ(client_.Disconnect(), 1);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_EQ(server_.Finish(),
              "EHLO client.test\r\n"
              "AUTH LOGIN\r\n"
              "dXNlcg==\r\n"
              "cGFzcw==\r\n"
              "MAIL FROM:<from@a.example>\r\n"
              "RCPT TO:<to@b.example>\r\n"
              "DATA\r\n"
              "Subject: t\r\n\r\n..\r\n..hidden\r\nend\r\n.\r\n"
              "QUIT\r\n");
    EXPECT_EQ(client_.Status(), 1);
}

TEST_F(SmtpClientTest, LoginPrompts) {
    struct Row {
        const char* name;
        const char* first;  // base64 challenges
        const char* second;
        const char* answers;
    };
    // The answer follows the decoded prompt, not its position: when the password is asked for
    // first, it is sent first. Only when the prompts say nothing useful does the order decide.
    const Row rows[] = {
        {"password asked first", "UGFzc3dvcmQ6", "VXNlcm5hbWU6", "cGFzcw==\r\ndXNlcg==\r\n"},
        {"prompts with NUL and no colon", "VXNlciBOYW1lAA==", "UGFzc3dvcmQA",
         "dXNlcg==\r\ncGFzcw==\r\n"},
        {"unknown prompts: the user name first",
         "V2hvPw==", "UGFzcz8=", "dXNlcg==\r\ncGFzcw==\r\n"},
    };
    // The same client connects anew for each row; Heard at the end of a row closes the connection
    // and waits for the script, so the next Play starts clean.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(Introduced({Hear(), Say(std::string("334 ") + row.first + "\r\n"), Hear(),
                                 Say(std::string("334 ") + row.second + "\r\n"), Hear(),
                                 Say("235 ok\r\n")}));
        client_.SetUserName("user");
        client_.SetPassword("pass");
        ConnectAndHello();
        EXPECT_EQ(client_.AuthLogin(), 1);
        EXPECT_EQ(Heard(), std::string("EHLO client.test\r\nAUTH LOGIN\r\n") + row.answers);
    }
}

TEST_F(SmtpClientTest, LoginFailures) {
    // A long password is one base64 line: a break inside would end the answer.
    const std::string longPassword(100, 'p');
    EncodedText encoded;
    // The 100 bytes encode to 34 groups of 4, which is 136 characters and longer than the usual
    // 76-character base64 line. The expected text is built with the same encoder, set to one line.
    ASSERT_EQ(Base64Encode(encoded, longPassword, true), 1);
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        EngineStatus expected;
        std::string heard;
    };
    // Only a refusal after both answers counts as a failed login. A refusal in place of a
    // challenge is an unexpected response, and the rows show that nothing more is sent after it,
    // in particular not the password.
    const Row rows[] = {
        {"refused",
         {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("334 UGFzc3dvcmQ6\r\n"), Hear(),
          Say("535 5.7.8 no\r\n")},
         status::kAuthFailed,
         "AUTH LOGIN\r\ndXNlcg==\r\n" + std::string(encoded.view()) + "\r\n"},
        {"AUTH not offered",
         {Hear(), Say("504 unknown mechanism\r\n")},
         status::kUnexpectedResponse,
         "AUTH LOGIN\r\n"},
        {"second challenge missing",
         {Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(), Say("535 no\r\n")},
         status::kUnexpectedResponse,
         "AUTH LOGIN\r\ndXNlcg==\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(Introduced(row.script));
        client_.SetUserName("user");
        client_.SetPassword(longPassword.c_str());
        ConnectAndHello();
        EXPECT_EQ(client_.AuthLogin(), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        EXPECT_EQ(Heard(), "EHLO client.test\r\n" + row.heard);
    }
}

// No user name or password is set here. The login is not skipped: each challenge is answered with
// an empty line, which gives the two bare CR LFs at the end of the expected bytes.
TEST_F(SmtpClientTest, EmptyCredentialsSendEmptyLines) {
    server_.Play(Introduced({Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(),
                             Say("334 UGFzc3dvcmQ6\r\n"), Hear(), Say("235 ok\r\n")}));
    ConnectAndHello();
    EXPECT_EQ(client_.AuthLogin(), 1);
    EXPECT_EQ(Heard(), "EHLO client.test\r\nAUTH LOGIN\r\n\r\n\r\n");
}

TEST_F(SmtpClientTest, MultiLineReplySplitBetweenCrAndLf) {
    // A read that already holds a whole line ends in the CR of the next
    // line's CR LF: the following receive starts with its LF.
    struct Row {
        const char* name;
        std::vector<ScriptStep> pieces;
    };
    // The pauses make the pieces arrive in separate receives. After the first piece the client
    // must keep reading, although it already holds a whole line, and must neither lose the CR nor
    // take the late LF for a new line.
    const Row rows[] = {
        {"last LF alone", {Say("250-mx.test\r\n250 8BITMIME\r"), Pause(100), Say("\n")}},
        {"every LF alone",
         {Say("250-mx.test\r"), Pause(100), Say("\n250 8BITMIME\r"), Pause(100), Say("\n")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ScriptStep> script = {Say(kGreeting), Hear()};
        script.insert(script.end(), row.pieces.begin(), row.pieces.end());
        server_.Play(script);
        ConnectAndHello();
        EXPECT_EQ(client_.LastResponse().view(), "250-mx.test\r\n250 8BITMIME\r\n");
        // Called for its effect only: the connection must be closed and the script over before the
        // next row plays.
        Heard();
    }
}

// When EHLO is refused the client greets with HELO on the same connection. It then knows of no
// AUTH offer, so the login fails without sending a byte.
TEST_F(SmtpClientTest, HeloFallback) {
    server_.Play({Say(kGreeting), Hear(), Say("502 5.5.1 EHLO not implemented\r\n"), Hear(),
                  Say("250 mx.test\r\n")});
    ConnectAndHello();
    EXPECT_FALSE(client_.EhloAccepted());
    EXPECT_EQ(client_.AuthLogin(), 0);
    EXPECT_EQ(client_.Status(), status::kFailed);
    EXPECT_EQ(Heard(), "EHLO client.test\r\nHELO client.test\r\n") << "nothing sent for AUTH";

    // The same client is used again, now with both greetings refused. The failure is reported as
    // an unexpected response.
    server_.Play({Say(kGreeting), Hear(), Say("502 no\r\n"), Hear(), Say("501 no either\r\n")});
    ASSERT_EQ(client_.Connect(), 1);
    EXPECT_EQ(client_.Hello(), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    Heard();
}

TEST_F(SmtpClientTest, HeloOnNewConnectionWhenTheServerHungUp) {
    // The server refuses EHLO and resets the connection; HELO cannot be
    // sent there, so the client connects again and greets with HELO. The
    // reset must beat the client's HELO to the socket, which a loaded
    // machine may not let it do: a lost race fails with -2 and the
    // scenario is played again (bounded).
    bool reconnected = false;
    for (int attempt = 0; attempt < 10 && !reconnected; ++attempt) {
        // The steps after AcceptNext belong to the second connection, which has a greeting of its
        // own. The received bytes run over both connections, so EHLO and HELO appear one after the
        // other.
        server_.Play({Say(kGreeting), Hear(), Say("502 go away\r\n"), ResetConnection(),
                      AcceptNext(), Say(kGreeting), Hear(), Say("250 mx.test\r\n")});
        ASSERT_EQ(client_.Connect(), 1);
        const int result = client_.Hello();
        if (result == 0) {
            EXPECT_EQ(client_.Status(), status::kSocketError) << "only the lost race";
        }
        // Collected whether the attempt worked or not, so the next one does not start while this
        // script is still playing.
        const std::string heard = Heard();
        if (result == 1) {
            EXPECT_FALSE(client_.EhloAccepted());
            EXPECT_EQ(heard, "EHLO client.test\r\nHELO client.test\r\n");
            // The script can reach its end only through AcceptNext, so this proves that HELO went
            // over a new connection.
            EXPECT_TRUE(server_.Completed());
            reconnected = true;
        }
    }
    EXPECT_TRUE(reconnected);
}

TEST_F(SmtpClientTest, AddressLiteralWhenTheHostNameDoesNotResolve) {
    // Set after SetUp, which had made the client's name resolve. With no result from the lookup
    // the client greets with an address in brackets, the SMTP form of an address literal.
    platform::SetResolverForTesting([](const char*, platform::ResolvedHost&) { return false; });
    server_.Play({Say(kGreeting), Hear(), Say("250 hi\r\n")});
    ConnectAndHello();
    EXPECT_EQ(Heard(), "EHLO [127.0.0.1]\r\n");
}

TEST_F(SmtpClientTest, GreetingRefused) {
    // Connect reads the greeting itself. When refused, it says QUIT, closes the connection and
    // still reports the greeting's failure, not the outcome of the QUIT.
    server_.Play({Say("554 no service\r\n"), Hear(), Say("221 bye\r\n")});
    EXPECT_EQ(client_.Connect(), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_EQ(server_.Finish(), "QUIT\r\n");
}

TEST_F(SmtpClientTest, EnvelopeAndDataFailures) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        // A plain function pointer is enough because the lambdas capture nothing; the client is
        // passed in.
        int (*step)(SmtpClient&);
        EngineStatus expected;
        const char* heard;  // after EHLO
    };
    // Rows with an empty script fail before anything is sent: a missing recipient, or an address
    // whose CR LF would start a second command. A missing sender is different, as "<>" is the
    // valid empty return path. The other rows check a wrong code, 251 included, then silence
    // longer than the time-out, a connection closed within a reply, and a code with too few
    // digits.
    const Row rows[] = {
        {"251 to RCPT",
         {Hear(), Say("251 user not local; will forward\r\n")},
         [](SmtpClient& c) { return c.RcptTo("x@y.example"); },
         status::kUnexpectedResponse,
         "RCPT TO:<x@y.example>\r\n"},
        {"RCPT without address",
         {},
         [](SmtpClient& c) { return c.RcptTo(nullptr); },
         status::kFailed,
         ""},
        {"CR LF inside an address",
         {},
         [](SmtpClient& c) { return c.MailFrom("a@b.example>\r\nRCPT TO:<c@d.example"); },
         status::kInvalidParameter,
         ""},
        {"MAIL refused",
         {Hear(), Say("550 no\r\n")},
         [](SmtpClient& c) { return c.MailFrom(nullptr); },
         status::kUnexpectedResponse,
         "MAIL FROM:<>\r\n"},
        {"DATA refused",
         {Hear(), Say("503 need RCPT\r\n")},
         [](SmtpClient& c) { return c.SendData("x\r\n", false); },
         status::kUnexpectedResponse,
         "DATA\r\n"},
        {"data refused",
         {Hear(), Say("354 go\r\n"), HearUntil("\r\n.\r\n"), Say("554 spam\r\n")},
         [](SmtpClient& c) { return c.SendData("x\r\n", false); },
         status::kUnexpectedResponse,
         "DATA\r\nx\r\n.\r\n"},
        {"silence past the time-out",
         {Hear(), Pause(1500)},
         [](SmtpClient& c) { return c.MailFrom("a@b.example"); },
         status::kTimeout,
         "MAIL FROM:<a@b.example>\r\n"},
        {"closed mid-reply",
         {Hear(), Say("250-first line\r\n250"), Pause(30), Hangup()},
         [](SmtpClient& c) { return c.MailFrom("a@b.example"); },
         status::kConnectionClosed,
         "MAIL FROM:<a@b.example>\r\n"},
        {"reply too short",
         {Hear(), Say("25\r\n")},
         [](SmtpClient& c) { return c.MailFrom("a@b.example"); },
         status::kUnexpectedResponse,
         "MAIL FROM:<a@b.example>\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(Introduced(row.script));
        ConnectAndHello();
        EXPECT_EQ(row.step(client_), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        EXPECT_EQ(Heard(), std::string("EHLO client.test\r\n") + row.heard);
    }
}

TEST_F(SmtpClientTest, EmptyDataAndQuitRefused) {
    server_.Play(Introduced(
        {Hear(), Say("354 go\r\n"), Hear(), Say("250 empty\r\n"), Hear(), Say("500 what\r\n")}));
    ConnectAndHello();
    // The cast gives the null pointer its type, so the call takes the overload for C strings.
    // Missing text sends just ".\r\n", whereas DotStuff puts a CR LF before the marker for empty
    // text; a single Hear is therefore enough in the script.
    EXPECT_EQ(client_.SendData(static_cast<const char*>(nullptr), false), 1);
    // QUIT counts as done only when answered with 221. After the 500 the socket is still open, and
    // Heard closes it.
    EXPECT_EQ(client_.Disconnect(), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    EXPECT_TRUE(client_.IsConnected()) << "QUIT not answered 221: the connection stays open";
    EXPECT_EQ(Heard(), "EHLO client.test\r\nDATA\r\n.\r\nQUIT\r\n");
}

TEST_F(SmtpClientTest, SendCommand) {
    server_.Play(Introduced({Hear(), Say("250-first\r\n"), Pause(100), Say("250 second\r\n"),
                             Hear(), Say("500 unknown\r\n")}));
    ConnectAndHello();
    EXPECT_EQ(client_.SendCommand(nullptr), 0);
    EXPECT_EQ(client_.Status(), status::kInvalidParameter);
    // The command is given without a line end here and with one further down, yet each goes out
    // with exactly one CR LF.
    ASSERT_EQ(client_.SendCommand("NOOP"), 1);
    EXPECT_EQ(client_.LastResponse().view(), "250-first\r\n250 second\r\n") << "the whole reply";
    // Longer than the pause inside the first reply. Had its second line been left unread, it would
    // have arrived by now and would show up as the answer to the next command.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(client_.SendCommand("XYZZY\r\n"), 1) << "the code is not judged";
    EXPECT_EQ(client_.LastResponse().view(), "500 unknown\r\n");
    EXPECT_EQ(Heard(), "EHLO client.test\r\nNOOP\r\nXYZZY\r\n");
}

// A message with every kind of recipient: To, Cc, Bcc, a disclosed To
// group and an undisclosed Bcc group that repeats a mailbox.
OutgoingMessage MessageForEveryone() {
    OutgoingMessage message;
    EXPECT_TRUE(message.AddAuthor({"<from@a.example>", "Sender"}));
    EXPECT_TRUE(message.AddRecipient({"to@b.example", nullptr}, RCPT_TO));
    EXPECT_TRUE(message.AddRecipient({"cc@b.example", nullptr}, RCPT_CC));
    EXPECT_TRUE(message.AddRecipient({"bcc@b.example", nullptr}, RCPT_BCC));
    const MailboxView group[] = {{"g1@c.example", nullptr}, {"g2@c.example", nullptr}};
    EXPECT_TRUE(message.AddRecipientsGroup("Team", group, 2, RCPT_TO, true));
    const MailboxView hidden[] = {{"to@b.example", nullptr}};
    EXPECT_TRUE(message.AddRecipientsGroup("Hidden", hidden, 1, RCPT_BCC, false));
    EXPECT_TRUE(message.SetSubject("Envelope"));
    EXPECT_TRUE(message.SetTextualBody("line\r\n.\r\n.lead\r\nend", nullptr, nullptr, 0));
    return message;
}

// Single recipients come first in the order To, Cc, Bcc, then the members of the groups. The
// mailbox repeated in the hidden group gets a second RCPT: duplicates are not removed. This text
// must be kept in step with the message built above.
const char* const kEnvelope =
    "MAIL FROM:<from@a.example>\r\n"
    "RCPT TO:<to@b.example>\r\nRCPT TO:<cc@b.example>\r\nRCPT TO:<bcc@b.example>\r\n"
    "RCPT TO:<g1@c.example>\r\nRCPT TO:<g2@c.example>\r\nRCPT TO:<to@b.example>\r\n";

std::vector<ScriptStep> AcceptEnvelopeAndData() {
    std::vector<ScriptStep> steps;
    // Seven commands answered with 250: one MAIL and six RCPT. A recipient added to the message
    // needs one more round here.
    for (int i = 0; i < 7; ++i) {
        steps.push_back(Hear());
        steps.push_back(Say("250 ok\r\n"));
    }
    steps.push_back(Hear());
    steps.push_back(Say("354 go\r\n"));
    steps.push_back(HearUntil("\r\n.\r\n"));
    steps.push_back(Say("250 queued\r\n"));
    return steps;
}

TEST_F(SmtpClientTest, SendMessageEnvelopeInRecipientOrder) {
    server_.Play(Introduced(AcceptEnvelopeAndData()));
    OutgoingMessage message = MessageForEveryone();
    ConnectAndHello();
    ASSERT_EQ(client_.SendMessage(message, false, false), 1) << client_.Status();
    // The expected bytes are made from the text the message itself kept, so no header has to be
    // written out in the test. In that text the dots are still single; they are doubled only on
    // the way out.
    const std::string text(GetMessageText(message));
    ASSERT_FALSE(text.empty()) << "kept when clearAfter is not set";
    EXPECT_NE(text.find("\r\n.lead\r\n"), std::string::npos);
    EXPECT_EQ(Heard(),
              "EHLO client.test\r\n" + std::string(kEnvelope) + "DATA\r\n" + smtp::DotStuff(text));
}

// A message whose text is cleared after the send goes out with its body
// written straight from the message: the same bytes, the body's dots
// doubled where its lines begin, the first one included.
TEST_F(SmtpClientTest, SendMessageClearedAfterWritesTheBodyFromTheMessage) {
    server_.Play(Introduced(AcceptEnvelopeAndData()));
    OutgoingMessage message = MessageForEveryone();
    // The body begins with a dot right after the blank line that ends the headers. It is doubled
    // only if the writer knows, on passing from head to body, that a line starts there.
    ASSERT_TRUE(message.SetTextualBody(".first\r\nline\r\n.\r\n.lead\r\nend", nullptr, nullptr, 0));
    ConnectAndHello();
    ASSERT_EQ(client_.SendMessage(message, true, false), 1) << client_.Status();
    EXPECT_TRUE(GetMessageText(message).empty());
    const std::string heard = Heard();
    // The text is gone after the send, so the bytes cannot be compared with it as above. They are
    // checked from both ends instead: the known start, the known body, and the end of the headers
    // between them.
    const std::string start = "EHLO client.test\r\n" + std::string(kEnvelope) + "DATA\r\n";
    const std::string stuffedBody = "..first\r\nline\r\n..\r\n..lead\r\nend\r\n.\r\n";
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    ASSERT_EQ(heard.rfind(start, 0), 0u) << heard;
    // Keeps the subtraction below from wrapping round, as the sizes are unsigned.
    ASSERT_GT(heard.size(), start.size() + stuffedBody.size());
    EXPECT_EQ(heard.substr(heard.size() - stuffedBody.size()), stuffedBody);
    const std::string_view head = std::string_view(heard).substr(
        start.size(), heard.size() - start.size() - stuffedBody.size());
    EXPECT_TRUE(head.ends_with("Content-Transfer-Encoding: 7bit\r\n\r\n")) << head;
}

TEST_F(SmtpClientTest, SendMessageFailures) {
    // Only empty groups: rendering passes, no RCPT is sent.
    {
        server_.Play(Introduced({Hear(), Say("250 ok\r\n")}));
        OutgoingMessage message;
        ASSERT_TRUE(message.AddAuthor({"from@a.example", nullptr}));
        // The group is put into the message directly, with a name and no members. The lack of
        // recipients shows only once the envelope is under way, so MAIL has already been sent, but
        // DATA never is. The text is cleared even though the send failed.
        AddressGroup empty;
        empty.name.Assign("Nobody");
        message.toGroups.push_back(std::move(empty));
        ConnectAndHello();
        EXPECT_EQ(client_.SendMessage(message, true, false), 0);
        EXPECT_EQ(client_.Status(), status::kNoRecipients);
        EXPECT_TRUE(GetMessageText(message).empty());
        EXPECT_EQ(Heard(), "EHLO client.test\r\nMAIL FROM:<from@a.example>\r\n");
    }
    // A message that cannot be rendered: its status, nothing sent.
    {
        // The script ends after the greeting exchange: without an author the message fails before
        // MAIL.
        server_.Play(Introduced({}));
        OutgoingMessage message;
        ASSERT_TRUE(message.AddRecipient({"to@b.example", nullptr}, RCPT_TO));
        ConnectAndHello();
        EXPECT_EQ(client_.SendMessage(message, true, false), 0);
        EXPECT_EQ(client_.Status(), status::kNoAuthors);
        EXPECT_EQ(Heard(), "EHLO client.test\r\n");
    }
}

TEST_F(SmtpClientTest, ConnectAndSendWholeConversation) {
    std::vector<ScriptStep> script = {Say(kGreeting),
                                      Hear(),
                                      Say(kEhloReply),
                                      Hear(),
                                      Say("334 VXNlcm5hbWU6\r\n"),
                                      Hear(),
                                      Say("334 UGFzc3dvcmQ6\r\n"),
                                      Hear(),
                                      Say("235 ok\r\n")};
    // Written out in full because ConnectAndSend does everything itself, from the greeting to
    // QUIT. The steps must follow its order: login, envelope, data, QUIT.
    for (ScriptStep& step : AcceptEnvelopeAndData()) script.push_back(step);
    script.push_back(Hear());
    script.push_back(Say("221 bye\r\n"));
    server_.Play(script);
    client_.SetUserName("user");
    client_.SetPassword("pass");
    OutgoingMessage message = MessageForEveryone();
    ASSERT_EQ(client_.ConnectAndSend(message, true, false, false), 1) << client_.Status();
    EXPECT_FALSE(client_.IsConnected());
    const std::string text(GetMessageText(message));
    // Finish is enough here, as the client has closed the connection after the 221.
    EXPECT_EQ(server_.Finish(), "EHLO client.test\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\n" +
                                    std::string(kEnvelope) + "DATA\r\n" + smtp::DotStuff(text) +
                                    "QUIT\r\n");
}

TEST_F(SmtpClientTest, ConnectAndSendKeepsTheFailingStatus) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        bool login;
        EngineStatus expected;
        const char* heard;
    };
    // Each failure is followed by QUIT, and the status stays that of the step that failed. In the
    // last row QUIT is refused as well, but the recipient's failure is still the one reported. The
    // rows without login show that credentials being set does not cause an AUTH.
    const Row rows[] = {
        {"HELO refused",
         {Say(kGreeting), Hear(), Say("502 no\r\n"), Hear(), Say("550 no\r\n"), Hear(),
          Say("221 bye\r\n")},
         false,
         status::kUnexpectedResponse,
         "EHLO client.test\r\nHELO client.test\r\nQUIT\r\n"},
        {"login refused",
         {Say(kGreeting), Hear(), Say(kEhloReply), Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(),
          Say("334 UGFzc3dvcmQ6\r\n"), Hear(), Say("535 no\r\n"), Hear(), Say("221 bye\r\n")},
         true,
         status::kAuthFailed,
         "EHLO client.test\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\nQUIT\r\n"},
        {"recipient refused, QUIT refused too",
         {Say(kGreeting), Hear(), Say(kEhloReply), Hear(), Say("250 ok\r\n"), Hear(),
          Say("550 no such user\r\n"), Hear(), Say("500 what\r\n")},
         false,
         status::kUnexpectedResponse,
         "EHLO client.test\r\nMAIL FROM:<from@a.example>\r\nRCPT TO:<to@b.example>\r\nQUIT\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        client_.SetUserName("user");
        client_.SetPassword("pass");
        OutgoingMessage message = MessageForEveryone();
        EXPECT_EQ(client_.ConnectAndSend(message, row.login, true, false), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        EXPECT_TRUE(GetMessageText(message).empty());
        // After a refused QUIT the connection may still be open, so the bytes are collected
        // through Heard.
        EXPECT_EQ(Heard(), row.heard);
    }
    // Nothing to connect to: the connection's own failure.
    client_.SetServerPort(ClosedPort());
    OutgoingMessage message = MessageForEveryone();
    EXPECT_EQ(client_.ConnectAndSend(message, false, true, false), 0);
    EXPECT_EQ(client_.Status(), status::kSocketError);
}

TEST(SmtpMemoryTest, DataOutOfMemoryStillEndsTheDataPhase) {
    platform::SetHostNameForTesting("client");
    // Holds neither dots nor line ends, so ".\r\n" can occur only at the end of the data and the
    // stuffed form is simply the text with "\r\n.\r\n" added.
    const std::string text(4000, 'z');
    // Round n makes a later allocation fail than the round before, until a send finishes without
    // reaching the failing one. That round must succeed and ends the loop; 200 is only an upper
    // bound.
    for (std::size_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        ScriptServer server;
        // ".\r\n" ends both the whole text and the empty message.
        server.Play({Hear(), Say("354 go\r\n"), HearUntil(".\r\n"), Say("250 ok\r\n")});
        SmtpClient client;
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.SetTimeout(1);
        ASSERT_EQ(client.MailConnection::Connect(), 1);
        int result;
        bool triggered;
        {
            // Covers the send alone, so setting up the connection and collecting the bytes are not
            // part of the count. Whether the failure happened has to be read before the scope
            // ends.
            AllocFailureScope scope(n);
            result = client.SendData(text, false);
            triggered = scope.Triggered();
        }
        client.MailConnection::Disconnect();
        std::string heard = server.Finish();
        if (!triggered) {
            EXPECT_EQ(result, 1);
            break;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(client.Status(), status::kNoMemory);
        // Memory ran out reading a reply or reading the last reply: the
        // dots are doubled while writing, so the data itself needs none.
        EXPECT_TRUE(heard == "DATA\r\n" || heard == "DATA\r\n" + text + "\r\n.\r\n")
            << heard.size();
    }
    platform::SetHostNameForTesting("");
}

}  // namespace
}  // namespace eml
