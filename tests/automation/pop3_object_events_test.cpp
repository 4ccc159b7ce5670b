// ReceivingStatus of ZEPOPop3 while messages come from the Dovecot server:
// two sinks in connection order for a 5 MB message, the stop flag ending the
// retrieval with 20021 until the host clears it, and handlers that re-enter
// the object or drop the host's last reference; the protocol trace of a
// whole session on the extended event interface.
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/module_state.h"
#include "automation/pop3_test_util.h"
#include "automation/trace_test_util.h"
#include "transport/real_servers.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using eml::testing::Pop3TestServer;

struct Event {
    int sink;
    std::int32_t received;
};

// A 5 MB message of 78-byte lines, one of them beginning with a dot.
std::string BigMessage() {
    std::string text =
        "From: Ann <ann@a.example>\r\nTo: Bob <bob@b.example>\r\nSubject: Big\r\n\r\n.dot\r\n";
    const std::string line = std::string(76, 'x') + "\r\n";
    while (text.size() < 5 * 1024 * 1024) text += line;
    return text;
}

// One Dovecot server for the suite: message 1 is small, message 2 is 5 MB.
// Nothing is deleted, so every test sees the same drop.
class Pop3EventsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new Pop3TestServer;
        big_ = BigMessage();
        if (!server_->Start({TransportFixture("plain.eml"), big_})) why_ = server_->Why();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << "POP3 test server unavailable: " << why_;
        pop3_ = NewPop3();
        ASSERT_EQ(pop3_->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
        ASSERT_EQ(pop3_->put_ServerPort(server_->Port()), runtime::kOk);
        ASSERT_EQ(pop3_->put_UserName(Bstr(Pop3TestServer::kUser)), runtime::kOk);
        ASSERT_EQ(pop3_->put_Password(Bstr(Pop3TestServer::kPassword)), runtime::kOk);
        ConnectAndLogin();
    }
    void ConnectAndLogin() {
        ASSERT_EQ(Call(pop3_->Connect(&r_)), 1);
        ASSERT_EQ(Call(pop3_->Login(&r_)), 1);
    }
    std::int16_t Call(Status status) {
        EXPECT_EQ(status, runtime::kOk);
        return r_;
    }
    // A sink numbered `number` that logs each event, then runs extra.
    void Connect(int number, std::function<void()> extra = {}) {
        Ref<runtime::Dispatch> sink;
        ASSERT_EQ(runtime::CreateEventSink(
                      IZEPOPop3Events::kIid,
                      [this, number, extra](runtime::DispatchId id,
                                            std::span<const runtime::Variant> args) {
                          EXPECT_EQ(id, kDispidReceivingStatus);
                          ASSERT_EQ(args.size(), 1u);
                          EXPECT_EQ(args[0].type, runtime::kVarInt32);
                          log_.push_back({number, args[0].int32});
                          if (extra) extra();
                      },
                      sink.Put()),
                  runtime::kOk);
        std::uint32_t cookie = 0;
        ASSERT_EQ(runtime::ConnectEvents(pop3_.get(), IZEPOPop3Events::kIid, sink.get(), &cookie),
                  runtime::kOk);
    }

    static Pop3TestServer* server_;
    static std::string why_;
    static std::string big_;
    Ref<IZEPOPop3> pop3_;
    std::vector<Event> log_;
    std::int16_t r_ = 0;
};

Pop3TestServer* Pop3EventsTest::server_ = nullptr;
std::string Pop3EventsTest::why_;
std::string Pop3EventsTest::big_;

TEST_F(Pop3EventsTest, TwoSinksHearEveryStepOfA5MegabyteMessageInOrder) {
    Connect(1);
    Connect(2);
    ASSERT_EQ(Call(pop3_->GetMessage(2, RETRMSG_DEFAULT, &r_)), 1);
    ASSERT_EQ(CountOf(pop3_.get()), 1);
    String subject = nullptr;
    ASSERT_EQ(Retrieved(pop3_.get(), 0)->get_Subject(&subject), runtime::kOk);
    EXPECT_EQ(Take(subject).ascii(), "Big");

    // Many waits for 5 MB; each event reaches sink 1, then sink 2, with the
    // same count, and the counts never go back.
    ASSERT_GE(log_.size(), 8u);
    ASSERT_EQ(log_.size() % 2, 0u);
    std::int32_t last = -1;
    for (std::size_t i = 0; i < log_.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log_[i].sink, 1);
        EXPECT_EQ(log_[i + 1].sink, 2);
        EXPECT_EQ(log_[i].received, log_[i + 1].received);
        EXPECT_GE(log_[i].received, last);
        last = log_[i].received;
    }
    EXPECT_EQ(log_.front().received, 0) << "before the first wait";
    // The last event counts the whole reply: its status line, the message
    // with one dot added for the stuffed line, and the end marker.
    const auto size = static_cast<std::int32_t>(big_.size());
    EXPECT_GT(last, size + 1 + 3);
    EXPECT_LT(last, size + 1 + 3 + 64);

    // The header only is one more retrieval with events of its own.
    log_.clear();
    ASSERT_EQ(Call(pop3_->GetMessage(2, RETRMSG_HEADER_ONLY, &r_)), 1);
    ASSERT_GE(log_.size(), 2u);
    EXPECT_LT(log_.back().received, 200);
}

