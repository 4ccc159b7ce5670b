// The clients over TLS against real servers on loopback (aiosmtpd with
// STARTTLS or implicit TLS, Dovecot with STLS and implicit TLS), with
// certificates from a private authority that the test makes; and scripted
// servers for what a real one never does.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "transport/pop3_client.h"
#include "transport/real_servers.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

using namespace eml::testing;
using Security = MailConnection::Security;

// Drives the SMTP and POP3 clients through plain, STARTTLS or STLS, and implicit TLS sessions,
// checking both what works and which status a refusal leaves. A test starts a server, points a
// client at it with its settings, then opens the connection; settings come first because the
// handshake and its checks happen inside Open or Connect. Successful sessions go on to log in or
// move a message, while refused ones must also end disconnected. The certificates are static and
// shared by a whole suite, and the POP3 fixture builds on this one, adding a mail server of its
// own.
class TlsTest : public ::testing::Test {
  protected:
    // The outcome is kept in made_ rather than asserted, so that SetUp can turn a failure into a
    // skip. The POP3 fixture inherits this function, so it runs again for that suite, after the
    // previous teardown has deleted its object.
    static void SetUpTestSuite() {
        certificates_ = new TestCertificates();
        made_ = certificates_->Make();
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "no test certificates: " << certificates_->Why();
    }
    // Valid only between suite set-up and teardown. SetUp skips the test body when Make failed, so
    // a body can use the result without checking it.
    static const TestCertificates& Certs() { return *certificates_; }

    // An SMTP server in mode with the named certificate; skips without one.
    bool StartSmtp(SmtpTestServer& server, const std::string& mode, const std::string& name) {
        if (server.Start(mode, Certs().Certificate(name), Certs().Key(name))) return true;
        // ADD_FAILURE records the failure without leaving the function, so a caller that gets
        // false only has to return.
        ADD_FAILURE() << "SMTP test server unavailable: " << server.Why();
        return false;
    }

    // Certificate verification is left at the client's default. A test that wants another time
    // limit or authority must set it after this call, which would otherwise overwrite it with 20
    // or the private authority's file.
    static void Aim(MailConnection& client, std::uint16_t port, Security security,
                    const char* address = "127.0.0.1") {
        client.SetServerAddress(address);
        client.SetServerPort(port);
        client.SetTimeout(20);
        client.SetSecurity(security);
        client.SetCaFile(Certs().CaFile().c_str());
    }

    // One message through an open, introduced session; true when the
    // server stored it.
    static bool SendOne(SmtpClient& client, SmtpTestServer& server, int n) {
        // SMTP doubles a dot at the start of a line in transit and the server takes it off again.
        // The ".dot" line makes a lost or extra dot show when the stored text is compared.
        const std::string text = "Subject: over TLS\r\n\r\nline\r\n.dot\r\n";
        if (client.MailFrom("ann@a.example") != 1 || client.RcptTo("bob@b.example") != 1 ||
            client.SendData(text, false) != 1) {
            return false;
        }
        std::string stored;
        std::vector<std::string> envelope;
        // n counts the messages the server has stored, from 1, over all its sessions and not per
        // client.
        return server.Message(n, stored, envelope) && stored == text;
    }

    static TestCertificates* certificates_;
    static bool made_;
};

TestCertificates* TlsTest::certificates_ = nullptr;
bool TlsTest::made_ = false;

TEST_F(TlsTest, SmtpEachModeAgainstItsServer) {
    // secure is what IsSecure must report after Open. The "starttls" server meets both client
    // settings, and the last row has the client merely prefer TLS: a server without it is then
    // used in the clear instead of being refused.
    struct Case {
        const char* serverMode;
        Security security;
        bool secure;
    } cases[] = {
        {"starttls-required", Security::kStartTlsRequired, true},
        {"starttls", Security::kStartTlsOffered, true},
        {"starttls", Security::kStartTlsRequired, true},
        {"implicit", Security::kImplicit, true},
        {"plain", Security::kStartTlsOffered, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverMode) + " " + std::to_string(int(c.security)));
        SmtpTestServer server;
        if (!StartSmtp(server, c.serverMode, "good")) return;
        SmtpClient client;
        Aim(client, server.Port(), c.security, "localhost");
        client.SetUserName(SmtpTestServer::kUser);
        client.SetPassword(SmtpTestServer::kPassword);
        ASSERT_EQ(client.Open(), 1) << client.Status();
        EXPECT_EQ(client.IsSecure(), c.secure);
        EXPECT_TRUE(client.EhloAccepted());
        // Asked for in every row, so the login must also work on the unencrypted session of the
        // last one.
        EXPECT_EQ(client.AuthLogin(), 1) << client.Status();
        EXPECT_TRUE(SendOne(client, server, 1));
        EXPECT_EQ(client.Disconnect(), 1);
        // The flag describes the current connection, so it must not survive the disconnect.
        EXPECT_FALSE(client.IsSecure());
    }
}

