// ZEPOSmtp against servers on loopback, through the object only: a whole
// host against the aiosmtpd server (what it stores equals the saved
// rendering, Date and Message-ID aside), the send checks, login, and the
// exact conversations of a scripted server for QUIT, replies and time-outs.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/smtp_test_util.h"
#include "transport/real_servers.h"
#include "transport/script_server.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using eml::testing::SmtpTestServer;
using eml::testing::TempDir;

// Runs the mail object over loopback sockets in three settings: a shared aiosmtpd server that
// stores whole messages, a scripted server made for each test that records the client's exact
// lines, and a separate server that requires STARTTLS. The aiosmtpd tests share the server and the
// counter stored_, so an accepted message has to be fetched with NextStored before a later one can
// be read. Script tests hand over the server's steps first, then drive the object, and take what
// the client said from Finish. AsStored adds the final line break that a saved rendering may lack,
// so that the saved file and the stored copy can be compared.
std::string AsStored(std::string text) {
    if (!text.ends_with("\r\n")) text += "\r\n";
    return text;
}

// One aiosmtpd server for the whole suite; each test reads the messages it
// made, counted from the ones stored before it.
class SmtpServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new SmtpTestServer;
        // A server that cannot start does not fail the suite here. The reason is kept in why_, and
        // SetUp turns it into a skip for each test.
        if (!server_->Start()) why_ = server_->Why();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Leaves the object configured but not connected, with a user name and password in place. A
    // test has to call Connect itself, and Login if it wants to authenticate. The object is new
    // for each test, so no property carries over from the one before.
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << "SMTP test server unavailable: " << why_;
        ASSERT_FALSE(dir_.path().empty());
        smtp_ = NewSmtp();
        ASSERT_EQ(smtp_->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
        ASSERT_EQ(smtp_->put_ServerPort(server_->Port()), runtime::kOk);
        ASSERT_EQ(smtp_->put_UserName(Bstr(SmtpTestServer::kUser)), runtime::kOk);
        ASSERT_EQ(smtp_->put_Password(Bstr(SmtpTestServer::kPassword)), runtime::kOk);
    }
    // Takes r by reference because the call that fills it is the other argument, and C++ does not
    // fix the order in which arguments are evaluated. By value, r could be copied before the call
    // wrote its code.
    std::int16_t Do(Status status, const std::int16_t& r) {
        EXPECT_EQ(status, runtime::kOk);
        return r;
    }
    // The next message the server stored (waits a bounded time).
    bool NextStored(std::string& data, std::vector<std::string>& envelope) {
        // Messages are numbered from 1, so the count is raised before it is used: with stored_ at
        // 0 the first call asks for message 1. The count moves on even when no message arrives, so
        // call this once for each message expected.
        return server_->Message(++stored_, data, envelope);
    }
    std::string Path(const char* name) const { return dir_.path() + "/" + name; }

    static SmtpTestServer* server_;
    static std::string why_;
    // Static because the server keeps its messages for the whole suite. A counter for each test
    // would start at 1 again and read a message that an earlier test had sent.
    static int stored_;
    TempDir dir_;
    Ref<IZEPOSmtp> smtp_;
};

SmtpTestServer* SmtpServerTest::server_ = nullptr;
std::string SmtpServerTest::why_;
int SmtpServerTest::stored_ = 0;

