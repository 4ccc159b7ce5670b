// SendingStatus of ZEPOSmtp while messages go to the aiosmtpd server: two
// sinks in connection order for a 5 MB message, the stop flag ending the
// send with 20021 and the socket closed until the host clears it, and
// handlers that re-enter the object or drop the host's last reference; the
// protocol trace of whole sessions on the extended event interface.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/module_state.h"
#include "automation/smtp_test_util.h"
#include "automation/trace_test_util.h"
#include "transport/real_servers.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using eml::testing::SmtpTestServer;

struct Event {
    int sink;
    std::int32_t sent;
    std::int32_t total;
};

class SmtpEventsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new SmtpTestServer;
        if (!server_->Start()) why_ = server_->Why();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << "SMTP test server unavailable: " << why_;
        smtp_ = NewSmtp();
        ASSERT_EQ(smtp_->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
        ASSERT_EQ(smtp_->put_ServerPort(server_->Port()), runtime::kOk);
        ASSERT_EQ(smtp_->put_Subject(Bstr("Progress")), runtime::kOk);
        ASSERT_EQ(Call(smtp_->AddAuthor(nullptr, Bstr("ann@a.example"), &r_)), 1);
        ASSERT_EQ(Call(smtp_->AddRecipient(nullptr, Bstr("bob@b.example"), RCPT_TO, &r_)), 1);
        ASSERT_EQ(Call(smtp_->Connect(&r_)), 1);
    }
    std::int16_t Call(Status status) {
        EXPECT_EQ(status, runtime::kOk);
        return r_;
    }
    // A sink numbered `number` that logs each event, then runs extra.
    void Connect(int number, std::function<void()> extra = {}) {
        Ref<runtime::Dispatch> sink;
        ASSERT_EQ(runtime::CreateEventSink(
                      IZEPOSmtpEvents::kIid,
                      [this, number, extra](runtime::DispatchId id,
                                            std::span<const runtime::Variant> args) {
                          EXPECT_EQ(id, kDispidSendingStatus);
                          ASSERT_EQ(args.size(), 2u);
                          EXPECT_EQ(args[0].type, runtime::kVarInt32);
                          log_.push_back({number, args[0].int32, args[1].int32});
                          if (extra) extra();
                      },
                      sink.Put()),
                  runtime::kOk);
        std::uint32_t cookie = 0;
        ASSERT_EQ(runtime::ConnectEvents(smtp_.get(), IZEPOSmtpEvents::kIid, sink.get(), &cookie),
                  runtime::kOk);
    }
    // The next message the server stored (waits a bounded time); empty
    // when none arrived.
    static std::string NextStored() {
        std::string data;
        std::vector<std::string> envelope;
        if (!server_->Message(stored_ + 1, data, envelope)) return {};
        ++stored_;
        return data;
    }

    static SmtpTestServer* server_;
    static std::string why_;
    static int stored_;
    Ref<IZEPOSmtp> smtp_;
    std::vector<Event> log_;
    std::int16_t r_ = 0;
};

SmtpTestServer* SmtpEventsTest::server_ = nullptr;
std::string SmtpEventsTest::why_;
int SmtpEventsTest::stored_ = 0;

TEST_F(SmtpEventsTest, TwoSinksHearEveryStepOfA5MegabyteMessageInOrder) {
    std::u16string body;
    const std::u16string line = std::u16string(76, u'x') + u"\r\n";
    while (body.size() < 5 * 1024 * 1024) body += line;
    ASSERT_EQ(smtp_->put_TextualBody(Bstr(body)), runtime::kOk);
    Connect(1);
    Connect(2);
    ASSERT_EQ(Call(smtp_->SendMessage(&r_)), 1);
    EXPECT_GT(NextStored().size(), 5u * 1024 * 1024);

    ASSERT_GE(log_.size(), 4u);
    ASSERT_EQ(log_.size() % 2, 0u);
    const std::int32_t total = log_.front().total;
    EXPECT_GT(total, 5 * 1024 * 1024);
    std::int32_t last = -1;
    for (std::size_t i = 0; i < log_.size(); i += 2) {
        SCOPED_TRACE(i);
        // Each event reaches sink 1, then sink 2, with the same numbers.
        EXPECT_EQ(log_[i].sink, 1);
        EXPECT_EQ(log_[i + 1].sink, 2);
        EXPECT_EQ(log_[i].sent, log_[i + 1].sent);
        EXPECT_EQ(log_[i].total, total);
        EXPECT_EQ(log_[i + 1].total, total);
        EXPECT_GE(log_[i].sent, last);
        last = log_[i].sent;
    }
    EXPECT_EQ(log_.front().sent, 0);
    EXPECT_EQ(log_.back().sent, total);
}

