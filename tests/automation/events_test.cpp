// Events of the transferring objects: sinks in connection order, a failing
// sink that does not stop the transfer, the stop flag, handlers that
// re-enter the object, the class information, and the adapters that connect
// a real transfer's progress to firing.
#include "automation/events.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/dual_object.h"
#include "transport/script_server.h"
#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;
using testing::HearUntil;
using testing::ScriptServer;
using testing::WaitForClose;

// Objects that fire as ZEPOSmtp and ZEPOPop3 do; their dual interface is a
// small one of the library, which the handlers call back into.
class SmtpProbe final
    : public DualObject<SmtpProbe, IZHeaderField, SmtpEvents, ClassInfo<SmtpProbe>> {
  public:
    // Which event family the probe belongs to is fixed by this identity together with the events
    // base class, so the two have to name the same kind of object.
    static constexpr ClassIdentity kIdentity = kSmtpIdentity;
    // Both getters are bound as property gets, with ids 1 and 2. The handler in the re-entry test
    // reads FieldName by name through runtime::GetProperty instead of calling the method directly.
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderField::get_FieldName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZHeaderField::get_FieldBody>(2, runtime::kInvokePropertyGet),
    };
    Status get_FieldName(String* pVal) override {
        // A null out pointer is refused before the string is allocated. On success the new string
        // belongs to the caller.
        if (pVal == nullptr) return runtime::kNullPointer;
        *pVal = runtime::AllocString(u"smtp");
        return runtime::kOk;
    }
    Status get_FieldBody(String* pVal) override { return get_FieldName(pVal); }
};

// Has the same small dual interface as SmtpProbe but fires through Pop3Events, whose
// ReceivingStatus carries one number where SendingStatus carries two.
class Pop3Probe final
    : public DualObject<Pop3Probe, IZHeaderField, Pop3Events, ClassInfo<Pop3Probe>> {
  public:
    static constexpr ClassIdentity kIdentity = kPop3Identity;
    static constexpr runtime::MemberBinding kBindings[] = {
        runtime::Bind<&IZHeaderField::get_FieldName>(1, runtime::kInvokePropertyGet),
        runtime::Bind<&IZHeaderField::get_FieldBody>(2, runtime::kInvokePropertyGet),
    };
    Status get_FieldName(String* pVal) override {
        // Only the out pointer has to be given. The string itself may be null, and that still
        // counts as success.
        if (pVal == nullptr) return runtime::kNullPointer;
        *pVal = nullptr;
        return runtime::kOk;
    }
    Status get_FieldBody(String* pVal) override { return get_FieldName(pVal); }
};

// One call of one sink. The defaulted comparison covers all three fields, so comparing two logs
// checks who was called, in which order and with which arguments.
struct Event {
    int sink;
    runtime::DispatchId id;
    std::vector<std::int32_t> args;
    friend bool operator==(const Event&, const Event&) = default;
};

// A sink that records into log and then runs extra (which may throw).
Ref<runtime::Dispatch> Sink(const runtime::Guid& iid, int number, std::vector<Event>* log,
                            std::function<void()> extra = {}) {
    Ref<runtime::Dispatch> sink;
    // EXPECT_EQ is used because the fatal ASSERT_EQ needs a function that returns void. The
    // handler copies the log pointer and extra, so the log, and whatever extra captured by
    // reference, must still exist whenever the sink is called.
    EXPECT_EQ(runtime::CreateEventSink(
                  iid,
                  [=](runtime::DispatchId id, std::span<const Variant> args) {
                      Event e{number, id, {}};
                      for (const Variant& v : args) {
                          // Event arguments are expected as 32-bit integers. Another type fails
                          // the test, but the value is recorded all the same.
                          EXPECT_EQ(v.type, runtime::kVarInt32);
                          e.args.push_back(v.int32);
                      }
                      // The entry is written before extra runs, so a sink whose handler throws
                      // still shows up in the log.
                      log->push_back(e);
                      if (extra) extra();
                  },
                  sink.Put()),
              runtime::kOk);
    return sink;
}

