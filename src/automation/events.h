// Events of the transferring objects: ZEPOSmtp fires SendingStatus of
// _IZEPOSmtpEvents while a message is sent, ZEPOPop3 fires ReceivingStatus of
// _IZEPOPop3Events while one is received; the extended event interfaces
// (the classes' default sources) carry the same event and ProtocolTrace.
// Each is a mixin of DualObject:
//
//   SmtpEvents / Pop3Events  the connection-point container with a point for
//                            each event interface (sinks in connection
//                            order), the stop flag, firing, and the trace
//   ClassInfo<Derived>       names Derived::kIdentity.clsid's class, whose
//                            default source interface hosts bind by name
//
// A progress callback fires the event to every sink of both points (a
// reference held on each for its call, a sink's failure ignored, the object
// kept alive), then reads the stop flag: "go on" (1) when it is false,
// "cancel" (0) when true, which ends the transfer with -21. The object never
// clears the flag.
//
// The protocol trace is installed on the object's client (PassTrace, before
// each client operation) only while a sink of the extended interface is
// connected, so sinks of the event alone see exactly what they always did.
//
// Two adapters connect the transport's callbacks to firing for the length
// of one transfer: ProgressScope for a core client (MailConnection), and
// the Engine* callbacks with EngineUserData() for the engine's entry points.
#pragma once

#include <cstdint>
#include <span>

#include "automation/email_library.h"
#include "automation/report_result.h"
#include "runtime/connection_point.h"
#include "transport/mail_connection.h"
#include "zepo_email.h"
#include "zepo_email_automation.h"
#include "zepo_runtime_connection_point.h"
#include "zepo_runtime_variant.h"

namespace eml::automation {

// The part the two event mixins share.
class TransferEvents : public runtime::ConnectionPointContainer {
  public:
    using Provided = runtime::ConnectionPointContainer;

    runtime::Status EnumConnectionPoints(runtime::ConnectionPointEnumerator** out) override;
    runtime::Status FindConnectionPoint(const runtime::Guid& iid,
                                        runtime::ConnectionPoint** out) override;

    // The stop flag property (StopFireSendingStatusEvent or
    // StopFireReceivingStatusEvent): stored and read back unchanged.
    runtime::Status GetStopFire(runtime::VariantBool* pVal) const noexcept;
    runtime::Status PutStopFire(runtime::VariantBool newVal) noexcept;
    bool StopRequested() const noexcept { return stopFire_ != 0; }

    std::size_t SinkCount() const noexcept { return point_.SinkCount() + extended_.SinkCount(); }

    // Installs the protocol trace on an engine client (SMTP or POP3) when a
    // sink of the extended interface is connected, else removes it.
    void PassTrace(void* client) noexcept;
    // The release sequence has begun: no trace fires from here on.
    void EndEvents() noexcept { ending_ = true; }

    // Holds a reference on the object for a scope, so that a handler that
    // releases the host's last one does not end it under a running call.
    class KeepAlive {
      public:
        explicit KeepAlive(TransferEvents& events) noexcept : events_(events) { events_.AddRef(); }
        ~KeepAlive() { events_.Release(); }
        KeepAlive(const KeepAlive&) = delete;
        KeepAlive& operator=(const KeepAlive&) = delete;

      private:
        TransferEvents& events_;
    };

    // Whether a transfer of this object is running: a handler of its events
    // that calls back into the object finds it busy.
    bool Transferring() const noexcept { return transfers_ > 0; }

    // Marks a transfer of the object for the length of a scope.
    class TransferMark {
      public:
        explicit TransferMark(TransferEvents& events) noexcept : events_(events) {
            ++events_.transfers_;
        }
        ~TransferMark() { --events_.transfers_; }
        TransferMark(const TransferMark&) = delete;
        TransferMark& operator=(const TransferMark&) = delete;

      private:
        TransferEvents& events_;
    };