// The counterpart of the "plain" row above: with TLS required, the same lack ends in a failed Open
// and a closed connection, not in a session without encryption.
TEST_F(TlsTest, SmtpRequiredStartTlsMissingIsRefused) {
    SmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Why();
    SmtpClient client;
    Aim(client, server.Port(), Security::kStartTlsRequired);
    EXPECT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Status(), status::kTlsFailed);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(TlsTest, BadCertificatesAreRefusedUnlessVerificationIsOff) {
    // The rows differ in one respect at a time where they can. "good" fails here only because its
    // authority is not given, and "self", refused in the third row, is accepted in the fifth with
    // nothing changed but verify.
    struct Case {
        const char* certificate;
        bool withCa;  // the private authority given, else the system store
        bool verify;
        const char* address;
        EngineStatus expected;
    } cases[] = {
        {"expired", true, true, "127.0.0.1", status::kCertificateRefused},
        {"other", true, true, "localhost", status::kCertificateRefused},
        {"self", true, true, "localhost", status::kCertificateRefused},
        {"good", false, true, "localhost", status::kCertificateRefused},
        {"self", true, false, "localhost", status::kSuccess},
        {"other", false, false, "127.0.0.1", status::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " " + c.address);
        SmtpTestServer server;
        if (!StartSmtp(server, "implicit", c.certificate)) return;
        SmtpClient client;
        Aim(client, server.Port(), Security::kImplicit, c.address);
        // Takes back the file that Aim set. The system store cannot know an authority that the
        // test has just made, so the chain has no trusted root.
        if (!c.withCa) client.SetCaFile(nullptr);
        client.SetVerifyCertificate(c.verify);
        const int opened = client.Open();
        if (c.expected == status::kSuccess) {
            EXPECT_EQ(opened, 1) << client.Status();
            EXPECT_TRUE(client.IsSecure());
            EXPECT_EQ(client.Disconnect(), 1);
        } else {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(client.Status(), c.expected);
            EXPECT_FALSE(client.IsConnected());
        }
    }
}

TEST_F(TlsTest, OverIpv6TheAddressIsChecked) {
    SmtpTestServer server;
    // A machine without IPv6 is no fault of the client, so this start skips where StartSmtp would
    // record a failure.
    if (!server.Start("implicit", Certs().Certificate("good"), Certs().Key("good"), "::1"))
        GTEST_SKIP() << "no SMTP test server on ::1: " << server.Why();
    // Both spellings must lead to the same address, for connecting as well as for the comparison
    // with the certificate; brackets left on would match neither.
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        SmtpClient client;
        Aim(client, server.Port(), Security::kImplicit, address);
        client.SetUserName(SmtpTestServer::kUser);
        client.SetPassword(SmtpTestServer::kPassword);
        client.SetAuthMechanism(SmtpClient::AuthMechanism::kAutomatic);
        ASSERT_EQ(client.Open(), 1) << client.Status();
        EXPECT_TRUE(client.IsSecure());
        EXPECT_EQ(client.Authenticate(), 1) << client.Status();
        // One server serves both rounds, so the "::1" session stores message 1 and the "[::1]"
        // session message 2.
        EXPECT_TRUE(SendOne(client, server, std::string(address) == "::1" ? 1 : 2));
        EXPECT_EQ(client.Disconnect(), 1);
    }
    // The certificate names 127.0.0.1 and ::1 only.
    SmtpTestServer other;
    if (!other.Start("implicit", Certs().Certificate("other"), Certs().Key("other"), "::1"))
        GTEST_SKIP() << other.Why();
    SmtpClient client;
    Aim(client, other.Port(), Security::kImplicit, "::1");
    EXPECT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Status(), status::kCertificateRefused);
}

