// The clients against real servers started privately on loopback: what the
// SMTP server stored must equal the rendered message byte for byte, and the
// POP3 server's mail drop must come back as it was seeded.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compose/outgoing_message.h"
#include "parser/mime_tree.h"
#include "platform/files.h"
#include "transport/pop3_client.h"
#include "transport/real_servers.h"
#include "transport/smtp_client.h"
#include "writer/mime_writer.h"

namespace eml {
namespace {

using namespace eml::testing;

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. If the
// file cannot be read, the test is marked as failed but goes on with the text as it is.
std::string Fixture(const char* name) {
    std::string text;
    EXPECT_EQ(platform::ReadWholeFile(
                  (std::string(EML_FIXTURES_DIR) + "/transport/" + name).c_str(), text),
              platform::FileResult::kOk)
        << name;
    return text;
}

// What the server stores: the text as sent, ending in CR LF.
std::string AsStored(std::string_view text) {
    std::string stored(text);
    // The length is tested first, since size() - 2 would wrap around for a shorter text and
    // compare would throw. "a" becomes "a\r\n", and a text that already ends in CR LF stays as it
    // is.
    if (stored.size() < 2 || stored.compare(stored.size() - 2, 2, "\r\n") != 0) stored += "\r\n";
    return stored;
}

// Each test starts a server of its own, so message numbers begin at 1 again. If the server cannot
// be started, the skip in SetUp keeps the test body from running and the test does not count as
// failed.
class RealSmtpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << server_.Why();
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        client_.SetTimeout(30);
        client_.SetUserName(SmtpTestServer::kUser);
        client_.SetPassword(SmtpTestServer::kPassword);
    }
    SmtpTestServer server_;
    SmtpClient client_;
};

TEST_F(RealSmtpTest, StoresComposedMessagesByteForByte) {
    OutgoingMessage message;
    // The address is given in angle brackets here, and the envelope below must still show it
    // without them.
    ASSERT_TRUE(message.AddAuthor({"<ann@a.example>", "Ann Author"}));
    ASSERT_TRUE(message.AddRecipient({"bob@b.example", "Bob"}, RCPT_TO));
    ASSERT_TRUE(message.AddRecipient({"cat@b.example", nullptr}, RCPT_CC));
    ASSERT_TRUE(message.AddRecipient({"dan@b.example", nullptr}, RCPT_BCC));
    const MailboxView team[] = {{"eve@c.example", "Eve"}, {"fay@c.example", nullptr}};
    ASSERT_TRUE(message.AddRecipientsGroup("Team", team, 2, RCPT_TO, true));
    const MailboxView hidden[] = {{"gil@d.example", nullptr}};
    ASSERT_TRUE(message.AddRecipientsGroup("Hidden", hidden, 1, RCPT_BCC, false));
    ASSERT_TRUE(message.SetSubject("Through a real server"));
    // The body has a line with a single dot, which would end the message early if it were sent as
    // it is, and other lines that start with dots. It also lacks a final line end, the case
    // AsStored makes up for.
    ASSERT_TRUE(message.SetTextualBody("First line\r\n.\r\n..two dots\r\n.lead\r\nlast line",
                                       nullptr, nullptr, 0));

    ASSERT_EQ(client_.ConnectAndSend(message, true, false, false), 1) << client_.Status();
    EXPECT_FALSE(client_.IsConnected());
    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server_.Message(1, stored, envelope));
    // The message is rendered again for the comparison, so a second rendering must give the same
    // bytes as the one that was sent.
    EXPECT_EQ(stored, AsStored(GetMessageText(message)));
    // The sender comes first, then the recipients in the order they were added. Groups are
    // resolved into their members, and Bcc addresses are included, as the envelope is what
    // delivers to them.
    const std::vector<std::string> expected = {"ann@a.example", "bob@b.example", "cat@b.example",
                                               "dan@b.example", "eve@c.example", "fay@c.example",
                                               "gil@d.example"};
    EXPECT_EQ(envelope, expected);
    EXPECT_EQ(GetMessageText(message).find("gil@d.example"), std::string::npos)
        << "Bcc stays hidden";

    // A second message on the same kind of conversation, step by step.
    ASSERT_EQ(client_.Connect(), 1);
    // Connect, Hello and SendMessage have to come in this order. The session is closed by hand
    // afterwards, whereas ConnectAndSend had already closed its own.
    ASSERT_EQ(client_.Hello(), 1);
    EXPECT_TRUE(client_.EhloAccepted());
    // The same message object is changed and sent again, so its text must be rendered anew with
    // the second subject.
    ASSERT_TRUE(message.SetSubject("Second"));
    ASSERT_EQ(client_.SendMessage(message, false, false), 1) << client_.Status();
    ASSERT_TRUE(server_.Message(2, stored, envelope));
    EXPECT_EQ(stored, AsStored(GetMessageText(message)));
    EXPECT_EQ(client_.Disconnect(), 1);
}