// Creates the probe and returns it by its dual interface. The tests cast the pointer back to the
// probe class to reach the firing methods. That raw pointer holds no reference, so the returned
// Ref is what keeps the object alive.
template <class Probe>
Ref<IZHeaderField> MakeProbe() {
    Ref<IZHeaderField> probe;
    EXPECT_EQ(Probe::Create(IZHeaderField::kIid, probe.PutVoid()), runtime::kOk);
    return probe;
}

TEST(Events, SinksReceiveEveryEventInConnectionOrder) {
    Ref<IZHeaderField> probe = MakeProbe<SmtpProbe>();
    auto* events = static_cast<SmtpProbe*>(probe.get());
    std::vector<Event> log;
    Ref<runtime::Dispatch> first = Sink(IZEPOSmtpEvents::kIid, 1, &log);
    Ref<runtime::Dispatch> second = Sink(IZEPOSmtpEvents::kIid, 2, &log);
    std::uint32_t cookie1 = 0, cookie2 = 0;
    // The sink numbered 2 is connected first. The expected log therefore tells connection order
    // apart from the order in which the sinks were created or numbered.
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, second.get(), &cookie2),
              runtime::kOk);
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, first.get(), &cookie1),
              runtime::kOk);
    // A result of 1 lets the transfer go on, and 0 cancels it.
    EXPECT_EQ(events->SendingStatus(0, 70), 1);
    EXPECT_EQ(events->SendingStatus(70, 70), 1);
    // Every sink hears one event before the next event starts: 2 and then 1 for (0, 70), followed
    // by 2 and then 1 for (70, 70).
    const std::vector<Event> expected = {
        {2, 1, {0, 70}}, {1, 1, {0, 70}}, {2, 1, {70, 70}}, {1, 1, {70, 70}}};
    EXPECT_EQ(log, expected);
    // A sink that disconnected hears nothing more.
    log.clear();
    // cookie2 belongs to the sink numbered 2, so only number 1 is left to hear (5, 6).
    EXPECT_EQ(runtime::DisconnectEvents(probe.get(), IZEPOSmtpEvents::kIid, cookie2), runtime::kOk);
    EXPECT_EQ(events->SendingStatus(5, 6), 1);
    EXPECT_EQ(log, (std::vector<Event>{{1, 1, {5, 6}}}));
    // The other event interface is not offered.
    std::uint32_t cookie = 0;
    EXPECT_EQ(runtime::ConnectEvents(probe.get(), IZEPOPop3Events::kIid, first.get(), &cookie),
              runtime::kNoInterface);
}

TEST(Events, AFailingSinkDoesNotStopTheTransferOrTheOtherSinks) {
    Ref<IZHeaderField> probe = MakeProbe<Pop3Probe>();
    auto* events = static_cast<Pop3Probe*>(probe.get());
    std::vector<Event> log;
    // The failing sink is connected ahead of the good one. If its exception ended the firing, the
    // good sink's entry would be missing from the log.
    Ref<runtime::Dispatch> failing =
        Sink(IZEPOPop3Events::kIid, 1, &log, [] { throw std::runtime_error("handler fails"); });
    Ref<runtime::Dispatch> good = Sink(IZEPOPop3Events::kIid, 2, &log);
    // The cookie is overwritten by the second connection, which does no harm here because neither
    // sink is disconnected by hand.
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOPop3Events::kIid, failing.get(), &cookie),
              runtime::kOk);
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOPop3Events::kIid, good.get(), &cookie),
              runtime::kOk);
    // The exception must not leave ReceivingStatus, and it does not count as a wish to stop: the
    // result is still 1.
    EXPECT_EQ(events->ReceivingStatus(1200), 1);
    EXPECT_EQ(log, (std::vector<Event>{{1, 1, {1200}}, {2, 1, {1200}}}));
}