TEST_F(TlsTest, PinnedKeyMustMatch) {
    SmtpTestServer server;
    if (!StartSmtp(server, "implicit", "self")) return;
    const std::string selfPin = Certs().KeyPin("self");
    const std::string goodPin = Certs().KeyPin("good");
    // Guards the test itself: with an empty pin or two equal ones, the mismatching round below
    // would prove nothing.
    ASSERT_FALSE(selfPin.empty());
    ASSERT_NE(selfPin, goodPin);
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        SmtpClient client;
        Aim(client, server.Port(), Security::kImplicit, "localhost");
        // A self-signed server known by its key alone.
        client.SetVerifyCertificate(false);
        // The wrong pin is that of another real key, so the refusal comes from the comparison and
        // not from a malformed value. With verification off, the pin alone decides.
        client.SetPinnedKey((matching ? selfPin : goodPin).c_str());
        EXPECT_EQ(client.Open(), matching ? 1 : 0);
        EXPECT_EQ(client.IsSecure(), matching);
        if (matching) {
            EXPECT_EQ(client.Disconnect(), 1);
        } else {
            EXPECT_EQ(client.Status(), status::kCertificateRefused);
        }
    }
    // With verification on, a matching pin does not excuse an untrusted chain.
    SmtpClient client;
    Aim(client, server.Port(), Security::kImplicit, "localhost");
    // Verification is not switched off for this client, so the pin that opened the first session
    // must now fail on the chain.
    client.SetPinnedKey(selfPin.c_str());
    EXPECT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Status(), status::kCertificateRefused);
}

// Text that follows the go-ahead came before any encryption. If it were kept and read after the
// handshake, it would pass for a reply received under TLS, so the client has to give up instead.
TEST_F(TlsTest, SmtpBytesAfterReadyAreRefused) {
    ScriptServer server;
    ASSERT_TRUE(server.Listening());
    // The first Hear takes the EHLO and the second the STARTTLS. The go-ahead and the stray reply
    // share one Say, so that they can arrive together.
    server.Play({Say("220 mx ready\r\n"), Hear(), Say("250-mx\r\n250 STARTTLS\r\n"), Hear(),
                 Say("220 go ahead\r\n250 not a handshake\r\n"), WaitForClose()});
    SmtpClient client;
    Aim(client, server.Port(), Security::kStartTlsOffered);
    EXPECT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Status(), status::kUnexpectedResponse);
    EXPECT_FALSE(client.IsConnected());
    const std::string sent = server.Finish();
    // Cuts off the first line, the greeting with its variable host name. What remains must be
    // STARTTLS alone: no handshake bytes and no further command followed it.
    EXPECT_EQ(sent.substr(sent.find("\r\n") + 2), "STARTTLS\r\n");
}

TEST_F(TlsTest, HandshakeKeepsTheTimeLimit) {
    ScriptServer server;
    ASSERT_TRUE(server.Listening());
    // After the go-ahead the server stays silent with the connection open, so the client is left
    // waiting in the middle of the handshake.
    server.Play({Say("220 mx ready\r\n"), Hear(), Say("250-mx\r\n250 STARTTLS\r\n"), Hear(),
                 Say("220 go ahead\r\n"), Pause(2500)});
    SmtpClient client;
    Aim(client, server.Port(), Security::kStartTlsRequired);
    // Comes after Aim, which sets 20 seconds.
    client.SetTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Open(), 0);
    EXPECT_EQ(client.Status(), status::kTimeout);
    // The bound lies below the server's pause of 2500 ms, so Open must have ended by its own limit
    // of one second and not because the server went away.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
    EXPECT_FALSE(client.IsConnected());
    server.Finish();
}

// The progress callbacks see a TLS send as a plain one, and cancel it.
int progressReports = 0;
// Returns 1 to go on and 0 to cancel. The count rises before the comparison: calls one and two
// give 1, the third gives 0. It is a global because a plain function pointer carries no state, so
// a test must reset it before sending.
std::int32_t CancelAtThird(MailConnection*, std::uint32_t, std::uint32_t, ProgressUserData) {
    return ++progressReports < 3 ? 1 : 0;
}