TEST_F(RealSmtpTest, LargeAttachment) {
    TempDir dir;
    const std::string path = dir.path() + "/data.bin";
    std::string data(20 * 1024 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, and random data covers the full range of byte
    // values.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    ASSERT_EQ(platform::WriteWholeFile(path.c_str(), data, true), platform::FileResult::kOk);

    OutgoingMessage message;
    ASSERT_TRUE(message.AddAuthor({"ann@a.example", nullptr}));
    ASSERT_TRUE(message.AddRecipient({"bob@b.example", nullptr}, RCPT_TO));
    ASSERT_TRUE(message.SetTextualBody("See the attachment.", nullptr, nullptr, 0));
    ASSERT_TRUE(message.AddAttachment(path.c_str(), ATTACH_ENC_BASE64, nullptr, nullptr));
    ASSERT_EQ(client_.ConnectAndSend(message, false, false, false), 1) << client_.Status();
    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server_.Message(1, stored, envelope));
    const std::string expected = AsStored(GetMessageText(message));
    // Base64 turns 3 bytes into 4 characters, so 20971520 bytes become 27962028 characters even
    // before line breaks and headers. A smaller text would mean that the attachment is missing or
    // cut short.
    EXPECT_GT(expected.size(), data.size());
    EXPECT_EQ(stored.size(), expected.size());
    // Compared as a truth value, so that a difference does not print both texts of more than 20
    // MiB.
    EXPECT_TRUE(stored == expected) << "the stored message differs";
}

// A refused login leaves the connection usable: the status reports the authentication failure, and
// QUIT still gets its answer. The new password takes effect at the next login, without a new
// client.
TEST_F(RealSmtpTest, LoginRightAndWrong) {
    ASSERT_EQ(client_.Connect(), 1);
    ASSERT_EQ(client_.Hello(), 1);
    EXPECT_EQ(client_.AuthLogin(), 1) << client_.Status();
    EXPECT_EQ(client_.Disconnect(), 1);

    client_.SetPassword("wrong");
    ASSERT_EQ(client_.Connect(), 1);
    ASSERT_EQ(client_.Hello(), 1);
    EXPECT_EQ(client_.AuthLogin(), 0);
    EXPECT_EQ(client_.Status(), status::kAuthFailed);
    EXPECT_EQ(client_.Disconnect(), 1) << "the server still answers QUIT";
}

class RealPop3Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: message number n on the server is messages_[n - 1], and the tests
        // rely on there being three of them.
        messages_ = {Fixture("plain.eml"), Fixture("dots.eml"), Fixture("multipart.eml")};
        if (!server_.Start(messages_))
            GTEST_SKIP() << "POP3 test server unavailable: " << server_.Why();
        client_.SetServerAddress("127.0.0.1");
        client_.SetServerPort(server_.Port());
        client_.SetTimeout(30);
        client_.SetUserName(Pop3TestServer::kUser);
        client_.SetPassword(Pop3TestServer::kPassword);
    }
    // Can be called again after a Disconnect, which the deletion test does to open a new session
    // on the same server.
    void ConnectAndLogin() {
        ASSERT_EQ(client_.Connect(), 1) << client_.Status();
        ASSERT_EQ(client_.Login(), 1) << client_.Status();
    }
    std::vector<std::string> messages_;
    Pop3TestServer server_;
    Pop3Client client_;
};