TEST_F(Pop3EventsTest, TheStopFlagCancelsUntilTheHostClearsIt) {
    // Without a sink the flag still decides; the connection is closed.
    ASSERT_EQ(pop3_->put_StopFireReceivingStatusEvent(runtime::kVariantTrue), runtime::kOk);
    EXPECT_EQ(Call(pop3_->GetMessage(1, RETRMSG_DEFAULT, &r_)), 20021);
    EXPECT_EQ(CountOf(pop3_.get()), 0);
    ASSERT_EQ(pop3_->put_StopFireReceivingStatusEvent(runtime::kVariantFalse), runtime::kOk);
    EXPECT_NE(Call(pop3_->SendNoop(&r_)), 1) << "the socket is closed";

    // A handler that sets the flag at the first event stops the transfer there.
    IZEPOPop3* object = pop3_.get();
    int events = 0;
    Connect(1, [&] {
        if (++events == 1) object->put_StopFireReceivingStatusEvent(runtime::kVariantTrue);
    });
    ConnectAndLogin();
    EXPECT_EQ(Call(pop3_->GetMessage(2, RETRMSG_DEFAULT, &r_)), 20021);
    EXPECT_EQ(log_.size(), 1u);

    // The object never clears it: the next retrieval is cancelled at its
    // first event.
    ConnectAndLogin();
    EXPECT_EQ(Call(pop3_->GetMessage(1, RETRMSG_HEADER_ONLY, &r_)), 20021);
    EXPECT_EQ(log_.size(), 2u);
    VariantBool flag = 0;
    ASSERT_EQ(pop3_->get_StopFireReceivingStatusEvent(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantTrue);
    EXPECT_EQ(CountOf(pop3_.get()), 0);

    ASSERT_EQ(pop3_->put_StopFireReceivingStatusEvent(runtime::kVariantFalse), runtime::kOk);
    ConnectAndLogin();
    EXPECT_EQ(Call(pop3_->GetMessage(1, RETRMSG_DEFAULT, &r_)), 1);
    EXPECT_EQ(CountOf(pop3_.get()), 1);
    EXPECT_EQ(server_->StoredCount(), 2);
}

TEST_F(Pop3EventsTest, AHandlerReentersTheObjectAndMayDropTheLastReference) {
    IZEPOPop3* object = pop3_.get();
    std::vector<std::int16_t> inner;
    std::int32_t countInside = -1;
    bool once = false;
    Connect(1, [&] {
        if (once) return;
        once = true;
        std::int16_t r = 0;
        // Every method waits for the transfer to end.
        object->GetMessage(1, RETRMSG_DEFAULT, &r);
        inner.push_back(r);
        object->Connect(&r);
        inner.push_back(r);
        object->Disconnect(&r);
        inner.push_back(r);
        object->SendNoop(&r);
        inner.push_back(r);
        // Properties and the collection may be used.
        EXPECT_EQ(object->put_Timeout(20), runtime::kOk);
        countInside = CountOf(object);
        pop3_.Reset();  // the host lets go inside its handler
    });
    Ref<IZMessages> retrieved;
    ASSERT_EQ(object->get_RetrievedMessages(retrieved.Put()), runtime::kOk);
    const std::int32_t locks = ModuleLocks().Count();
    EXPECT_EQ(object->GetMessage(1, RETRMSG_DEFAULT, &r_), runtime::kOk);
    EXPECT_EQ(r_, 1);
    EXPECT_EQ(inner, (std::vector<std::int16_t>{20005, 20005, 20005, 20005}));
    EXPECT_EQ(countInside, 0);
    EXPECT_FALSE(pop3_);
    // Released once the retrieval ended (with RSET and QUIT); the message
    // lives on in the collection the test holds, and goes with it.
    std::int32_t count = 0;
    ASSERT_EQ(retrieved->get_Count(&count), runtime::kOk);
    EXPECT_EQ(count, 1);
    retrieved.Reset();
    EXPECT_EQ(ModuleLocks().Count(), locks - 2) << "the object and its collection";
}

TEST_F(Pop3EventsTest, TheExtendedSinkHearsTheWholeSessionWithoutThePassword) {
    HeardSession heard, progressOnly;
    Listen(pop3_.get(), IZEPOPop3EventsEx::kIid, &heard);
    Listen(pop3_.get(), IZEPOPop3Events::kIid, &progressOnly);
    ConnectAndLogin();  // after the QUIT of the session SetUp opened
    ASSERT_EQ(Call(pop3_->GetDropListing(&r_)), 1);
    ASSERT_EQ(Call(pop3_->GetMessageID(1, &r_)), 1);
    ASSERT_EQ(Call(pop3_->GetMessage(1, RETRMSG_DEFAULT, &r_)), 1);
    ASSERT_EQ(Call(pop3_->Disconnect(&r_)), 1);

    // The commands in order, each followed by its reply (RETR's after the
    // first progress event).
    std::size_t at = 0;
    for (const char* command : {"> QUIT", "> USER reader", "> PASS <redacted>", "> STAT",
                                "> UIDL 1", "> RETR 1", "> QUIT"}) {
        const std::size_t next = heard.Find(command, at);
        ASSERT_LT(next + 1, heard.events.size()) << command << " after " << at << " in\n"
                                                 << heard.traced;
        at = next + 1;
        while (at < heard.events.size() && heard.events[at].starts_with("#")) ++at;  // progress
        ASSERT_LT(at, heard.events.size());
        EXPECT_EQ(heard.events[at].rfind("< +OK", 0), 0u) << heard.events[at];
    }
    EXPECT_EQ(heard.events.back().rfind("< +OK", 0), 0u);
    // The message by its first lines, then its size.
    EXPECT_NE(heard.traced.find(" more bytes of message data>\n"), std::string::npos)
        << heard.traced;
    ExpectNoSecret(heard, {Pop3TestServer::kPassword});

    std::vector<std::string> progress;
    for (const std::string& e : heard.events) {
        if (e.starts_with("#")) progress.push_back(e);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progressOnly.events, progress);
    EXPECT_GT(heard.Find(progress.front()), heard.Find("> RETR 1"));
}

}  // namespace
}  // namespace eml::automation