TEST_F(TlsTest, ProgressAndCancellationOverTls) {
    SmtpTestServer server;
    if (!StartSmtp(server, "implicit", "good")) return;
    // Ten bytes more than three chunks, to leave text unsent when the third report cancels.
    const std::string text(3 * MailConnection::kChunkSize + 10, 'x');
    SmtpClient client;
    Aim(client, server.Port(), Security::kImplicit);
    ASSERT_EQ(client.Open(), 1) << client.Status();
    ASSERT_EQ(client.MailFrom("ann@a.example"), 1);
    ASSERT_EQ(client.RcptTo("bob@b.example"), 1);
    progressReports = 0;
    client.SetSendProgress(&CancelAtThird, 0);
    EXPECT_EQ(client.SendData(text, true), 0);
    EXPECT_EQ(client.Status(), status::kCancelled);
    // Exactly three: no report may follow the one that cancelled.
    EXPECT_EQ(progressReports, 3);
    // SMTP has no command to abandon a message half-way through its data, so a cancelled send can
    // only end by closing the connection.
    EXPECT_FALSE(client.IsConnected());
}

// GoogleTest builds a new fixture object for each test, so every test here gets its own server
// with two fresh messages, unlike the certificates.
class TlsPop3Test : public TlsTest {
  protected:
    void SetUp() override {
        TlsTest::SetUp();
        // GTEST_SKIP in the base class returns from that function only. Without this check the
        // server would be started with certificates that were never made.
        if (IsSkipped()) return;
        messages_ = {"Subject: one\r\n\r\nfirst\r\n", "Subject: two\r\n\r\n.dot line\r\n"};
        if (!server_.Start(messages_, Certs().Certificate("good"), Certs().Key("good")))
            GTEST_SKIP() << "POP3 test server unavailable: " << server_.Why();
    }
    std::vector<std::string> messages_;
    Pop3TestServer server_;
};

TEST_F(TlsPop3Test, StlsAndImplicitRetrieve) {
    // STLS begins on the ordinary port and upgrades there, while implicit TLS needs the port that
    // expects a handshake at once; securePort picks between them.
    struct Case {
        Security security;
        bool securePort;
        const char* address;
    } cases[] = {
        {Security::kStartTlsRequired, false, "localhost"},
        {Security::kStartTlsOffered, false, "127.0.0.1"},
        {Security::kImplicit, true, "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.security));
        Pop3Client client;
        Aim(client, c.securePort ? server_.SecurePort() : server_.Port(), c.security, c.address);
        client.SetUserName(Pop3TestServer::kUser);
        client.SetPassword(Pop3TestServer::kPassword);
        ASSERT_EQ(client.Connect(), 1) << client.Status();
        EXPECT_TRUE(client.IsSecure());
        ASSERT_EQ(client.Login(), 1) << client.Status();
        std::int32_t count = 0, size = 0;
        ASSERT_EQ(client.Stat(&count, &size), 1);
        // The three sessions share one server and delete nothing, so each still finds both
        // messages.
        EXPECT_EQ(count, 2);
        std::string text;
        // POP3 numbers messages from 1, so message 2 is messages_[1]. It is the one with a line
        // starting with a dot, which the protocol doubles in transit and the client must restore.
        ASSERT_EQ(client.RetrieveText(2, false, false, text), 1) << client.Status();
        EXPECT_EQ(text, messages_[1]);
        EXPECT_EQ(client.Disconnect(), 1);
    }
}

TEST_F(TlsPop3Test, ImplicitWithAnUntrustedChainIsRefused) {
    Pop3Client client;
    Aim(client, server_.SecurePort(), Security::kImplicit, "localhost");
    // With only the system store to judge by, the certificate that the test above accepts has to
    // be refused.
    client.SetCaFile(nullptr);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Status(), status::kCertificateRefused);
    EXPECT_FALSE(client.IsConnected());
}

// Whether "localhost" resolves to ::1 among its addresses here.
bool LocalhostHasIpv6() {
    platform::ResolvedHost host;
    platform::NetAddress loopback;
    if (!platform::ResolveHost("localhost", host) ||
        !platform::ParseAddressLiteral("::1", loopback)) {
        return false;
    }
    for (const platform::NetAddress& address : host.addresses) {
        // The family is compared first, since 16 bytes of address mean something only for IPv6.
        if (address.family == AF_INET6 && std::memcmp(address.bytes, loopback.bytes, 16) == 0)
            return true;
    }
    return false;
}