    // Fires the event (dispatch id 1) with args, then answers the transport:
    // 1 go on, 0 cancel.
    std::int32_t Progress(std::span<const std::int32_t> args) noexcept;

    // Fires ProtocolTrace to the sinks of the extended interface; the
    // object counts as transferring while they run.
    void ProtocolTrace(std::int32_t direction, const char* line) noexcept;

  protected:
    TransferEvents(const runtime::Guid& eventsIid, const runtime::Guid& extendedIid) noexcept
        : point_(eventsIid, this), extended_(extendedIid, this) {}
    ~TransferEvents() = default;

  private:
    static void OnTrace(void* client, std::int32_t direction, const char* line, intptr_t userData);
    bool TraceWanted() const noexcept { return !ending_ && extended_.SinkCount() > 0; }

    runtime::EventSource point_;
    runtime::EventSource extended_;
    bool ending_ = false;
    runtime::VariantBool stopFire_ = runtime::kVariantFalse;
    int transfers_ = 0;
};

class SmtpEvents : public TransferEvents {
  public:
    // The send callback's numbers: bytes sent so far, total bytes.
    std::int32_t SendingStatus(std::uint32_t bytesSent, std::uint32_t totalBytes) noexcept;

    // For EmlSmtpSendMessage(client, message, &SmtpEvents::EngineCallback, EngineUserData()).
    static std::int32_t EngineCallback(void* client, std::uint32_t bytesSent,
                                       std::uint32_t totalBytes, intptr_t userData);
    intptr_t EngineUserData() noexcept { return reinterpret_cast<intptr_t>(this); }

  protected:
    SmtpEvents() noexcept : TransferEvents(IZEPOSmtpEvents::kIid, IZEPOSmtpEventsEx::kIid) {}
    ~SmtpEvents() = default;
};

class Pop3Events : public TransferEvents {
  public:
    std::int32_t ReceivingStatus(std::uint32_t bytesReceived) noexcept;

    // For EmlPop3Retrieve(..., &Pop3Events::EngineCallback, EngineUserData()).
    static std::int32_t EngineCallback(void* client, std::uint32_t bytesReceived,
                                       intptr_t userData);
    intptr_t EngineUserData() noexcept { return reinterpret_cast<intptr_t>(this); }

  protected:
    Pop3Events() noexcept : TransferEvents(IZEPOPop3Events::kIid, IZEPOPop3EventsEx::kIid) {}
    ~Pop3Events() = default;
};

// Installs the object's firing as the connection's send (SmtpEvents) or
// receive (Pop3Events) callback until the scope ends, then puts back what
// was installed before. Scopes nest (a handler may start a transfer of its
// own on this thread); each callback finds the scope of its connection.
class ProgressScope {
  public:
    ProgressScope(MailConnection& connection, SmtpEvents& events) noexcept;
    ProgressScope(MailConnection& connection, Pop3Events& events) noexcept;
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    static std::int32_t OnSend(MailConnection* connection, std::uint32_t sent, std::uint32_t total,
                               ProgressUserData);
    static std::int32_t OnReceive(MailConnection* connection, std::uint32_t received,
                                  ProgressUserData);
    static ProgressScope* Find(MailConnection* connection) noexcept;

    MailConnection& connection_;
    SmtpEvents* smtp_ = nullptr;
    Pop3Events* pop3_ = nullptr;
    SendProgressCallback oldSend_ = nullptr;
    ReceiveProgressCallback oldReceive_ = nullptr;
    ProgressScope* outer_;
};

// The class information of Derived: its class in the library of its dual
// interface (ZPEmlLib), which names the default source interface.
template <class Derived>
class ClassInfo : public runtime::ClassInfoProvider {
  public:
    using Provided = runtime::ClassInfoProvider;
    runtime::Status GetClassInfo(runtime::TypeInfo** out) override {
        return TypeInfoIn(&EmailLibrary, Derived::kIdentity.clsid, out);
    }

  protected:
    ~ClassInfo() = default;
};

}  // namespace eml::automation
