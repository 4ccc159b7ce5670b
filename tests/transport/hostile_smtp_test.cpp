// The SMTP client against servers that misbehave or refuse: each row is a
// scripted server, and the test compares the exact bytes the client sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/outgoing_message.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"
#include "writer/mime_writer.h"

namespace eml {
namespace {

using namespace eml::testing;

const char* const kGreeting = "220 mx.test ESMTP ready\r\n";
// Two lines, of which only the last has a space after the code. The client must read both before
// it sends its next command.
const char* const kEhloReply = "250-mx.test\r\n250 AUTH LOGIN\r\n";

// A new fixture is made for each test, but the rows inside a test share one server and one client.
// Whatever a row leaves in the client, such as its last status, is still there when the next row
// starts.
class HostileSmtpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        // Fixes the name sent with EHLO and HELO to client.test, so the expected bytes do not
        // depend on the machine. The setting lives outside the fixture, which is why TearDown has
        // to undo it.
        UseTestClientName();
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        // The scripts' pauses of 1500 ms are chosen to outlast this one second.
        client_.SetTimeout(1);
        client_.SetUserName("user");
        client_.SetPassword("pass");
    }
    void TearDown() override { ForgetTestClientName(); }
    // Closes first and collects afterwards, because a script waiting for more input ends only when
    // the connection does. The base class Disconnect sends no QUIT, which would otherwise appear
    // in the compared bytes.
    std::string Heard() {
        client_.MailConnection::Disconnect();
        return server_.Finish();
    }
    // Puts the greeting and the EHLO exchange in front, so the steps passed in begin with the
    // first command after Open.
    static std::vector<ScriptStep> Introduced(std::vector<ScriptStep> rest) {
        std::vector<ScriptStep> script = {Say(kGreeting), Hear(), Say(kEhloReply)};
        script.insert(script.end(), rest.begin(), rest.end());
        return script;
    }

    // Declared before the client and so destroyed after it: the client's connection goes away
    // while the server still exists.
    ScriptServer server_;
    SmtpClient client_;
};

// EXPECT is used because the ASSERT macros work only in functions that return void. The two
// addresses reappear in the expected MAIL and RCPT lines.
OutgoingMessage SimpleMessage() {
    OutgoingMessage message;
    EXPECT_TRUE(message.AddAuthor({"from@a.example", nullptr}));
    EXPECT_TRUE(message.AddRecipient({"to@b.example", nullptr}, RCPT_TO));
    EXPECT_TRUE(message.SetSubject("Hostile"));
    EXPECT_TRUE(message.SetTextualBody("body", nullptr, nullptr, 0));
    return message;
}

// The heard text with every message text between DATA and its end marker
// replaced by "<data>", so scripts can be compared whatever was rendered.
// A DATA followed by another before the marker sent no text.
std::string WithoutData(std::string heard) {
    // With "DATA\r\nhi\r\n.\r\nRSET\r\n", start is 6 and end is 8, so 8 + 5 - 6 = 7 bytes are
    // replaced and "DATA\r\n<data>RSET\r\n" remains. The search then goes on one character past
    // this DATA to find the next transaction.
    for (std::size_t at = heard.find("DATA\r\n"); at != std::string::npos;
         at = heard.find("DATA\r\n", at + 1)) {
        const std::size_t start = at + 6;
        const std::size_t end = heard.find("\r\n.\r\n", start);
        // A text without its end marker stays as it is, so a comparison shows what was really
        // sent.
        if (end == std::string::npos) break;
        // Without this check, a refused DATA would swallow everything up to the end marker of the
        // next message. When no other DATA follows, find gives npos, the largest value, and the
        // test is false.
        if (heard.find("DATA\r\n", start) < end) continue;
        heard.replace(start, end + 5 - start, "<data>");
    }
    return heard;
}

