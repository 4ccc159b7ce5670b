// SMTP login mechanisms: AUTH PLAIN and XOAUTH2 against aiosmtpd, whose
// authenticator checks the exact decoded values, and the automatic choice
// from scripted EHLO lists.
#include <gtest/gtest.h>

#include <string>

#include "codecs/base64.h"
#include "transport/real_servers.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

using namespace eml::testing;
using Mechanism = SmtpClient::AuthMechanism;

// Runs SmtpClient through login twice over: a table of credentials against a live server, then an
// automatic choice checked byte for byte against scripted EHLO replies. Each row builds its own
// client and calls Open before Authenticate, because ChosenMechanism is already expected to hold
// the final choice between the two. The first test judges the result and status of a login, while
// the second has the server refuse each login and judges only the AUTH line that was sent.
TEST(SmtpAuthTest, PlainAndXOAuth2AgainstTheRealServer) {
    SmtpTestServer server;
    if (!server.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << server.Why();
    struct Case {
        Mechanism mechanism;
        const char* password;
        const char* token;
        Mechanism chosen;
        // A token that is missing altogether gives kFailed, while a password or token that the
        // server turns down gives kAuthFailed.
        EngineStatus expected;
    } cases[] = {
        {Mechanism::kPlain, SmtpTestServer::kPassword, nullptr, Mechanism::kPlain,
         status::kSuccess},
        {Mechanism::kPlain, "wrong", nullptr, Mechanism::kPlain, status::kAuthFailed},
        {Mechanism::kXOAuth2, "unused", SmtpTestServer::kToken, Mechanism::kXOAuth2,
         status::kSuccess},
        {Mechanism::kXOAuth2, "unused", "stale token", Mechanism::kXOAuth2, status::kAuthFailed},
        {Mechanism::kXOAuth2, "unused", nullptr, Mechanism::kXOAuth2, status::kFailed},
        {Mechanism::kAutomatic, "unused", SmtpTestServer::kToken, Mechanism::kXOAuth2,
         status::kSuccess},
        {Mechanism::kAutomatic, SmtpTestServer::kPassword, nullptr, Mechanism::kPlain,
         status::kSuccess},
        {Mechanism::kLogin, SmtpTestServer::kPassword, nullptr, Mechanism::kLogin,
         status::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mechanism)) + " " + c.password);
        SmtpClient client;
        client.SetServerAddress("127.0.0.1");
        client.SetServerPort(server.Port());
        client.SetTimeout(20);
        client.SetUserName(SmtpTestServer::kUser);
        client.SetPassword(c.password);
        client.SetToken(c.token);
        client.SetAuthMechanism(c.mechanism);
        ASSERT_EQ(client.Open(), 1) << client.Status();
        EXPECT_EQ(client.ChosenMechanism(), c.chosen);
        const int result = client.Authenticate();
        if (c.expected == status::kSuccess) {
            EXPECT_EQ(result, 1) << client.Status();
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(client.Status(), c.expected);
        }
        // A refusal leaves the session usable: the server answers QUIT.
        EXPECT_EQ(client.Disconnect(), 1);
    }
}

// Bad base64 marks the test as failed but does not stop it. The result is a copy, since decoded is
// gone once the function returns.
std::string Decoded(std::string_view base64) {
    DecodedData decoded;
    EXPECT_TRUE(Base64Decode(decoded, base64));
    return std::string(decoded.view());
}

// The rows fix the order of preference: XOAUTH2 when it is listed and a token is set, then PLAIN,
// then LOGIN, which is also used when no AUTH line is sent. Lower case and the "AUTH=" form are
// covered too.
TEST(SmtpAuthTest, AutomaticChoiceFromTheEhloList) {
    using namespace std::string_literals;
    struct Case {
        const char* authLine;  // the EHLO reply's AUTH line, "" for none
        const char* token;
        // A std::string built from s literals, because PLAIN's response starts with a NUL that
        // would cut a C string short. The XOAUTH2 row is split after \x01 because the "a" of
        // "auth" would otherwise be read as a further hex digit.
        std::string command;  // the client's AUTH line, its initial response decoded
    } cases[] = {
        {"250-AUTH LOGIN PLAIN XOAUTH2\r\n", "tok",
         "AUTH XOAUTH2 user=ann\x01"s + "auth=Bearer tok\x01\x01"s},
        {"250-AUTH LOGIN PLAIN XOAUTH2\r\n", nullptr, "AUTH PLAIN \0ann\0pw"s},
        {"250-auth xoauth2 login\r\n", nullptr, "AUTH LOGIN"},
        {"250-AUTH=PLAIN\r\n", "tok", "AUTH PLAIN \0ann\0pw"s},
        {"250-AUTH LOGIN\r\n", "tok", "AUTH LOGIN"},
        {"", nullptr, "AUTH LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authLine);
        ScriptServer server;
        ASSERT_TRUE(server.Listening());
        // authLine sits in the middle of a multi-line reply, so it needs the "250-" form; "250
        // 8BITMIME" ends the reply. The 535 answers the AUTH command itself, so a LOGIN client is
        // refused before it sends a name or password.
        server.Play({Say("220 mx\r\n"), Hear(),
                     Say(std::string("250-mx\r\n") + c.authLine + "250 8BITMIME\r\n"), Hear(),
                     Say("535 no\r\n"), WaitForClose()});
        {
            SmtpClient client;
            client.SetServerAddress("127.0.0.1");
            client.SetServerPort(server.Port());
            client.SetTimeout(5);
            client.SetUserName("ann");
            client.SetPassword("pw");
            client.SetToken(c.token);
            client.SetAuthMechanism(Mechanism::kAutomatic);
            ASSERT_EQ(client.Open(), 1) << client.Status();
            EXPECT_EQ(client.Authenticate(), 0);
        }
        std::string sent = server.Finish();
        // Drops the EHLO line; the next step cuts the rest down to the AUTH line.
        sent = sent.substr(sent.find("\r\n") + 2);
        sent = sent.substr(0, sent.find("\r\n"));
        // Position 5 is just past "AUTH ", so this finds the space after the mechanism. "AUTH
        // PLAIN AGFubgBwdw==" splits at 10 and its tail decodes to NUL ann NUL pw; "AUTH LOGIN"
        // has no second space and is compared as it is.
        const std::size_t space = sent.find(' ', 5);
        if (space != std::string::npos)
            sent = sent.substr(0, space + 1) + Decoded(sent.substr(space + 1));
        EXPECT_EQ(sent, c.command);
    }
}

}  // namespace
}  // namespace eml