TEST_F(RealPop3Test, ListsAndRetrievesTheSeededMessages) {
    ConnectAndLogin();
    std::int32_t count = 0, total = 0;
    ASSERT_EQ(client_.Stat(&count, &total), 1);
    EXPECT_EQ(count, 3);
    std::size_t sum = 0;
    for (const std::string& m : messages_) sum += m.size();
    // The server counts the bytes as seeded, without the dots added for sending, so the total is
    // the plain sum of the fixture sizes.
    EXPECT_EQ(total, static_cast<std::int32_t>(sum));
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string& seeded = messages_[n - 1];
        std::int32_t size = 0;
        ASSERT_EQ(client_.ListSize(n, &size), 1);
        EXPECT_EQ(size, static_cast<std::int32_t>(seeded.size()));
        UniqueIdRecord record;
        ASSERT_EQ(client_.UniqueId(n, record), 1);
        EXPECT_EQ(record.number, n);
        // Eight hexadecimal digits and the closing NUL. Message 1 gives "00000001", which this
        // server puts at the start of its 16-character identifiers.
        char prefix[9];
        std::snprintf(prefix, sizeof prefix, "%08X", n);
        EXPECT_EQ(std::string(record.uniqueId).substr(0, 8), prefix);
        EXPECT_EQ(std::string(record.uniqueId).size(), 16u);

        ParsedMessage whole;
        ASSERT_EQ(client_.Retrieve(n, whole, false, false), 1) << client_.Status();
        EXPECT_EQ(whole.text.view(), seeded);
        ParsedMessage header;
        ASSERT_EQ(client_.Retrieve(n, header, true, false), 1) << client_.Status();
        // A header retrieval ends with the blank line, so the 4 characters of "\r\n\r\n" belong to
        // the expected text. Each fixture must contain such a blank line for this to hold.
        EXPECT_EQ(header.text.view(), seeded.substr(0, seeded.find("\r\n\r\n") + 4));
    }
    EXPECT_EQ(client_.SendNoop(), 1);
    EXPECT_EQ(client_.Disconnect(), 1);
}

// Three sessions on one server. The stored count is read after Disconnect, because a mark takes
// effect at QUIT. In the first session the reset removes the mark, so 3 messages remain; in the
// second the mark stands and 2 remain.
TEST_F(RealPop3Test, DeleteCommitsAtQuitAndResetUndoes) {
    ConnectAndLogin();
    ASSERT_EQ(client_.MarkForDelete(2), 1);
    ASSERT_EQ(client_.UnMarkAll(), 1);
    ASSERT_EQ(client_.Disconnect(), 1);
    EXPECT_EQ(server_.StoredCount(), 3);

    ConnectAndLogin();
    ASSERT_EQ(client_.MarkForDelete(2), 1);
    ASSERT_EQ(client_.Disconnect(), 1);
    EXPECT_EQ(server_.StoredCount(), 2);

    ConnectAndLogin();
    std::int32_t count = 0;
    ASSERT_EQ(client_.Stat(&count, nullptr), 1);
    EXPECT_EQ(count, 2);
    ParsedMessage second;
    ASSERT_EQ(client_.Retrieve(2, second, false, false), 1);
    // Index 2 is the third fixture. Once message 2 is gone, a new session numbers the rest without
    // a gap, so the former message 3 answers to number 2.
    EXPECT_EQ(second.text.view(), messages_[2]) << "the third message moved up";
    EXPECT_EQ(client_.Disconnect(), 1);
}

TEST_F(RealPop3Test, RefusalsAndWrongPassword) {
    ConnectAndLogin();
    ParsedMessage message;
    // Refused at once: with a 30 s time-out, waiting for an end marker
    // would have ended in -4.
    EXPECT_EQ(client_.Retrieve(9, message, false, false), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    // The server's refusal is kept as the last response and can be shown to the caller.
    EXPECT_EQ(client_.LastResponse().view().substr(0, 4), "-ERR");
    std::int32_t size = 0;
    EXPECT_EQ(client_.ListSize(9, &size), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    EXPECT_EQ(client_.MarkForDelete(9), 0);
    EXPECT_EQ(client_.Status(), status::kUnexpectedResponse);
    // Three refusals in a row must leave the conversation in step: an unread rest of an earlier
    // reply would be taken for the answer to NOOP.
    EXPECT_EQ(client_.SendNoop(), 1) << "the session goes on";
    EXPECT_EQ(client_.Disconnect(), 1);

    client_.SetPassword("wrong");
    ASSERT_EQ(client_.Connect(), 1);
    EXPECT_EQ(client_.Login(), 0);
    EXPECT_EQ(client_.Status(), status::kAuthFailed);
    EXPECT_FALSE(client_.LoggedIn());
    // The client is not logged in here, and QUIT is still sent and answered.
    EXPECT_EQ(client_.Disconnect(), 1);
}

}  // namespace
}  // namespace eml