TEST_F(HostileSmtpTest, FailedConnectLeavesNoSession) {
    struct Row {
        const char* name;
        std::vector<ScriptStep> script;
        EngineStatus expected;
        const char* heard;
    };
    // The refusals end with a QUIT, the time-outs do not. In the QUIT row the missing answer must
    // not turn the status into a time-out: the refusal of the greeting is what the caller has to
    // see. "220-mx.test" alone promises another line, so it counts as an unfinished greeting.
    const Row rows[] = {
        {"greeting never comes", {Pause(1500)}, status::kTimeout, ""},
        {"greeting cut short", {Say("220-mx.test\r\n"), Pause(1500)}, status::kTimeout, ""},
        {"greeting refused, QUIT not answered",
         {Say("554 no service\r\n"), Hear(), Pause(1500)},
         status::kUnexpectedResponse,
         "QUIT\r\n"},
        {"EHLO and HELO refused",
         {Say(kGreeting), Hear(), Say("502 no\r\n"), Hear(), Say("501 no\r\n"), Hear(),
          Say("221 bye\r\n")},
         status::kUnexpectedResponse,
         "EHLO client.test\r\nHELO client.test\r\nQUIT\r\n"},
        {"EHLO not answered",
         {Say(kGreeting), Hear(), Pause(1500)},
         status::kTimeout,
         "EHLO client.test\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Play(row.script);
        EXPECT_EQ(client_.Open(), 0);
        EXPECT_EQ(client_.Status(), row.expected);
        EXPECT_FALSE(client_.IsConnected());
        // Nothing more reaches the server: the session is gone.
        OutgoingMessage message = SimpleMessage();
        EXPECT_EQ(client_.SendMessage(message, true, false), 0);
        // The status changes from the connect failure to kFailed, which shows that SendMessage
        // itself refused to work without a session.
        EXPECT_EQ(client_.Status(), status::kFailed);
        EXPECT_EQ(client_.SendCommand("NOOP"), 0);
        EXPECT_EQ(client_.Status(), status::kFailed);
        // Finish is called directly because the client has already closed its side. The exact
        // comparison proves that neither the message nor the NOOP reached the server.
        EXPECT_EQ(server_.Finish(), row.heard);
    }
}

TEST_F(HostileSmtpTest, SendCommandIsOneCommandWithItsWholeReply) {
    struct Row {
        const char* command;
        std::vector<ScriptStep> script;
        EngineStatus expected;
        const char* response;  // LastResponse after the call
        const char* heard;     // after EHLO
    };
    // A CR or LF inside a command would smuggle in a second one, so those rows must fail before
    // anything is sent. A single CRLF at the end is allowed and not doubled, as XYZZY shows, while
    // a second CRLF or a lone CR or LF is refused. A 500 reply still counts as success: the call
    // reports that a reply came, not what it says.
    const Row rows[] = {
        {"NOOP\r\nRSET\r\nMAIL FROM:<x@y>", {}, status::kInvalidParameter, "", ""},
        {"NOOP\n", {}, status::kInvalidParameter, "", ""},
        {"NO\rOP", {}, status::kInvalidParameter, "", ""},
        {"NOOP\r\n\r\n", {}, status::kInvalidParameter, "", ""},
        {"NOOP\r", {}, status::kInvalidParameter, "", ""},
        {"HELP",
         {Hear(), Say("214-first\r\n"), Pause(100), Say("214 second\r\n")},
         status::kSuccess,
         "214-first\r\n214 second\r\n",
         "HELP\r\n"},
        {"XYZZY\r\n",
         {Hear(), Say("500-unknown\r\n500 really\r\n")},
         status::kSuccess,
         "500-unknown\r\n500 really\r\n",
         "XYZZY\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        std::vector<ScriptStep> script = Introduced(row.script);
        // The next command gets its own reply: the session stays in step.
        script.push_back(Hear());
        script.push_back(Say("250 ok\r\n"));
        server_.Play(script);
        ASSERT_EQ(client_.Open(), 1) << client_.Status();
        EXPECT_EQ(client_.SendCommand(row.command), row.expected == status::kSuccess ? 1 : 0);
        // LastResponse is compared only after a success and the status only after a failure, since
        // a success leaves an older status in place.
        if (row.expected == status::kSuccess) {
            EXPECT_EQ(client_.LastResponse().view(), row.response);
        } else {
            EXPECT_EQ(client_.Status(), row.expected);
        }
        // After a refused command this NOOP must be the first thing the server hears since EHLO.
        // Had any part of the refused text gone out, it would have taken the reply meant for the
        // NOOP.
        ASSERT_EQ(client_.SendCommand("NOOP"), 1);
        EXPECT_EQ(client_.LastResponse().view(), "250 ok\r\n");
        EXPECT_EQ(Heard(), std::string("EHLO client.test\r\n") + row.heard + "NOOP\r\n");
    }
}

TEST_F(HostileSmtpTest, LoginSendsThePasswordOnlyWhenAsked) {
    struct Row {
        const char* name;
        const char* first;  // the first challenge line
        const char* answers;
    };
    // The answers are the same two lines in one of two orders, and the order shows how the client
    // read the first challenge. The first six rows expect one order; the last three, which differ
    // in case or in trailing characters, expect the other.
    const Row rows[] = {
        {"not base64", "334 !!!?\r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"empty", "334 \r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"code alone", "334\r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"unknown prompt", "334 V2hvPw==\r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"two colons", "334 UGFzc3dvcmQ6Og==\r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"Pass? is not the word", "334 UGFzcz8=\r\n", "dXNlcg==\r\ncGFzcw==\r\n"},
        {"upper case", "334 UEFTU1dPUkQ=\r\n", "cGFzcw==\r\ndXNlcg==\r\n"},
        {"colon, space and NUL", "334 cGFzc3dvcmQ6IAA=\r\n", "cGFzcw==\r\ndXNlcg==\r\n"},
        {"trailing space", "334 UGFzc3dvcmQg\r\n", "cGFzcw==\r\ndXNlcg==\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second challenge gets the other answer, whatever it says.
        server_.Play(Introduced(
            {Hear(), Say(row.first), Hear(), Say("334 UGFzcz8=\r\n"), Hear(), Say("235 ok\r\n")}));
        ASSERT_EQ(client_.Open(), 1) << client_.Status();
        EXPECT_EQ(client_.AuthLogin(), 1) << client_.Status();
        // The exact comparison also catches an answer sent twice or a third answer.
        EXPECT_EQ(Heard(), std::string("EHLO client.test\r\nAUTH LOGIN\r\n") + row.answers);
    }
}

// The server asks again where the final result is due. The client must give up with a failure and
// send neither answer a second time.
TEST_F(HostileSmtpTest, LoginWithAThirdChallenge) {
    server_.Play(Introduced({Hear(), Say("334 VXNlcm5hbWU6\r\n"), Hear(),
                             Say("334 UGFzc3dvcmQ6\r\n"), Hear(), Say("334 VXNlcm5hbWU6\r\n")}));
    ASSERT_EQ(client_.Open(), 1) << client_.Status();
    EXPECT_EQ(client_.AuthLogin(), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    EXPECT_EQ(Heard(), "EHLO client.test\r\nAUTH LOGIN\r\ndXNlcg==\r\ncGFzcw==\r\n");
}

// Steps of a transaction the server accepts whole.
std::vector<ScriptStep> Accepted() {
    // Three commands with their replies, then the message text. HearUntil waits for the end
    // marker, so "250 queued" is not sent while the text is still arriving.
    return {Hear(),
            Say("250 ok\r\n"),
            Hear(),
            Say("250 ok\r\n"),
            Hear(),
            Say("354 go\r\n"),
            HearUntil("\r\n.\r\n"),
            Say("250 queued\r\n")};
}

// A failed transaction is cleared with RSET, sent only when the next message starts. A row joins
// the steps of the first message, the RSET exchange and, if the second message is to succeed, a
// whole accepted transaction.
TEST_F(HostileSmtpTest, FailedTransactionIsResetBeforeTheNextMessage) {
    const char* const kTransaction =
        "MAIL FROM:<from@a.example>\r\nRCPT TO:<to@b.example>\r\nDATA\r\n<data>";
    struct Row {
        const char* name;
        std::vector<ScriptStep> first;  // the first transaction
        int firstResult;
        std::vector<ScriptStep> reset;  // before the second
        int secondResult;
        EngineStatus secondStatus;
        std::string heard;  // after EHLO
    };
    // After two accepted messages no RSET may appear. In "DATA refused" the word DATA is followed
    // directly by RSET, the case WithoutData has to skip. When RSET itself is refused, the second
    // message fails before its MAIL command.
    const Row rows[] = {
        {"both accepted: no RSET",
         Accepted(),
         1,
         {},
         1,
         status::kSuccess,
         std::string(kTransaction) + kTransaction},
        {"MAIL refused",
         {Hear(), Say("550 no\r\n")},
         0,
         {Hear(), Say("250 reset\r\n")},
         1,
         status::kSuccess,
         std::string("MAIL FROM:<from@a.example>\r\nRSET\r\n") + kTransaction},
        {"RCPT refused",
         {Hear(), Say("250 ok\r\n"), Hear(), Say("550 no such user\r\n")},
         0,
         {Hear(), Say("250 reset\r\n")},
         1,
         status::kSuccess,
         std::string("MAIL FROM:<from@a.example>\r\nRCPT TO:<to@b.example>\r\nRSET\r\n") +
             kTransaction},
        {"DATA refused",
         {Hear(), Say("250 ok\r\n"), Hear(), Say("250 ok\r\n"), Hear(), Say("554 no\r\n")},
         0,
         {Hear(), Say("250 reset\r\n")},
         1,
         status::kSuccess,
         std::string("MAIL FROM:<from@a.example>\r\nRCPT TO:<to@b.example>\r\nDATA\r\nRSET\r\n") +
             kTransaction},
        {"data refused",
         {Hear(), Say("250 ok\r\n"), Hear(), Say("250 ok\r\n"), Hear(), Say("354 go\r\n"),
          HearUntil("\r\n.\r\n"), Say("554 spam\r\n")},
         0,
         {Hear(), Say("250 reset\r\n")},
         1,
         status::kSuccess,
         std::string(kTransaction) + "RSET\r\n" + kTransaction},
        {"RSET refused",
         {Hear(), Say("550 no\r\n")},
         0,
         {Hear(), Say("500 what\r\n")},
         0,
         status::kUnexpectedResponse,
         "MAIL FROM:<from@a.example>\r\nRSET\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ScriptStep> script = Introduced(row.first);
        script.insert(script.end(), row.reset.begin(), row.reset.end());
        // With a refused RSET the script stops there, because Completed below requires that no
        // step is left over.
        if (row.secondResult == 1) {
            for (ScriptStep& step : Accepted()) script.push_back(step);
        }
        server_.Play(script);
        ASSERT_EQ(client_.Open(), 1) << client_.Status();
        OutgoingMessage first = SimpleMessage();
        EXPECT_EQ(client_.SendMessage(first, true, false), row.firstResult);
        OutgoingMessage second = SimpleMessage();
        EXPECT_EQ(client_.SendMessage(second, true, false), row.secondResult);
        // The status of a failure stays until the next failure.
        if (row.secondResult == 0) {
            EXPECT_EQ(client_.Status(), row.secondStatus);
        }
        EXPECT_EQ(WithoutData(Heard()), "EHLO client.test\r\n" + row.heard);
        // Checked after Heard, which has finished the script by then. It catches a client that
        // stopped early and left replies unused.
        EXPECT_TRUE(server_.Completed());
    }
}

// The need for a reset belongs to the connection, not to the client object. The first message
// fails at MAIL and the server hangs up; after the second Open the next message must start with
// MAIL, without a RSET.
TEST_F(HostileSmtpTest, ANewConnectionNeedsNoReset) {
    server_.Play(
        Introduced({Hear(), Say("550 no\r\n"), Hangup(), AcceptNext(), Say(kGreeting), Hear(),
                    Say(kEhloReply), Hear(), Say("250 ok\r\n"), Hear(), Say("250 ok\r\n"), Hear(),
                    Say("354 go\r\n"), HearUntil("\r\n.\r\n"), Say("250 queued\r\n")}));
    ASSERT_EQ(client_.Open(), 1) << client_.Status();
    OutgoingMessage first = SimpleMessage();
    EXPECT_EQ(client_.SendMessage(first, true, false), 0);
    ASSERT_EQ(client_.Open(), 1) << client_.Status();
    OutgoingMessage second = SimpleMessage();
    EXPECT_EQ(client_.SendMessage(second, true, false), 1) << client_.Status();
    // The server collects both connections into one text, so the second EHLO marks where the new
    // session begins.
    EXPECT_EQ(WithoutData(Heard()),
              "EHLO client.test\r\nMAIL FROM:<from@a.example>\r\n"
              "EHLO client.test\r\nMAIL FROM:<from@a.example>\r\nRCPT TO:<to@b.example>\r\n"
              "DATA\r\n<data>");
}

}  // namespace
}  // namespace eml