// Dovecot listening on ::1 only, so that nothing reaches it over IPv4.
TEST_F(TlsTest, Pop3OverIpv6PlainStlsAndImplicit) {
    if (FreePort("::1") == 0) GTEST_SKIP() << "::1 cannot be bound here";
    const std::vector<std::string> messages = {"Subject: six\r\n\r\nover IPv6\r\n"};
    Pop3TestServer server;
    if (!server.Start(messages, Certs().Certificate("good"), Certs().Key("good"), 0, "::1"))
        GTEST_SKIP() << "POP3 test server unavailable on ::1: " << server.Why();
    struct Case {
        Security security;
        bool securePort;
        const char* address;
    } cases[] = {
        {Security::kNone, false, "::1"},
        {Security::kStartTlsRequired, false, "[::1]"},
        {Security::kStartTlsOffered, false, "::1"},
        {Security::kImplicit, true, "::1"},
        {Security::kImplicit, true, "[::1]"},
        // Reached over ::1 whatever address of the name comes first.
        {Security::kStartTlsRequired, false, "localhost"},
        {Security::kImplicit, true, "localhost"},
    };
    // "localhost" as the system resolves it when that holds ::1, else as
    // a typical hosts file has it: 127.0.0.1 (refused here), then ::1.
    struct ResolverReset {
        // A destructor does this because a failed ASSERT returns from the test early; a
        // replacement resolver left in place would reach later tests.
        ~ResolverReset() { platform::SetResolverForTesting(nullptr); }
    } reset;
    if (!LocalhostHasIpv6()) {
        platform::SetResolverForTesting([](const char* name, platform::ResolvedHost& host) {
            // Answers for this one name and reports failure for others.
            if (std::string(name) != "localhost") return false;
            platform::NetAddress v4, v6;
            platform::ParseAddressLiteral("127.0.0.1", v4);
            platform::ParseAddressLiteral("::1", v6);
            // The IPv4 address goes first on purpose: the connection to it is refused, and the
            // client must go on to the second address to succeed.
            host.addresses = {v4, v6};
            host.officialName = name;
            return true;
        });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(int(c.security)));
        Pop3Client client;
        Aim(client, c.securePort ? server.SecurePort() : server.Port(), c.security, c.address);
        client.SetUserName(Pop3TestServer::kUser);
        client.SetPassword(Pop3TestServer::kPassword);
        ASSERT_EQ(client.Connect(), 1) << client.Status();
        // Only the row without security may report an unencrypted session.
        EXPECT_EQ(client.IsSecure(), c.security != Security::kNone);
        ASSERT_EQ(client.Login(), 1) << client.Status();
        std::string text;
        ASSERT_EQ(client.RetrieveText(1, false, false, text), 1) << client.Status();
        EXPECT_EQ(text, messages[0]);
        EXPECT_EQ(client.Disconnect(), 1);
    }
    // Nothing listens on 127.0.0.1 for it.
    Pop3Client overIpv4;
    // Confirms the premise of the "localhost" rows: the same port is closed over IPv4, so those
    // sessions can only have gone over ::1.
    Aim(overIpv4, server.Port(), Security::kNone, "127.0.0.1");
    EXPECT_EQ(overIpv4.Connect(), 0);
}

// Uses no fixture: the client gives up before any handshake, so no certificate is needed and the
// test runs even where none can be made.
TEST(TlsPop3Script, RequiredStlsMissingIsRefused) {
    ScriptServer server;
    ASSERT_TRUE(server.Listening());
    // The capability list holds USER and UIDL but no STLS. The second Hear takes the QUIT, which
    // is answered before the client closes.
    server.Play({Say("+OK ready\r\n"), Hear(), Say("+OK\r\nUSER\r\nUIDL\r\n.\r\n"), Hear(),
                 Say("+OK bye\r\n"), WaitForClose()});
    Pop3Client client;
    client.SetServerAddress("127.0.0.1");
    client.SetServerPort(server.Port());
    client.SetTimeout(5);
    client.SetSecurity(Security::kStartTlsRequired);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Status(), status::kTlsFailed);
    EXPECT_FALSE(client.IsConnected());
    // The whole conversation: no user name or password went out in the clear before the client
    // left.
    EXPECT_EQ(server.Finish(), "CAPA\r\nQUIT\r\n");
}

}  // namespace
}  // namespace eml