TEST(Events, StopFlagCancelsAfterFiringAndStaysUntilCleared) {
    Ref<IZHeaderField> probe = MakeProbe<SmtpProbe>();
    auto* events = static_cast<SmtpProbe*>(probe.get());
    // Starts as neither true nor false, so the comparison below proves that GetStopFire wrote the
    // value.
    VariantBool flag = 5;
    EXPECT_EQ(events->GetStopFire(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantFalse);
    // Without sinks the flag still decides.
    events->PutStopFire(runtime::kVariantTrue);
    EXPECT_EQ(events->SendingStatus(0, 10), 0);
    events->PutStopFire(runtime::kVariantFalse);
    EXPECT_EQ(events->SendingStatus(0, 10), 1);
    // A handler that sets it during the event stops the transfer at once,
    // and every later transfer at its first callback.
    std::vector<Event> log;
    // Shows that the flag is looked at after the sinks have run. It is still clear when the first
    // event starts, yet that same call returns 0.
    Ref<runtime::Dispatch> stopper =
        Sink(IZEPOSmtpEvents::kIid, 1, &log, [&] { events->PutStopFire(runtime::kVariantTrue); });
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, stopper.get(), &cookie),
              runtime::kOk);
    EXPECT_EQ(events->SendingStatus(0, 10), 0);
    EXPECT_EQ(events->SendingStatus(0, 10), 0);
    // The second call began with the flag already set and its event was still delivered. The flag
    // changes the result and does not silence the sinks.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(events->GetStopFire(&flag), runtime::kOk);
    EXPECT_EQ(flag, runtime::kVariantTrue);
    // A value other than true is stored unchanged and still counts as set.
    events->PutStopFire(2);
    EXPECT_EQ(events->GetStopFire(&flag), runtime::kOk);
    EXPECT_EQ(flag, 2);
    EXPECT_EQ(events->GetStopFire(nullptr), runtime::kNullPointer);
}

TEST(Events, HandlerReentersTheObjectAndMayDropTheLastReference) {
    Ref<IZHeaderField> probe = MakeProbe<SmtpProbe>();
    auto* events = static_cast<SmtpProbe*>(probe.get());
    std::vector<Event> log;
    std::u16string seen;
    // The handler works on the test's own variables by reference, so probe.Reset() releases the
    // reference the test holds while SendingStatus is still running on that object.
    Ref<runtime::Dispatch> sink = Sink(IZEPOSmtpEvents::kIid, 1, &log, [&] {
        runtime::OwnedVariant name;
        EXPECT_EQ(runtime::GetProperty(probe.get(), u"FieldName", &name), runtime::kOk);
        // The text is copied out because name, which owns the string, ends with the handler.
        seen = runtime::StringView(name.string);
        probe.Reset();  // the host lets go of the source inside its handler
    });
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, sink.get(), &cookie),
              runtime::kOk);
    // Taken after the probe and the sink both exist. The sink stays referenced to the end of the
    // test, so a drop of exactly one stands for the probe alone.
    const std::int32_t before = ModuleLocks().Count();
    // Firing has to keep the object alive until the call returns, since the handler gives up the
    // last outside reference. Afterwards events points to a destroyed object and must not be used.
    EXPECT_EQ(events->SendingStatus(3, 4), 1);
    EXPECT_EQ(seen, u"smtp");
    EXPECT_FALSE(probe);
    EXPECT_EQ(ModuleLocks().Count(), before - 1);  // gone once firing ended
}