TEST_F(SmtpEventsTest, TheStopFlagCancelsUntilTheHostClearsIt) {
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("A short one.")), runtime::kOk);
    // Without a sink the flag still decides.
    ASSERT_EQ(smtp_->put_StopFireSendingStatusEvent(runtime::kVariantTrue), runtime::kOk);
    EXPECT_EQ(Call(smtp_->SendMessage(&r_)), 20021);
    ASSERT_EQ(smtp_->put_StopFireSendingStatusEvent(runtime::kVariantFalse), runtime::kOk);
    EXPECT_EQ(Call(smtp_->SendCommand(Bstr("NOOP"), &r_)), 20005) << "the socket is closed";

    // A handler that sets the flag at the first event stops the send there.
    IZEPOSmtp* object = smtp_.get();
    int events = 0;
    Connect(1, [&] {
        if (++events == 1) object->put_StopFireSendingStatusEvent(runtime::kVariantTrue);
    });
    ASSERT_EQ(Call(smtp_->Connect(&r_)), 1);
    EXPECT_EQ(Call(smtp_->SendMessage(&r_)), 20021);
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_EQ(Call(smtp_->SendCommand(Bstr("NOOP"), &r_)), 20005);

    // The object never clears it: the next send is cancelled at its first event.
    ASSERT_EQ(Call(smtp_->Connect(&r_)), 1);
    EXPECT_EQ(Call(smtp_->SendMessage(&r_)), 20021);
    EXPECT_EQ(log_.size(), 2u);
    VariantBool flag = 0;
    ASSERT_EQ(smtp_->get_StopFireSendingStatusEvent(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantTrue);

    ASSERT_EQ(smtp_->put_StopFireSendingStatusEvent(runtime::kVariantFalse), runtime::kOk);
    ASSERT_EQ(smtp_->put_Subject(Bstr("Let through")), runtime::kOk);
    ASSERT_EQ(Call(smtp_->Connect(&r_)), 1);
    EXPECT_EQ(Call(smtp_->SendMessage(&r_)), 1);
    // The next message stored is this one: none of the cancelled ones arrived.
    EXPECT_NE(NextStored().find("Subject: Let through\r\n"), std::string::npos);
}

TEST_F(SmtpEventsTest, AHandlerReentersTheObjectAndMayDropTheLastReference) {
    ASSERT_EQ(smtp_->put_TextualBody(Bstr("Re-entered.")), runtime::kOk);
    IZEPOSmtp* object = smtp_.get();
    std::vector<std::int16_t> inner;
    std::string subject;
    bool once = false;
    Connect(1, [&] {
        if (once) return;
        once = true;
        std::int16_t r = 0;
        // What would touch the client or the message under the transfer waits.
        object->SendMessage(&r);
        inner.push_back(r);
        object->Connect(&r);
        inner.push_back(r);
        object->AddAuthor(nullptr, Bstr("eve@c.example"), &r);
        inner.push_back(r);
        EXPECT_EQ(object->put_TextualBody(Bstr("changed")), runtime::kFailure);
        // Properties may be read and set.
        String text = nullptr;
        EXPECT_EQ(object->get_Subject(&text), runtime::kOk);
        subject = Take(text).ascii();
        EXPECT_EQ(object->put_Subject(Bstr("Later")), runtime::kOk);
        smtp_.Reset();  // the host lets go inside its handler
    });
    const std::int32_t locks = ModuleLocks().Count();
    EXPECT_EQ(object->SendMessage(&r_), runtime::kOk);
    EXPECT_EQ(r_, 1);
    EXPECT_EQ(inner, (std::vector<std::int16_t>{20005, 20005, 20005}));
    EXPECT_EQ(subject, "Progress");
    EXPECT_FALSE(smtp_);
    EXPECT_EQ(ModuleLocks().Count(), locks - 1) << "released once the send ended";
    EXPECT_NE(NextStored().find("Re-entered."), std::string::npos);
}