TEST_F(SmtpServerTest, AHostComposesLogsInSendsAndReadsTheResponse) {
    std::int16_t r = 0;
    ASSERT_EQ(smtp_->put_Subject(Bstr("Through the object")), runtime::kOk);
    // The body holds the hard cases of SMTP data. A line with a lone dot would end the data early,
    // and .lead would lose its dot, if the client did not double leading dots. The last line has
    // no line break, which is why the saved text goes through AsStored below.
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("First line\r\n.\r\n.lead\r\nlast line")), runtime::kOk);
    ASSERT_EQ(smtp_->put_SenderAddress(Bstr("desk@a.example")), runtime::kOk);
    ASSERT_EQ(Do(smtp_->AddAuthor(Bstr("Ann Author"), Bstr("ann@a.example"), &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddReplyTo(nullptr, Bstr("reply@a.example"), &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddRecipient(Bstr("Bob"), Bstr("bob@b.example"), RCPT_TO, &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddRecipient(nullptr, Bstr("cat@b.example"), RCPT_CC, &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddRecipient(nullptr, Bstr("dan@b.example"), RCPT_BCC, &r), r), 1);
    ASSERT_EQ(Do(smtp_->SetGroupName(Bstr("Team"), &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddToGroup(Bstr("Eve"), Bstr("eve@c.example"), &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddToGroup(nullptr, Bstr("fay@c.example"), &r), r), 1);
    // With the true flag the members eve and fay are listed in the To field. The builder keeps its
    // name and members after this call, so without the ResetGroup that follows they would also end
    // up in the Hidden group.
    ASSERT_EQ(Do(smtp_->AddRecipientsGroup(RCPT_TO, runtime::kVariantTrue, &r), r), 1);
    ASSERT_EQ(Do(smtp_->ResetGroup(&r), r), 1);
    ASSERT_EQ(Do(smtp_->SetGroupName(Bstr("Hidden"), &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddToGroup(nullptr, Bstr("gil@d.example"), &r), r), 1);
    // The false flag keeps gil out of the header but not out of the envelope: the address is
    // expected among the recipients and must not appear anywhere in the stored text.
    ASSERT_EQ(Do(smtp_->AddRecipientsGroup(RCPT_BCC, runtime::kVariantFalse, &r), r), 1);
    ASSERT_EQ(Do(smtp_->AddHeader(Bstr("X-Order"), Bstr("42"), &r), r), 1);
    // Control bytes, 0xff and a line break show whether the attachment survives the transfer as
    // binary. The length counts 2 control bytes, 8 characters of " binary ", the 0xff and the 2
    // bytes of the line break, 13 in all.
    WriteFile(Path("report.bin"), std::string("\x01\x02 binary \xff\r\n", 13));
    ASSERT_EQ(Do(smtp_->AddAttachment(Bstr(Path("report.bin")), ATTACH_ENC_BASE64, nullptr,
                                      Bstr("The report"), &r),
                 r),
              1);
    const std::string attached = std::string(EML_FIXTURES_DIR) + "/parser/plain.eml";
    ASSERT_EQ(Do(smtp_->AddEncapsulatedMessage(Bstr(attached), &r), r), 1);

    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    ASSERT_EQ(Do(smtp_->Login(&r), r), 1);
    ASSERT_EQ(Do(smtp_->SendMessage(&r), r), 1);
    // Reading a reply takes two steps: this call copies the last reply into the ServerResponse
    // property, and the getter then hands it out. A count of 0 means the whole reply, including
    // its line break.
    ASSERT_EQ(Do(smtp_->GetLastServerResponse(0, &r), r), 1);
    String response = nullptr;
    ASSERT_EQ(smtp_->get_ServerResponse(&response), runtime::kOk);
    EXPECT_EQ(Take(response).ascii(), "250 OK stored\r\n");

    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(NextStored(stored, envelope));
    const std::vector<std::string> expected = {"ann@a.example", "bob@b.example", "cat@b.example",
                                               "dan@b.example", "eve@c.example", "fay@c.example",
                                               "gil@d.example"};
    EXPECT_EQ(envelope, expected);
    EXPECT_NE(stored.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(stored.find("\r\nMessage-ID: "), std::string::npos);
    EXPECT_EQ(stored.find("gil@d.example"), std::string::npos) << "an undisclosed member";
    EXPECT_EQ(stored.find("dan@b.example"), std::string::npos) << "Bcc";

    // Saving renders the same message for a file.
    ASSERT_EQ(Do(smtp_->SaveMessage(Bstr(Path("sent.eml")), runtime::kVariantFalse, &r), r), 1);
    const std::string saved = ReadFile(Path("sent.eml"));
    EXPECT_EQ(Comparable(stored), Comparable(AsStored(saved)));

    // The message stays in place: changed and sent again on the same session.
    ASSERT_EQ(smtp_->put_Subject(Bstr("Second time")), runtime::kOk);
    ASSERT_EQ(Do(smtp_->SendMessage(&r), r), 1);
    ASSERT_TRUE(NextStored(stored, envelope));
    EXPECT_NE(stored.find("Subject: Second time\r\n"), std::string::npos);
    // The same seven addresses again: a send does not use up the recipients, and only the subject
    // was changed in between.
    EXPECT_EQ(envelope, expected);
    ASSERT_EQ(Do(smtp_->Disconnect(&r), r), 1);
    EXPECT_EQ(Do(smtp_->SendCommand(Bstr("NOOP"), &r), r), 20005) << "no client after Disconnect";
}

TEST_F(SmtpServerTest, SendChecksAndLogin) {
    std::int16_t r = 0;
    // A sender and a recipient but no author: the writer refuses it.
    ASSERT_EQ(smtp_->put_SenderAddress(Bstr("desk@a.example")), runtime::kOk);
    ASSERT_EQ(Do(smtp_->AddRecipient(nullptr, Bstr("bob@b.example"), RCPT_TO, &r), r), 1);
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    // SendMessage needs a connected client before these checks can show, since without one it
    // answers 20005. The missing author is reported as 20009, and the session stays open for the
    // next attempts.
    EXPECT_EQ(Do(smtp_->SendMessage(&r), r), 20009);

    // An author but only empty recipient lists.
    ASSERT_EQ(Do(smtp_->AddAuthor(nullptr, Bstr("ann@a.example"), &r), r), 1);
    // Removes the recipient added above while the author stays, so the next send gets past the
    // author check and fails with 20011 for want of a recipient.
    ASSERT_EQ(Do(smtp_->ClearMessageContents(MSG_CLEAR_RECIPIENTS, &r), r), 1);
    EXPECT_EQ(Do(smtp_->SendMessage(&r), r), 20011);

    // A wrong password: refused, and neither the response nor the raised
    // description carries it.
    ASSERT_EQ(smtp_->put_Password(Bstr("wrong horse")), runtime::kOk);
    ASSERT_EQ(smtp_->put_EnableMethodErrors(runtime::kVariantTrue), runtime::kOk);
    // With method errors on, a failing code is returned as the status as well as in r, so Do,
    // which expects kOk, cannot wrap this call. The login runs on the connection that already
    // refused two sends.
    EXPECT_EQ(smtp_->Login(&r), runtime::MethodFailure(20008));
    EXPECT_EQ(r, 20008);
    const std::u16string description = runtime::TakeErrorDescription();
    EXPECT_EQ(description, u"ZEPO Error: The server refused the authentication information.");
    ASSERT_EQ(smtp_->GetLastServerResponse(0, &r), runtime::kOk);
    String response = nullptr;
    ASSERT_EQ(smtp_->get_ServerResponse(&response), runtime::kOk);
    const std::string last = Take(response).ascii();
    EXPECT_TRUE(last.starts_with("535")) << last;
    EXPECT_EQ(last.find("wrong horse"), std::string::npos);

    // The right one after a new connection.
    ASSERT_EQ(smtp_->put_Password(Bstr(SmtpTestServer::kPassword)), runtime::kOk);
    // Connecting again replaces the session with the refused login. Method errors are still on,
    // but Do fits again because a success returns kOk.
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    EXPECT_EQ(Do(smtp_->Login(&r), r), 1);
}

// The exact conversation, against a scripted server.
class SmtpScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Listening());
        // Fixes the name the client gives in EHLO to client.test, so the conversations can be
        // compared as exact text on any machine. The setting is not tied to one object, so
        // TearDown has to take it back.
        eml::testing::UseTestClientName();
        smtp_ = NewSmtp();
        ASSERT_EQ(smtp_->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
        ASSERT_EQ(smtp_->put_ServerPort(server_.Port()), runtime::kOk);
        ASSERT_EQ(smtp_->put_Timeout(5), runtime::kOk);
    }
    void TearDown() override { eml::testing::ForgetTestClientName(); }
    std::int16_t Do(Status status, const std::int16_t& r) {
        EXPECT_EQ(status, runtime::kOk);
        return r;
    }
    // Greeting and EHLO of one connection.
    static std::vector<eml::testing::ScriptStep> Greeted() {
        using namespace eml::testing;
        // Hear takes in the client's EHLO line between the two replies. The 250 reply lists no
        // extensions, so the session stays plain.
        return {Say("220 test ready\r\n"), Hear(), Say("250 test\r\n")};
    }
    template <class... More>
    static std::vector<eml::testing::ScriptStep> Script(std::vector<eml::testing::ScriptStep> steps,
                                                        More... more) {
        (steps.push_back(more), ...);
        return steps;
    }

    eml::testing::ScriptServer server_;
    Ref<IZEPOSmtp> smtp_;
};

TEST_F(SmtpScriptTest, ConnectDialogAndReleaseSayQuitToAnExistingClient) {
    using namespace eml::testing;
    std::vector<ScriptStep> steps = Greeted();
    // WaitForClose stands before AcceptNext, so the script moves on to the next connection only
    // after the client has closed the old one.
    for (ScriptStep step : {Hear(), Say("221 bye\r\n"), WaitForClose(), AcceptNext()}) {
        steps.push_back(step);
    }
    for (ScriptStep step : Greeted()) steps.push_back(step);
    for (ScriptStep step : {Hear(), Say("221 bye\r\n"), WaitForClose(), AcceptNext()}) {
        steps.push_back(step);
    }
    for (ScriptStep step : Greeted()) steps.push_back(step);
    for (ScriptStep step : {Hear(), Say("221 bye\r\n"), WaitForClose()}) steps.push_back(step);
    server_.Play(steps);
    std::int16_t r = 0;
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);  // QUIT first, then a new session
    // The dialog closes the session with QUIT before it prepares its own client.
    ASSERT_EQ(Do(smtp_->ShowSendDialog(0, nullptr, CDLG_DEFAULT, &r), r), 20103);
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    smtp_.Reset();  // releasing the object says QUIT on its client
    // Finish comes after the release, so that the QUIT sent by the dying object is part of the
    // text. Completed then confirms that the script was played to its end.
    const std::string said = server_.Finish();
    EXPECT_TRUE(server_.Completed());
    EXPECT_EQ(said,
              "EHLO client.test\r\nQUIT\r\nEHLO client.test\r\nQUIT\r\n"
              "EHLO client.test\r\nQUIT\r\n");
}

TEST_F(SmtpScriptTest, LastServerResponseWholeOrCut) {
    using namespace eml::testing;
    const std::string whole = "250 the reply of thirty char\r\n";
    ASSERT_EQ(whole.size(), 30u);
    server_.Play(Script(Greeted(), Hear(), Say(whole), Hear(), Say("221 bye\r\n"), WaitForClose()));
    std::int16_t r = 0;
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    ASSERT_EQ(Do(smtp_->SendCommand(Bstr("NOOP"), &r), r), 1);
    // Counts from 1 to 29 cut the 30 characters: 10 gives "250 the re", and 29 loses just the
    // final line feed. Zero, negative counts and counts beyond the length give the whole reply.
    // Each call cuts from the kept reply, so a short row does not shorten the ones after it.
    const struct {
        std::int32_t maxCount;
        std::string response;
    } rows[] = {
        {10, whole.substr(0, 10)},
        {1, "2"},
        {29, whole.substr(0, 29)},
        {30, whole},
        {0, whole},
        {-4, whole},
        {1000, whole},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(Do(smtp_->GetLastServerResponse(row.maxCount, &r), r), 1) << row.maxCount;
        String response = nullptr;
        ASSERT_EQ(smtp_->get_ServerResponse(&response), runtime::kOk);
        EXPECT_EQ(Take(response).ascii(), row.response) << row.maxCount;
    }
    ASSERT_EQ(Do(smtp_->SendCommand(nullptr, &r), r), 20014);
    smtp_.Reset();
    server_.Finish();
}

TEST_F(SmtpScriptTest, RefusedQuitKeepsTheClient) {
    using namespace eml::testing;
    server_.Play(Script(Greeted(), Hear(), Say("500 not now\r\n"), Hear(),
                        Say("250 still here\r\n"), Hear(), Say("221 bye\r\n"), WaitForClose()));
    std::int16_t r = 0;
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    // The 500 reply makes Disconnect return 20007 and leaves the socket open. NOOP then works on
    // the same connection, which the single EHLO in the expected text confirms, and a second
    // Disconnect can succeed.
    EXPECT_EQ(Do(smtp_->Disconnect(&r), r), 20007);
    EXPECT_EQ(Do(smtp_->SendCommand(Bstr("NOOP"), &r), r), 1);
    EXPECT_EQ(Do(smtp_->Disconnect(&r), r), 1);
    EXPECT_EQ(server_.Finish(), "EHLO client.test\r\nQUIT\r\nNOOP\r\nQUIT\r\n");
}

TEST_F(SmtpScriptTest, TheTimeoutIsPassedBeforeEachOperation) {
    using namespace eml::testing;
    // After hearing NOOP the server stays silent for 2000 ms, so the command can end early only
    // through the client's own time-out.
    server_.Play(Script(Greeted(), Hear(), Pause(2000), WaitForClose()));
    std::int16_t r = 0;
    ASSERT_EQ(smtp_->put_Timeout(30), runtime::kOk);
    ASSERT_EQ(Do(smtp_->Connect(&r), r), 1);
    // Changed after connecting: the next operation waits only this long.
    ASSERT_EQ(smtp_->put_Timeout(-1), runtime::kOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Do(smtp_->SendCommand(Bstr("NOOP"), &r), r), 20004);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    smtp_.Reset();
    server_.Finish();
}

// The extended interface: a secure submission with AUTH PLAIN, set through
// the members early-bound and found late-bound by name.
TEST(SmtpObjectTlsTest, SecureSubmissionThroughTheExtendedInterface) {
    eml::testing::TestCertificates certificates;
    if (!certificates.Make()) GTEST_SKIP() << "no test certificates: " << certificates.Why();
    SmtpTestServer server;
    if (!server.Start("starttls-required", certificates.Certificate("good"),
                      certificates.Key("good"))) {
        GTEST_SKIP() << "SMTP test server unavailable: " << server.Why();
    }
    Ref<IZEPOSmtp> smtp = NewSmtp();
    Ref<IZEPOSmtpEx> ex;
    ASSERT_EQ(runtime::QueryAs(smtp.get(), ex.Put()), runtime::kOk);
    // The default interface's members stay where they were; the new ones
    // are found by name.
    const char16_t* names[] = {u"Security", u"Connect", u"Token"};
    // The names are looked up through the default interface pointer, so a late-bound host reaches
    // the extended members without asking for the other interface. Connect keeps id 1, while
    // Security has 100 and Token 106.
    for (int i = 0; i < 3; ++i) {
        runtime::DispatchId id = 0;
        ASSERT_EQ(smtp->GetIdsOfNames(&names[i], 1, &id), runtime::kOk);
        EXPECT_EQ(id, i == 0 ? 100 : i == 1 ? 1 : 106);
    }
    std::int32_t security = -1;
    EXPECT_EQ(ex->get_Security(&security), runtime::kOk);
    EXPECT_EQ(security, 0);
    // These setters refuse a value outside their range at once with an error status. The
    // enumeration properties of the default interface differ: they store an unknown number and
    // interpret it later.
    EXPECT_EQ(ex->put_Security(4), runtime::kInvalidArgument);
    EXPECT_EQ(ex->put_AuthMechanism(-1), runtime::kInvalidArgument);
    EXPECT_EQ(ex->put_PinnedKey(Bstr("not a pin")), runtime::kInvalidArgument);
    ASSERT_EQ(ex->put_Security(1), runtime::kOk);
    ASSERT_EQ(ex->put_CaFile(Bstr(certificates.CaFile())), runtime::kOk);
    ASSERT_EQ(ex->put_PinnedKey(Bstr(certificates.KeyPin("good"))), runtime::kOk);
    ASSERT_EQ(ex->put_AuthMechanism(1), runtime::kOk);
    // Login below still succeeds with the user name and password, because mechanism 1 does not use
    // the token.
    ASSERT_EQ(ex->put_Token(Bstr("unused token")), runtime::kOk);
    String token = nullptr;
    EXPECT_EQ(ex->get_Token(&token), runtime::kOk);
    EXPECT_EQ(token, nullptr) << "a secret reads back as null";
    ASSERT_EQ(smtp->put_ServerAddress(Bstr("localhost")), runtime::kOk);
    ASSERT_EQ(smtp->put_ServerPort(server.Port()), runtime::kOk);
    ASSERT_EQ(smtp->put_UserName(Bstr(SmtpTestServer::kUser)), runtime::kOk);
    ASSERT_EQ(smtp->put_Password(Bstr(SmtpTestServer::kPassword)), runtime::kOk);
    ASSERT_EQ(smtp->put_SenderAddress(Bstr("desk@a.example")), runtime::kOk);
    ASSERT_EQ(smtp->put_Subject(Bstr("Secure")), runtime::kOk);
    ASSERT_EQ(smtp->put_TextualBody(Bstr("over TLS")), runtime::kOk);
    std::int16_t r = 0;
    ASSERT_EQ(smtp->AddAuthor(nullptr, Bstr("ann@a.example"), &r), runtime::kOk);
    ASSERT_EQ(smtp->AddRecipient(nullptr, Bstr("bob@b.example"), RCPT_TO, &r), runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp->Connect(&r), runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp->Login(&r), runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp->SendMessage(&r), runtime::kOk);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(smtp->Disconnect(&r), runtime::kOk);
    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server.Message(1, stored, envelope));
    EXPECT_NE(stored.find("over TLS"), std::string::npos);

    // Verification is on by default: without the private authority the
    // certificate is refused.
    Ref<IZEPOSmtp> plain = NewSmtp();
    Ref<IZEPOSmtpEx> plainEx;
    ASSERT_EQ(runtime::QueryAs(plain.get(), plainEx.Put()), runtime::kOk);
    ASSERT_EQ(plainEx->put_Security(1), runtime::kOk);
    ASSERT_EQ(plain->put_ServerAddress(Bstr("localhost")), runtime::kOk);
    ASSERT_EQ(plain->put_ServerPort(server.Port()), runtime::kOk);
    ASSERT_EQ(plain->Connect(&r), runtime::kOk);
    EXPECT_EQ(r, static_cast<std::int16_t>(20105));
}

}  // namespace
}  // namespace eml::automation