TEST(Events, ClassInformationAndConnectionPointsNameTheEventInterfaces) {
    // Each kind of object offers two event interfaces, a plain one and an extended one, and the
    // extended one is what a host gets when it asks for the default source.
    struct Case {
        Ref<IZHeaderField> probe;
        runtime::Guid events;
        runtime::Guid extended;  // the default source
    };
    Case cases[] = {{MakeProbe<SmtpProbe>(), IZEPOSmtpEvents::kIid, IZEPOSmtpEventsEx::kIid},
                    {MakeProbe<Pop3Probe>(), IZEPOPop3Events::kIid, IZEPOPop3EventsEx::kIid}};
    for (Case& c : cases) {
        runtime::Guid iid;
        EXPECT_EQ(runtime::DefaultSourceInterface(c.probe.get(), &iid), runtime::kOk);
        EXPECT_EQ(iid, c.extended);
        Ref<runtime::ConnectionPointContainer> container;
        ASSERT_EQ(runtime::QueryAs(c.probe.get(), container.Put()), runtime::kOk);
        Ref<runtime::ConnectionPointEnumerator> points;
        ASSERT_EQ(container->EnumConnectionPoints(points.Put()), runtime::kOk);
        // The enumeration order is part of the check: the plain interface comes first, although
        // the extended one is the default.
        for (const runtime::Guid& expected : {c.events, c.extended}) {
            Ref<runtime::ConnectionPoint> point;
            std::uint32_t fetched = 0;
            ASSERT_EQ(points->Next(1, point.Put(), &fetched), runtime::kOk);
            ASSERT_EQ(point->GetInterface(&iid), runtime::kOk);
            EXPECT_EQ(iid, expected);
            Ref<runtime::ConnectionPoint> found;
            ASSERT_EQ(container->FindConnectionPoint(expected, found.Put()), runtime::kOk);
            // Looking a point up by its interface must give the very object that the enumeration
            // gave, not an equal second one.
            EXPECT_EQ(found.get(), point.get());
        }
        // With both points fetched, asking for one more gives kFalse and a count of zero. A raw
        // pointer is enough, as no reference is handed out.
        runtime::ConnectionPoint* more = nullptr;
        std::uint32_t fetched = 0;
        EXPECT_EQ(points->Next(1, &more, &fetched), runtime::kFalse);
        EXPECT_EQ(fetched, 0u);
    }
}

TEST(Events, EngineCallbacksFireThroughTheirUserData) {
    Ref<IZHeaderField> smtp = MakeProbe<SmtpProbe>();
    Ref<IZHeaderField> pop3 = MakeProbe<Pop3Probe>();
    auto* sending = static_cast<SmtpProbe*>(smtp.get());
    auto* receiving = static_cast<Pop3Probe*>(pop3.get());
    std::vector<Event> log;
    Ref<runtime::Dispatch> a = Sink(IZEPOSmtpEvents::kIid, 1, &log);
    Ref<runtime::Dispatch> b = Sink(IZEPOPop3Events::kIid, 2, &log);
    std::uint32_t cookie = 0;
    runtime::ConnectEvents(smtp.get(), IZEPOSmtpEvents::kIid, a.get(), &cookie);
    runtime::ConnectEvents(pop3.get(), IZEPOPop3Events::kIid, b.get(), &cookie);
    // Assigning the static functions to the engine's callback types lets the compiler check their
    // signatures. Such a plain function has no object of its own and must find it through the user
    // data.
    EmlSendProgress send = &SmtpEvents::EngineCallback;
    EmlReceiveProgress receive = &Pop3Events::EngineCallback;
    // The handle is null on purpose: the user data alone leads to the object, and 7 and 9 reach
    // the sink unchanged.
    EXPECT_EQ(send(nullptr, 7, 9, sending->EngineUserData()), 1);
    receiving->PutStopFire(runtime::kVariantTrue);
    // The set flag turns the result into 0, but the event with 11 is still fired, as the log below
    // shows.
    EXPECT_EQ(receive(nullptr, 11, receiving->EngineUserData()), 0);
    EXPECT_EQ(log, (std::vector<Event>{{1, 1, {7, 9}}, {2, 1, {11}}}));
}

// A real transfer over loopback: the scope connects the connection's
// callbacks to firing, the stop flag cancels with -21 at the first callback.
class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test tries to connect without a
        // listening server. The port used below is the one this server got.
        ASSERT_TRUE(server_.Listening());
        connection_.SetServerAddress("127.0.0.1");
        connection_.SetServerPort(server_.Port());
        connection_.SetTimeout(2);
    }
    // Members are destroyed in reverse order, so the connection goes away while the server still
    // exists.
    ScriptServer server_;
    MailConnection connection_;
};

