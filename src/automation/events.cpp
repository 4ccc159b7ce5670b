/*
 * Delivers transfer progress and protocol trace lines to the sinks a host has connected, and turns
 * the host's stop flag into the answer the transport acts on. Engine transfers come in through the
 * static EngineCallback functions, with the event object as user data. Core connections come in
 * through a ProgressScope, found by its connection on a per-thread chain. Both ways meet in
 * Progress, which holds a reference on the object while handlers run.
 */
#include "automation/events.h"

#include <string_view>

#include "automation/host_text.h"
#include "runtime/object_base.h"

namespace eml::automation {

namespace {

// The innermost transfer scope of this thread; each links to the one it hides.
thread_local ProgressScope* t_innermost = nullptr;

}  // namespace

runtime::Status TransferEvents::EnumConnectionPoints(runtime::ConnectionPointEnumerator** out) {
    // The plain point is listed before the extended one, the same order in which Progress fires
    // them.
    runtime::ConnectionPoint* points[] = {&point_, &extended_};
    return runtime::CreateConnectionPointEnumerator(points, out);
}

runtime::Status TransferEvents::FindConnectionPoint(const runtime::Guid& iid,
                                                    runtime::ConnectionPoint** out) {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    runtime::EventSource* point = iid == point_.Iid()      ? &point_
                                  : iid == extended_.Iid() ? &extended_
                                                           : nullptr;
    if (point == nullptr) return runtime::kNoInterface;
    // Going through Query gives the caller a reference of its own on the point.
    return point->Query(runtime::ConnectionPoint::kIid, reinterpret_cast<void**>(out));
}

runtime::Status TransferEvents::GetStopFire(runtime::VariantBool* pVal) const noexcept {
    if (pVal == nullptr) return runtime::kNullPointer;
    *pVal = stopFire_;
    return runtime::kOk;
}

runtime::Status TransferEvents::PutStopFire(runtime::VariantBool newVal) noexcept {
    stopFire_ = newVal;
    return runtime::kOk;
}

std::int32_t TransferEvents::Progress(std::span<const std::int32_t> args) noexcept {
    // A handler may release the host's last reference to the source.
    AddRef();
    // Sinks' failures (and a failed copy of a list) do not stop it.
    point_.Fire(1, args);
    extended_.Fire(1, args);
    // The flag is read after both points have fired, so a handler that sets it cancels at this
    // very callback. It is read before Release, which may destroy the object.
    const std::int32_t answer = StopRequested() ? 0 : 1;
    Release();
    return answer;
}

// The client gets the object's raw address and no reference, so the object must outlive the
// installed trace. A sink connected later is noticed at the next call.
void TransferEvents::PassTrace(void* client) noexcept {
    if (client == nullptr) return;
    if (TraceWanted())
        EmlSetTrace(client, &TransferEvents::OnTrace, reinterpret_cast<intptr_t>(this), 0);
    else
        EmlSetTrace(client, nullptr, 0, 0);
}

void TransferEvents::OnTrace(void*, std::int32_t direction, const char* line, intptr_t userData) {
    auto* events = reinterpret_cast<TransferEvents*>(userData);
    if (events != nullptr && line != nullptr) events->ProtocolTrace(direction, line);
}

void TransferEvents::ProtocolTrace(std::int32_t direction, const char* line) noexcept {
    // Checked again for each line, because the last sink may have disconnected or EndEvents may
    // have run since the trace was installed.
    if (!TraceWanted()) return;
    runtime::String text = nullptr;
    // A line that cannot be converted for want of memory is left out.
    if (runtime::Failed(TextToHost(std::string_view(line), &text))) return;
    runtime::Variant args[2];
    args[0].type = runtime::kVarInt32;
    args[0].int32 = direction;
    args[1].type = runtime::kVarString;
    args[1].string = text;
    AddRef();
    {
        // The inner block ends the mark before Release; its destructor writes to the object, which
        // may be gone afterwards.
        const TransferMark handlers(*this);
        extended_.Fire(kDispidProtocolTrace, args);
    }
    Release();
    // The plain variants do not own the string, so it is freed by hand once the sinks are done
    // with it.
    runtime::FreeString(text);
}

std::int32_t SmtpEvents::SendingStatus(std::uint32_t bytesSent, std::uint32_t totalBytes) noexcept {
    // The event carries signed 32-bit numbers; counts up to 2147483647 arrive unchanged.
    const std::int32_t args[] = {static_cast<std::int32_t>(bytesSent),
                                 static_cast<std::int32_t>(totalBytes)};
    return Progress(args);
}

std::int32_t SmtpEvents::EngineCallback(void*, std::uint32_t bytesSent, std::uint32_t totalBytes,
                                        intptr_t userData) {
    auto* events = reinterpret_cast<SmtpEvents*>(userData);
    // Without an event object nobody can ask for a stop, so the transfer goes on.
    return events != nullptr ? events->SendingStatus(bytesSent, totalBytes) : 1;
}

std::int32_t Pop3Events::ReceivingStatus(std::uint32_t bytesReceived) noexcept {
    const std::int32_t args[] = {static_cast<std::int32_t>(bytesReceived)};
    return Progress(args);
}

std::int32_t Pop3Events::EngineCallback(void*, std::uint32_t bytesReceived, intptr_t userData) {
    auto* events = reinterpret_cast<Pop3Events*>(userData);
    return events != nullptr ? events->ReceivingStatus(bytesReceived) : 1;
}

ProgressScope::ProgressScope(MailConnection& connection, SmtpEvents& events) noexcept
    : connection_(connection), smtp_(&events), outer_(t_innermost) {
    // User data is 0 because OnSend finds its scope by connection. Leaving pop3_ null tells the
    // destructor which callback to put back.
    oldSend_ = connection_.SetSendProgress(&OnSend, 0);
    t_innermost = this;
}

ProgressScope::ProgressScope(MailConnection& connection, Pop3Events& events) noexcept
    : connection_(connection), pop3_(&events), outer_(t_innermost) {
    oldReceive_ = connection_.SetReceiveProgress(&OnReceive, 0);
    t_innermost = this;
}

ProgressScope::~ProgressScope() {
    if (smtp_ != nullptr) connection_.SetSendProgress(oldSend_, 0);
    if (pop3_ != nullptr) connection_.SetReceiveProgress(oldReceive_, 0);
    // Scopes must end in reverse order on the thread that made them, as local variables do, or the
    // chain would lose its place.
    t_innermost = outer_;
}

ProgressScope* ProgressScope::Find(MailConnection* connection) noexcept {
    // If a handler of connection A starts a transfer on B, the chain is B, then A, and a callback
    // for A steps past B. With two scopes on one connection the inner one wins.
    for (ProgressScope* s = t_innermost; s != nullptr; s = s->outer_) {
        if (&s->connection_ == connection) return s;
    }
    return nullptr;
}

std::int32_t ProgressScope::OnSend(MailConnection* connection, std::uint32_t sent,
                                   std::uint32_t total, ProgressUserData) {
    ProgressScope* scope = Find(connection);
    // No scope on this thread, or one made for receiving, answers 1 so that the transfer is not
    // cancelled.
    if (scope == nullptr || scope->smtp_ == nullptr) return 1;
    return scope->smtp_->SendingStatus(sent, total);
}

std::int32_t ProgressScope::OnReceive(MailConnection* connection, std::uint32_t received,
                                      ProgressUserData) {
    ProgressScope* scope = Find(connection);
    if (scope == nullptr || scope->pop3_ == nullptr) return 1;
    return scope->pop3_->ReceivingStatus(received);
}

}  // namespace eml::automation