// A whole session heard by a sink of the extended interface, beside one of
// the event alone, which hears exactly the progress it always did.
TEST_F(SmtpEventsTest, TheExtendedSinkHearsTheWholeSessionWithoutASecret) {
    Ref<IZEPOSmtp> smtp = NewSmtp();
    ASSERT_EQ(smtp->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
    ASSERT_EQ(smtp->put_ServerPort(server_->Port()), runtime::kOk);
    ASSERT_EQ(smtp->put_UserName(Bstr(SmtpTestServer::kUser)), runtime::kOk);
    ASSERT_EQ(smtp->put_Password(Bstr(SmtpTestServer::kPassword)), runtime::kOk);
    ASSERT_EQ(smtp->put_Subject(Bstr("Traced")), runtime::kOk);
    std::string body;
    for (int i = 0; i < 20; ++i) body += "body line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(smtp->put_TextualBody(Bstr(body)), runtime::kOk);
    ASSERT_EQ(Call(smtp->AddAuthor(nullptr, Bstr("ann@a.example"), &r_)), 1);
    ASSERT_EQ(Call(smtp->AddRecipient(nullptr, Bstr("bob@b.example"), RCPT_TO, &r_)), 1);
    HeardSession heard, progressOnly;
    Listen(smtp.get(), IZEPOSmtpEventsEx::kIid, &heard);
    Listen(smtp.get(), IZEPOSmtpEvents::kIid, &progressOnly);

    ASSERT_EQ(Call(smtp->Connect(&r_)), 1);
    ASSERT_EQ(Call(smtp->Login(&r_)), 1);
    ASSERT_EQ(Call(smtp->SendMessage(&r_)), 1);
    ASSERT_EQ(Call(smtp->Disconnect(&r_)), 1);
    EXPECT_NE(NextStored().find("body line 19"), std::string::npos);

    ASSERT_FALSE(heard.events.empty());
    EXPECT_EQ(heard.events.front().rfind("< 220 ", 0), 0u) << heard.traced;
    EXPECT_EQ(heard.events.back(), "< 221 Bye");
    // The commands in order, each answered after it went out.
    std::size_t at = 0;
    for (const char* entry :
         {"> AUTH LOGIN", "< 334 <redacted>", "> <redacted>", "> MAIL FROM:<ann@a.example>",
          "> RCPT TO:<bob@b.example>", "> DATA", "< 354 End data with <CR><LF>.<CR><LF>",
          "> Subject: Traced", "< 250 OK stored", "> QUIT", "< 221 Bye"}) {
        const std::size_t next = heard.Find(entry, at);
        ASSERT_LT(next, heard.events.size()) << entry << " after " << at << " in\n" << heard.traced;
        at = next + 1;
    }
    // Message data by its first lines, then its size.
    EXPECT_FALSE(heard.traced.find("body line") != std::string::npos) << heard.traced;
    EXPECT_NE(heard.traced.find(" more bytes of message data>\n"), std::string::npos);
    const std::string user = SmtpTestServer::kUser;
    ExpectNoSecret(heard, {SmtpTestServer::kPassword,
                           std::string(1, '\0') + user + '\0' + SmtpTestServer::kPassword});

    // Progress reaches both sinks alike, after the data began; the sink of
    // the event alone hears nothing else.
    std::vector<std::string> progress;
    for (const std::string& e : heard.events) {
        if (e.starts_with("#")) progress.push_back(e);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progressOnly.events, progress);
    EXPECT_GT(heard.Find(progress.front()), heard.Find("> DATA"));
}

// A trace handler finds the object busy and may drop the host's last
// reference; the object that dies fires no trace of its QUIT.
TEST_F(SmtpEventsTest, TraceHandlersReenterAndMayLetGo) {
    std::vector<std::int16_t> inner;
    HeardSession heard;
    IZEPOSmtp* object = smtp_.get();
    Listen(smtp_.get(), IZEPOSmtpEventsEx::kIid, &heard, [&](runtime::DispatchId id) {
        if (id != kDispidProtocolTrace || !inner.empty()) return;
        std::int16_t r = 0;
        object->Connect(&r);
        inner.push_back(r);
        object->SendCommand(Bstr("NOOP"), &r);
        inner.push_back(r);
        smtp_.Reset();  // the host lets go inside its handler
    });
    const std::int32_t locks = ModuleLocks().Count();
    EXPECT_EQ(object->SendCommand(Bstr("NOOP"), &r_), runtime::kOk);
    EXPECT_EQ(r_, 1);
    EXPECT_EQ(inner, (std::vector<std::int16_t>{20005, 20005}));
    EXPECT_EQ(heard.events, (std::vector<std::string>{"> NOOP", "< 250 OK"}));
    EXPECT_FALSE(smtp_);
    EXPECT_EQ(ModuleLocks().Count(), locks - 1) << "released once the command ended";
}

}  // namespace
}  // namespace eml::automation