TEST_F(TransferTest, SendIsCancelledAtTheFirstCallbackWhileTheFlagIsSet) {
    Ref<IZHeaderField> probe = MakeProbe<SmtpProbe>();
    auto* events = static_cast<SmtpProbe*>(probe.get());
    std::vector<Event> log;
    Ref<runtime::Dispatch> sink =
        Sink(IZEPOSmtpEvents::kIid, 1, &log, [&] { events->PutStopFire(runtime::kVariantTrue); });
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, sink.get(), &cookie),
              runtime::kOk);
    const std::string text(70000, 'x');
    // The script is given to the server before the client connects. This one only waits for the
    // client to close, as the cancelled send is not expected to deliver the text.
    server_.Play({WaitForClose()});
    ASSERT_EQ(connection_.Connect(), 1);
    {
        ProgressScope scope(connection_, *events);
        // The first callback reports 0 of 70000. The sink sets the flag during it, the callback
        // returns 0, and SendText gives up, which also closes the connection.
        EXPECT_EQ(connection_.SendText(text, true), 0);
    }
    EXPECT_EQ(connection_.Status(), -21);
    EXPECT_FALSE(connection_.IsConnected());
    EXPECT_EQ(log, (std::vector<Event>{{1, 1, {0, 70000}}}));
    // Ends the first script before the same server is given a second one.
    server_.Finish();

    // Cleared by the host: the next transfer runs with every event.
    ASSERT_EQ(runtime::DisconnectEvents(probe.get(), IZEPOSmtpEvents::kIid, cookie), runtime::kOk);
    log.clear();
    Ref<runtime::Dispatch> quiet = Sink(IZEPOSmtpEvents::kIid, 2, &log);
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOSmtpEvents::kIid, quiet.get(), &cookie),
              runtime::kOk);
    // The flag outlives the cancelled transfer. Without this line the next send would also stop at
    // its first callback.
    events->PutStopFire(runtime::kVariantFalse);
    server_.Play({HearUntil(text)});
    ASSERT_EQ(connection_.Connect(), 1);
    {
        ProgressScope scope(connection_, *events);
        EXPECT_EQ(connection_.SendText(text, true), 1);
    }
    // The first event reports 0 and the last 70000, which leaves two more in between for a text of
    // this size.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back(), (Event{2, 1, {70000, 70000}}));
    connection_.Disconnect();
    server_.Finish();
    // Outside the scope the connection has no callback of ours.
    EXPECT_EQ(connection_.SetSendProgress(nullptr, 0), nullptr);
}

TEST_F(TransferTest, ReceiveFiresReceivingStatus) {
    Ref<IZHeaderField> probe = MakeProbe<Pop3Probe>();
    auto* events = static_cast<Pop3Probe*>(probe.get());
    std::vector<Event> log;
    Ref<runtime::Dispatch> sink = Sink(IZEPOPop3Events::kIid, 1, &log);
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(probe.get(), IZEPOPop3Events::kIid, sink.get(), &cookie),
              runtime::kOk);
    server_.Play({testing::Say("+OK body\r\n.\r\n")});
    ASSERT_EQ(connection_.Connect(), 1);
    {
        ProgressScope scope(connection_, *events);
        EXPECT_EQ(connection_.ReceiveText("\r\n.\r\n", true), 1);
    }
    // How many events arrive depends on how the bytes are split on the way, so only the last total
    // is fixed. The check also keeps log.back() from being called on an empty vector.
    ASSERT_FALSE(log.empty());
    // The count includes the status line and the terminator: 8 characters of "+OK body", 2 for the
    // line end, then the dot and its line end make 13.
    EXPECT_EQ(log.back().args, (std::vector<std::int32_t>{13}));
    connection_.Disconnect();
    server_.Finish();
}

}  // namespace
}  // namespace eml::automation
