// The protocol trace of whole sessions against the real servers: every
// command and reply is there, message data only by its first lines, and
// no password, token or AUTH payload in any form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/base64.h"
#include "transport/pop3_client.h"
#include "transport/real_servers.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

using namespace eml::testing;
using Mechanism = SmtpClient::AuthMechanism;

// Keeps each traced line twice: `lines` apart, for exact comparison, and `all` joined, so that one
// search covers every session and a failure can print the whole trace.
struct TraceLog {
    std::vector<std::string> lines;  // "> " sent, "< " received
    std::string all;
};

// Trace callback for both clients. `context` must be the TraceLog given to SetTrace, and that log
// has to live as long as the client can still trace; the tests declare it before the client for
// this reason.
void Record(MailConnection*, TraceDirection direction, std::string_view line, void* context) {
    auto* log = static_cast<TraceLog*>(context);
    std::string entry = (direction == TraceDirection::kSent ? "> " : "< ") + std::string(line);
    // The entry goes into `all` first, because the next line moves it away.
    log->all += entry + "\n";
    log->lines.push_back(std::move(entry));
}

std::string Base64(std::string_view text) {
    EncodedText encoded;
    EXPECT_TRUE(Base64Encode(encoded, text, true));
    return std::string(encoded.view());
}

bool Has(const TraceLog& log, std::string_view line) {
    for (const std::string& entry : log.lines) {
        if (entry == line) return true;
    }
    return false;
}

TEST(TraceTest, SessionsTraceEveryLineAndNoSecret) {
    SmtpTestServer smtp;
    if (!smtp.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << smtp.Why();
    std::string data;
    for (int i = 0; i < 20; ++i) data += "line " + std::to_string(i) + "\r\n";
    TraceLog log;
    // One log collects the sessions of all three mechanisms, so the search for secrets below
    // covers each way of sending a credential.
    for (Mechanism mechanism : {Mechanism::kLogin, Mechanism::kPlain, Mechanism::kXOAuth2}) {
        SmtpClient client;
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(smtp.Port());
        client.SetTimeout(20);
        client.SetUserName(SmtpTestServer::kUser);
        client.SetPassword(SmtpTestServer::kPassword);
        client.SetToken(SmtpTestServer::kToken);
        client.SetAuthMechanism(mechanism);
        client.SetTrace(&Record, &log, false);
        ASSERT_EQ(client.Open(), 1) << client.Status();
        ASSERT_EQ(client.Authenticate(), 1) << client.Status();
        ASSERT_EQ(client.MailFrom("ann@a.example"), 1);
        ASSERT_EQ(client.RcptTo("bob@b.example"), 1);
        ASSERT_EQ(client.SendData(data, false), 1);
        ASSERT_EQ(client.Disconnect(), 1);
    }
    Pop3TestServer pop3;
    // The checks below read one log of both protocols, so they need this server as well.
    if (!pop3.Start({"Subject: kept\r\n\r\n" + data}))
        GTEST_SKIP() << "POP3 test server unavailable: " << pop3.Why();
    Pop3Client reader;
    reader.SetServerAddress("127.0.0.1");
    reader.SetServerPort(pop3.Port());
    reader.SetTimeout(20);
    reader.SetUserName(Pop3TestServer::kUser);
    reader.SetPassword(Pop3TestServer::kPassword);
    reader.SetTrace(&Record, &log, false);
    ASSERT_EQ(reader.Connect(), 1);
    ASSERT_EQ(reader.Login(), 1);
    std::string text;
    ASSERT_EQ(reader.RetrieveText(1, false, false, text), 1);
    ASSERT_EQ(reader.Disconnect(), 1);

    const std::string user = SmtpTestServer::kUser;
    // Holds the secrets both plain and in the base64 forms that travel: the password alone, the
    // PLAIN response (zero byte, user, zero byte, password) and the XOAUTH2 response. The leading
    // zero byte is built with a count, since a literal "\0" would give an empty string.
    const std::string secrets[] = {
        SmtpTestServer::kPassword,
        Base64(SmtpTestServer::kPassword),
        SmtpTestServer::kToken,
        Base64(std::string(1, '\0') + user + '\0' + SmtpTestServer::kPassword),
        Base64(smtp::XOAuth2Response(user, SmtpTestServer::kToken)),
        Pop3TestServer::kPassword,
        Base64(Pop3TestServer::kPassword),
    };
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.all.find(secret), std::string::npos) << secret << " in\n" << log.all;
    }
    // These lines must be present too; an empty log would pass the search for secrets.
    EXPECT_TRUE(Has(log, "> AUTH LOGIN")) << log.all;
    EXPECT_TRUE(Has(log, "> <redacted>"));
    EXPECT_TRUE(Has(log, "< 334 <redacted>"));
    // PLAIN and XOAUTH2 carry their payload on the command line, so the mechanism stays readable
    // and only the rest is replaced.
    EXPECT_TRUE(Has(log, "> AUTH PLAIN <redacted>"));
    EXPECT_TRUE(Has(log, "> AUTH XOAUTH2 <redacted>"));
    EXPECT_TRUE(Has(log, "> PASS <redacted>"));
    EXPECT_TRUE(Has(log, "> USER reader"));
    EXPECT_TRUE(Has(log, "> MAIL FROM:<ann@a.example>"));
    EXPECT_TRUE(Has(log, "< 221 Bye"));
    // Data: its first lines, then its size, sent and received alike.
    EXPECT_TRUE(Has(log, "> line 4"));
    EXPECT_FALSE(Has(log, "> line 5"));
    // Five lines of 8 bytes are shown, and the closing "." with its CR LF adds 3: 170 - 40 + 3 =
    // 133 bytes left.
    EXPECT_TRUE(
        Has(log, "> <" + std::to_string(data.size() - 5 * 8 + 3) + " more bytes of message data>"))
        << log.all;
    EXPECT_TRUE(Has(log, "< line 2"));
    EXPECT_FALSE(Has(log, "< line 10"));
}

TEST(TraceTest, WholeDataWhenAsked) {
    SmtpTestServer smtp;
    if (!smtp.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << smtp.Why();
    TraceLog log;
    SmtpClient client;
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(smtp.Port());
    client.SetTimeout(20);
    client.SetTrace(&Record, &log, true);
    ASSERT_EQ(client.Open(), 1) << client.Status();
    ASSERT_EQ(client.MailFrom("ann@a.example"), 1);
    ASSERT_EQ(client.RcptTo("bob@b.example"), 1);
    std::string data;
    for (int i = 0; i < 20; ++i) data += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(client.SendData(data, false), 1);
    EXPECT_TRUE(Has(log, "> line 19")) << log.all;
    EXPECT_TRUE(Has(log, "> ."));
    // Removing the callback in mid-session must take effect at once: the QUIT that Disconnect
    // sends next may not reach the log.
    client.SetTrace(nullptr, nullptr, false);
    ASSERT_EQ(client.Disconnect(), 1);
    EXPECT_FALSE(Has(log, "> QUIT"));
}

}  // namespace
}  // namespace eml
