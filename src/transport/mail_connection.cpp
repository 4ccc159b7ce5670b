#include "transport/mail_connection.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace eml {

namespace {

std::uint32_t Clamp32(std::size_t value) {
    return value > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(value);
}

// Removes the NUL bytes of text[from, end) in place, keeping the other bytes
// in order; returns the new end. Runs between NULs move with memmove.
std::size_t DropNuls(char* text, std::size_t from, std::size_t end) {
    char* nul = static_cast<char*>(std::memchr(text + from, '\0', end - from));
    if (nul == nullptr) return end;
    char* out = nul;
    const char* in = nul + 1;
    const char* stop = text + end;
    while (in < stop) {
        const char* next = static_cast<const char*>(std::memchr(in, '\0', stop - in));
        const char* runEnd = next != nullptr ? next : stop;
        std::memmove(out, in, runEnd - in);
        out += runEnd - in;
        in = runEnd + (next != nullptr ? 1 : 0);
    }
    return out - text;
}

// Whether text holds terminator at or after from. The scan jumps with
// memchr to the terminator's first byte that is not CR or LF (the "." of
// "\r\n.\r\n"), which is rare in message text, instead of stopping at
// every line end.
bool ContainsFrom(std::string_view text, std::size_t from, std::string_view terminator) {
    if (terminator.empty()) return true;
    std::size_t pivot = 0;
    while (pivot < terminator.size() && (terminator[pivot] == '\r' || terminator[pivot] == '\n'))
        ++pivot;
    if (pivot == terminator.size()) pivot = 0;
    const char key = terminator[pivot];
    std::size_t at = from + pivot;  // where the key of a match starting at `from` would be
    while (at < text.size()) {
        const void* hit = std::memchr(text.data() + at, key, text.size() - at);
        if (hit == nullptr) return false;
        const std::size_t keyAt = static_cast<const char*>(hit) - text.data();
        const std::size_t start = keyAt - pivot;
        if (start + terminator.size() <= text.size() &&
            std::memcmp(text.data() + start, terminator.data(), terminator.size()) == 0) {
            return true;
        }
        at = keyAt + 1;
    }
    return false;
}

// The byte of terminator that ContainsFrom jumps to, and where it stands:
// its first byte that is not CR or LF (the "." of "\r\n.\r\n").
struct TerminatorKey {
    std::size_t pivot = 0;
    char key = '\0';
};
TerminatorKey KeyOf(std::string_view terminator) {
    std::size_t pivot = 0;
    while (pivot < terminator.size() && (terminator[pivot] == '\r' || terminator[pivot] == '\n'))
        ++pivot;
    if (pivot == terminator.size()) pivot = 0;
    return {pivot, terminator.empty() ? '\0' : terminator[pivot]};
}

// Whether the terminator's key is a byte rare in message text, which makes
// scanning for it and NUL together worthwhile.
bool HasRareKey(std::string_view terminator) {
    const char key = KeyOf(terminator).key;
    return !terminator.empty() && key != '\r' && key != '\n' && key != '\0';
}

// The first NUL or key byte of p[0, n), or null: with SSE2 where it is
// there, else two memchr.
const char* FindNulOrKey(const char* p, std::size_t n, char key) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i keys = _mm_set1_epi8(key);
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, keys));
    };
    // Sixty-four bytes a step while none is there (the common case), then
    // the step of sixteen finds the first one.
    while (i + 64 <= n) {
        const __m128i any = _mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)),
                                         _mm_or_si128(hits(i + 32), hits(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
        i += 64;
    }
    for (; i + 16 <= n; i += 16) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits(i)));
        if (mask != 0) return p + i + std::countr_zero(mask);
    }
#endif
    const char* nul = static_cast<const char*>(std::memchr(p + i, '\0', n - i));
    const std::size_t reach = nul != nullptr ? static_cast<std::size_t>(nul - p) : n;
    const char* found = static_cast<const char*>(std::memchr(p + i, key, reach - i));
    return found != nullptr ? found : nul;
}

// DropNuls of text[old, end) and ContainsFrom(text, from) in one pass while
// no NUL turns up: the scan stops at the first NUL or key byte, a key is
// checked for the terminator where it stands, and a NUL (rare) hands the
// rest to the two of them. Before old the text holds no NUL. Returns the
// new end; found tells whether the text holds the terminator from `from`.
// On the way it sees every place where the terminator's head (its bytes up
// to its key: "\r\n." of "\r\n.\r\n") stands: headFree receives the end
// of the run from `from` where no head starts but the terminator's own.
std::size_t DropNulsAndFind(char* text, std::size_t from, std::size_t old, std::size_t end,
                            std::string_view terminator, bool& found, std::size_t& headFree) {
    const TerminatorKey key = KeyOf(terminator);
    found = false;
    bool headSeen = false;
    const auto headAt = [&](std::size_t start) {
        if (!headSeen) headFree = std::max(from, start);
        headSeen = true;
    };
    std::size_t at = from + key.pivot;
    while (at < end) {
        const char* hit = FindNulOrKey(text + at, end - at, key.key);
        if (hit == nullptr) break;
        const std::size_t k = static_cast<std::size_t>(hit - text);
        if (*hit == '\0') {
            headAt(k >= key.pivot ? k - key.pivot : 0);  // not looked at past the NUL
            const std::size_t newEnd = DropNuls(text, std::max(k, old), end);
            found = ContainsFrom(std::string_view(text, newEnd), from, terminator);
            return newEnd;
        }
        const std::size_t start = k - key.pivot;
        if (start + terminator.size() <= end &&
            std::memcmp(text + start, terminator.data(), terminator.size()) == 0) {
            // What follows the terminator still loses its NULs.
            headAt(start);
            found = true;
            return DropNuls(text, std::max(k, old), end);
        }
        if (!headSeen && std::memcmp(text + start, terminator.data(), key.pivot) == 0)
            headAt(start);
        at = k + 1;
    }
    headAt(end >= key.pivot ? end - key.pivot : 0);
    return end;
}

// Room for needed bytes; memory exhaustion propagates as std::bad_alloc,
// which the operation's guard turns into its status.
void Reserve(platform::ByteBuffer& text, std::size_t needed) {
    if (!text.Reserve(needed)) throw std::bad_alloc();
}

// The read size for message data when no progress is reported: large
// enough to save reads, small enough that the bytes a read brought are
// still in the cache when they are scanned.
constexpr std::size_t kBulkReadSize = 64 * 1024;

}  // namespace

MailConnection::ReplyWindow::ReplyWindow(MailConnection& connection, std::size_t maxBytes) noexcept
    : connection_(connection) {
    connection.inReply_ = true;
    connection.replyDeadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(connection.timeout_);
    connection.replyBytesLeft_ = maxBytes;
    connection.replyLineLength_ = 0;
}

MailConnection::~MailConnection() {
    tls_.reset();
    if (connected_) platform::CloseSocket(socket_);
}

namespace {

int StoreSetting(std::string& setting, const char* value) noexcept {
    try {
        setting.assign(value != nullptr ? value : "");
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace

int MailConnection::SetCaFile(const char* path) noexcept {
    return StoreSetting(tlsSettings_.caFile, path) || Fail(status::kNoMemory);
}

int MailConnection::SetCaDirectory(const char* path) noexcept {
    return StoreSetting(tlsSettings_.caDirectory, path) || Fail(status::kNoMemory);
}

int MailConnection::SetPinnedKey(const char* pin) noexcept {
    return StoreSetting(tlsSettings_.pinnedKey, pin) || Fail(status::kNoMemory);
}

int MailConnection::StartTls() noexcept {
    if (!connected_) return Fail(status::kFailed);
    if (tls_ != nullptr) return 1;
    char scratch[1];
    const std::int64_t early = platform::ReceiveWaiting(socket_, scratch, sizeof scratch);
    if (early != platform::kWouldBlock) {
        // Plain bytes where the handshake should begin, or the peer gone.
        MailConnection::Disconnect();
        return Fail(early == 0 ? status::kConnectionClosed : status::kUnexpectedResponse);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    const EngineStatus result =
        TlsStream::Handshake(socket_, serverAddress_.view(), tlsSettings_, deadline, tls_);
    if (result == status::kSuccess) return 1;
    tls_.reset();
    MailConnection::Disconnect();
    return Fail(result);
}

std::int64_t MailConnection::StreamReceiveWaiting(char* buffer, std::size_t length) noexcept {
    if (tls_ != nullptr) return tls_->Read(buffer, length);
    return platform::ReceiveWaiting(socket_, buffer, length);
}

std::int64_t MailConnection::StreamReceiveSome(char* buffer, std::size_t length) noexcept {
    // The socket is ready; a TLS session may still lack a whole record.
    if (tls_ != nullptr) return tls_->Read(buffer, length);
    return platform::ReceiveSome(socket_, buffer, length);
}

std::int64_t MailConnection::StreamSendWaiting(const std::string_view* pieces, std::size_t count,
                                               std::size_t limit) noexcept {
    if (tls_ != nullptr) return tls_->Write(pieces, count, limit);
    return platform::SendPiecesWaiting(socket_, pieces, count, limit);
}

platform::WaitResult MailConnection::StreamWaitReadable(std::int64_t timeoutMs) noexcept {
    if (tls_ == nullptr) return platform::WaitReadable(socket_, timeoutMs);
    return tls_->WaitReadable(timeoutMs);
}

platform::WaitResult MailConnection::StreamWaitWritable(std::int64_t timeoutMs) noexcept {
    if (tls_ == nullptr) return platform::WaitWritable(socket_, timeoutMs);
    return tls_->WantsWrite() ? platform::WaitWritable(socket_, timeoutMs)
                              : platform::WaitReadable(socket_, timeoutMs);
}

int MailConnection::SetServerAddress(const char* address) noexcept {
    if (!serverAddress_.Assign(address)) return 0;
    return 1;
}

SendProgressCallback MailConnection::SetSendProgress(SendProgressCallback callback,
                                                     ProgressUserData userData) noexcept {
    SendProgressCallback previous = sendProgress_;
    sendProgress_ = callback;
    sendUserData_ = userData;
    return previous;
}

ReceiveProgressCallback MailConnection::SetReceiveProgress(ReceiveProgressCallback callback,
                                                           ProgressUserData userData) noexcept {
    ReceiveProgressCallback previous = receiveProgress_;
    receiveProgress_ = callback;
    receiveUserData_ = userData;
    return previous;
}

int MailConnection::Connect() {
    if (connected_ && !MailConnection::Disconnect()) return 0;
    // An address literal (IPv4, or IPv6 with or without brackets) is used
    // as it is; a name is looked up, and each of its addresses of either
    // family is tried in turn.
    std::vector<platform::NetAddress> addresses;
    platform::NetAddress literal;
    if (platform::ParseAddressLiteral(serverAddress_.OrNull(), literal)) {
        addresses.push_back(literal);
    } else {
        platform::ResolvedHost host;
        if (!platform::ResolveHost(serverAddress_.OrNull(), host))
            return Fail(status::kResolveFailed);
        addresses = std::move(host.addresses);
        if (addresses.empty()) addresses.push_back(platform::FromIpv4(host.firstAddress));
    }
    // All of them within one time-out: each address gets an equal share of
    // what is left, so one that never answers leaves time for the next.
    const bool limited = timeout_ > 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    platform::SocketHandle socket = platform::kInvalidSocket;
    EngineStatus failure = status::kSocketError;
    for (std::size_t i = 0; i < addresses.size() && socket == platform::kInvalidSocket; ++i) {
        std::int64_t shareMs = -1;
        if (limited) {
            const std::int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count();
            if (leftMs <= 0) {
                failure = status::kTimeout;
                break;
            }
            shareMs = leftMs / static_cast<std::int64_t>(addresses.size() - i);
        }
        platform::SocketHandle attempt = platform::CreateStreamSocket(addresses[i]);
        if (attempt == platform::kInvalidSocket) continue;
        const platform::ConnectResult result =
            platform::ConnectSocketWithin(attempt, addresses[i], port_, shareMs);
        if (result == platform::ConnectResult::kConnected) {
            socket = attempt;
        } else {
            platform::CloseSocket(attempt);
            failure = result == platform::ConnectResult::kTimedOut ? status::kTimeout
                                                                   : status::kSocketError;
        }
    }
    if (socket == platform::kInvalidSocket) return Fail(failure);
    socket_ = socket;
    connected_ = true;
    if (security_ == Security::kImplicit) return StartTls();
    return 1;
}

int MailConnection::Disconnect() {
    if (!connected_) return 1;
    if (tls_ != nullptr) {
        tls_->Shutdown();
        tls_.reset();
    }
    bool closed = platform::CloseSocket(socket_);
    // The descriptor is gone even when close reports an error; keeping it
    // would later close whatever file reuses its number.
    socket_ = platform::kInvalidSocket;
    connected_ = false;
    if (!closed) return Fail(status::kSocketError);
    return 1;
}

void MailConnection::DiscardPendingInput() noexcept {
    char scratch[kChunkSize];
    // Bounded: at most 32 MB of stale input are thrown away here;
    // whatever is left is the server's problem, not a reason to hang.
    // One non-blocking read finds out whether anything waits: no readiness
    // check of its own before every command.
    for (int reads = 0; reads < 1024; ++reads) {
        if (StreamReceiveWaiting(scratch, sizeof scratch) <= 0) return;
    }
}

bool MailConnection::ReportSent(std::size_t sent, std::size_t total) noexcept {
    return sendProgress_(this, Clamp32(sent), Clamp32(total), sendUserData_) != 0;
}

bool MailConnection::ReportReceived(std::size_t received) noexcept {
    return receiveProgress_(this, Clamp32(received), receiveUserData_) != 0;
}

int MailConnection::SendText(const char* text, bool withProgress) noexcept {
    if (!connected_) return Fail(status::kFailed);
    if (text == nullptr) return 1;
    return SendText(std::string_view(text), withProgress);
}

namespace {

// A text sent as it is: one piece.
class WholeText final : public MailConnection::PieceSource {
  public:
    explicit WholeText(std::string_view text) noexcept : text_(text) {}
    std::size_t Next(std::string_view* pieces, std::size_t max) override {
        if (text_.empty() || max == 0) return 0;
        pieces[0] = text_;
        text_ = {};
        return 1;
    }

  private:
    std::string_view text_;
};

}  // namespace

void MailConnection::Trace(TraceDirection direction, std::string_view text, bool data) noexcept {
    if (trace_ == nullptr) return;
    int lines = 0;
    while (!text.empty()) {
        if (data && !traceData_ && lines == kTraceDataLines) {
            char note[64];
            const int length =
                std::snprintf(note, sizeof note, "<%zu more bytes of message data>", text.size());
            trace_(this, direction, std::string_view(note, static_cast<std::size_t>(length)),
                   traceContext_);
            return;
        }
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (redactChallenges_ && direction == TraceDirection::kReceived && line.size() > 4 &&
            line.substr(0, 4) == "334 ") {
            trace_(this, direction, "334 <redacted>", traceContext_);
        } else {
            trace_(this, direction, line, traceContext_);
        }
        ++lines;
    }
}

void MailConnection::TracePieces(const std::string_view* pieces, std::size_t count,
                                 std::size_t sent, std::size_t total) noexcept {
    // The first lines of the data, from its first pieces; all of them
    // when the whole data is asked for.
    if (traceData_) {
        for (std::size_t i = 0; i < count; ++i) Trace(TraceDirection::kSent, pieces[i], true);
        return;
    }
    if (sent != 0 || count == 0) return;
    std::string_view head = pieces[0];
    std::size_t shown = 0;
    for (int line = 0; line < kTraceDataLines && shown < head.size(); ++line) {
        const std::size_t lf = head.find('\n', shown);
        shown = lf == std::string_view::npos ? head.size() : lf + 1;
    }
    Trace(TraceDirection::kSent, head.substr(0, shown), false);
    if (shown < total) {
        char note[64];
        const int length =
            std::snprintf(note, sizeof note, "<%zu more bytes of message data>", total - shown);
        trace_(this, TraceDirection::kSent,
               std::string_view(note, static_cast<std::size_t>(length)), traceContext_);
    }
}

int MailConnection::SendText(std::string_view text, bool withProgress) noexcept {
    if (trace_ != nullptr) {
        if (redactKeep_ != kNoRedaction) {
            // The kept head (a command word) and the mark: never the secret.
            char line[64];
            const std::size_t keep = std::min<std::size_t>(redactKeep_, 40);
            std::memcpy(line, text.data(), std::min(keep, text.size()));
            std::memcpy(line + std::min(keep, text.size()), "<redacted>", 10);
            trace_(this, TraceDirection::kSent,
                   std::string_view(line, std::min(keep, text.size()) + 10), traceContext_);
        } else {
            Trace(TraceDirection::kSent, text, false);
        }
    }
    redactKeep_ = kNoRedaction;
    WholeText whole(text);
    tracePieces_ = false;
    return SendPieces(whole, text.size(), withProgress);
}

int MailConnection::SendPieces(PieceSource& source, std::size_t total, bool withProgress) noexcept {
    if (!connected_) return Fail(status::kFailed);
    // SendText traced its text already; a text of pieces is message data.
    const bool traceData = trace_ != nullptr && tracePieces_;
    tracePieces_ = true;
    DiscardPendingInput();
    if (total == 0) return 1;
    const bool report = withProgress && sendProgress_ != nullptr;
    std::string_view pieces[platform::kMaxSendPieces];
    std::size_t first = 0;  // pieces[first, count) are still to go
    std::size_t count = 0;
    std::size_t sent = 0;
    std::size_t nextReport = 0;
    while (sent < total) {
        if (report && sent == nextReport) {
            if (!ReportSent(sent, total)) {
                MailConnection::Disconnect();
                return Fail(status::kCancelled);
            }
            nextReport += kChunkSize;
        }
        if (first == count) {
            first = 0;
            count = source.Next(pieces, platform::kMaxSendPieces);
            if (count == 0) return Fail(status::kFailed);  // fewer bytes than announced
            if (traceData) TracePieces(pieces, count, sent, total);
        }
        // With progress a write ends where the next report is due, so that
        // a callback that cancels has seen every byte that went out.
        const std::size_t limit = report ? nextReport - sent : total - sent;
        std::size_t written = 0;
        if (!SendSome(pieces + first, count - first, limit, written)) return 0;
        sent += written;
        while (first < count && written >= pieces[first].size()) {
            written -= pieces[first].size();
            ++first;
        }
        if (first < count) pieces[first].remove_prefix(written);
    }
    if (report) ReportSent(total, total);
    return 1;
}

int MailConnection::SendSome(const std::string_view* pieces, std::size_t count, std::size_t limit,
                             std::size_t& written) noexcept {
    const std::int64_t waitMs = static_cast<std::int64_t>(timeout_) * 1000;
    for (;;) {
        std::int64_t sent = StreamSendWaiting(pieces, count, limit);
        if (sent == platform::kWouldBlock) {
            // A server that stops reading would otherwise hold the send
            // forever; what it has of the command is useless, so it goes.
            platform::WaitResult wait = StreamWaitWritable(waitMs);
            if (wait == platform::WaitResult::kError) return Fail(status::kSocketError);
            if (wait == platform::WaitResult::kTimedOut) {
                MailConnection::Disconnect();
                return Fail(status::kTimeout);
            }
            continue;
        }
        if (sent < 0) return Fail(status::kSocketError);
        written = static_cast<std::size_t>(sent);
        return 1;
    }
}

int MailConnection::ReceiveText(const char* terminator, bool withProgress) noexcept {
    if (!connected_) return Fail(status::kFailed);
    lastResponse_.Clear();
    return Guard([&] {
        platform::ByteBuffer text;
        const bool hasTerminator = terminator != nullptr;
        if (!ReceiveLoop(text, hasTerminator ? terminator : "", hasTerminator, withProgress,
                         nullptr)) {
            return 0;
        }
        if (withProgress && receiveProgress_ != nullptr) ReportReceived(text.size());
        Trace(TraceDirection::kReceived, text.view(),
              !inReply_ && hasTerminator && text.size() > 2 &&
                  std::string_view(terminator) != "\r\n");
        lastResponse_.AdoptNulFree(std::move(text));
        return 1;
    });
}

int MailConnection::ReceiveSplit(std::string_view terminator, bool withProgress,
                                 const SplitReceive& split) {
    if (!connected_) return Fail(status::kFailed);
    lastResponse_.Clear();
    split.firstLine->clear();
    split.rest->Clear();
    if (!ReceiveLoop(*split.rest, terminator, true, withProgress, &split)) {
        split.rest->Clear();
        return 0;
    }
    if (withProgress && receiveProgress_ != nullptr) {
        ReportReceived(split.firstLine->size() + split.rest->size());
    }
    Trace(TraceDirection::kReceived, *split.firstLine, false);
    Trace(TraceDirection::kReceived, split.rest->view(), true);
    return 1;
}

bool MailConnection::WithinCaps(std::string_view text, std::size_t from, std::size_t& lineLength) {
    const std::size_t added = text.size() - from;
    bool within = !inReply_ || added <= replyBytesLeft_;
    if (inReply_ && within) replyBytesLeft_ -= added;
    // Each line is measured up to its LF; the +1 is the CR before it.
    std::size_t at = from;
    while (within && at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::size_t runEnd = lf == std::string_view::npos ? text.size() : lf;
        lineLength += runEnd - at;
        within = lineLength <= kMaxReplyLine + 1;
        if (lf == std::string_view::npos) break;
        lineLength = 0;
        at = lf + 1;
    }
    if (within) return true;
    // The rest of the reply would only answer the next command.
    MailConnection::Disconnect();
    Fail(status::kUnexpectedResponse);
    return false;
}

bool MailConnection::SplitFirstLine(platform::ByteBuffer& text, std::size_t& length,
                                    std::size_t& scanFrom, const SplitReceive& split) {
    std::size_t lineEnd = std::string_view(text.data(), length).find("\r\n", scanFrom);
    if (lineEnd == std::string_view::npos) {
        scanFrom = length == 0 ? 0 : length - 1;
        return false;
    }
    // The line is short and arrives first: moving what followed it in the
    // same reads is cheap, unlike moving the whole response at the end.
    split.firstLine->assign(text.data(), lineEnd + 2);
    text.SetSize(length);
    text.EraseFront(lineEnd + 2);
    length -= lineEnd + 2;
    return true;
}

int MailConnection::ReceiveLoop(platform::ByteBuffer& text, std::string_view terminator,
                                bool hasTerminator, bool withProgress, const SplitReceive* split) {
    const bool report = withProgress && receiveProgress_ != nullptr;
    const std::int64_t waitMs = static_cast<std::int64_t>(timeout_) * 1000;
    // A reply, and the status line of a split receive, must arrive whole
    // within the time-out: a server that drips it must not hold the call.
    const auto deadline = inReply_
                              ? replyDeadline_
                              : std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    std::size_t statusLineLength = 0;
    std::size_t& lineLength = inReply_ ? replyLineLength_ : statusLineLength;
    bool lineSplit = false;    // the first line is apart (split receives only)
    std::size_t lineScan = 0;  // where its CR LF is looked for next
    bool seamChecked = false;  // the terminator across first line and rest was looked for
    // Kept up to date while the scans of message data run without a break.
    std::pair<std::size_t, std::size_t>* headRun = split != nullptr ? split->headFree : nullptr;
    if (headRun != nullptr) *headRun = {0, 0};
    bool headRunStarted = false;
    // The text received is text[0, length); the room after it, never
    // initialised, takes the next reads. The text gets its length at the end.
    std::size_t length = text.size();
    struct CutToLength {
        platform::ByteBuffer& text;
        const std::size_t& length;
        ~CutToLength() { text.SetSize(length); }
    } cut{text, length};
    for (;;) {
        const std::size_t apart = lineSplit ? split->firstLine->size() : 0;
        if (report && !ReportReceived(apart + length)) {
            MailConnection::Disconnect();
            return Fail(status::kCancelled);
        }
        // Read straight into the end of the text: no second copy. Data
        // already waiting is taken without a readiness wait, which would
        // return at once; otherwise wait at most the time-out.
        // Message data without progress reports is read in larger pieces:
        // fewer reads, each into room that is still in the cache.
        const bool whole = inReply_ || (split != nullptr && !lineSplit);
        const std::size_t readSize = report || whole || !hasTerminator ? kChunkSize : kBulkReadSize;
        std::size_t old = length;
        text.SetSize(old);  // the bytes that growing the room keeps
        Reserve(text, old + readSize);
        text.Prefault(old + readSize);
        // A reply is rarely there the moment its command went out: its
        // first read waits first, saving a read that would find nothing.
        std::int64_t got = inReply_ && old == 0 ? platform::kWouldBlock
                                                : StreamReceiveWaiting(text.data() + old, readSize);
        // A TLS session may be readable yet hold no whole record: wait again.
        while (got == platform::kWouldBlock) {
            const std::int64_t leftMs =
                std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                              deadline - std::chrono::steady_clock::now())
                                              .count());
            platform::WaitResult wait = StreamWaitReadable(whole ? leftMs : waitMs);
            if (wait == platform::WaitResult::kError) return Fail(status::kSocketError);
            if (wait == platform::WaitResult::kTimedOut) return Fail(status::kTimeout);
            got = StreamReceiveSome(text.data() + old, readSize);
        }
        if (got < 0) return Fail(status::kSocketError);
        if (got == 0) return Fail(status::kConnectionClosed);
        if (rawReceive_ != nullptr)
            rawReceive_->append(text.data() + old, static_cast<std::size_t>(got));
        const std::size_t end = old + static_cast<std::size_t>(got);
        // Message data once its status line is apart: NULs dropped and the
        // terminator looked for in one pass over the new bytes.
        if (!whole && hasTerminator && (split == nullptr || (lineSplit && seamChecked)) &&
            HasRareKey(terminator)) {
            const std::size_t from = old >= terminator.size() ? old - terminator.size() + 1 : 0;
            bool found = false;
            std::size_t headFree = 0;
            length = DropNulsAndFind(text.data(), from, old, end, terminator, found, headFree);
            // The run without a head goes on while every scan reaches its end.
            if (headRun != nullptr) {
                if (!headRunStarted) headRun->first = from;
                headRunStarted = true;
                headRun->second = std::max(headRun->second, headFree);
                if (found || headFree + KeyOf(terminator).pivot < end) headRun = nullptr;
            }
            if (found) return 1;
            continue;
        }
        length = DropNuls(text.data(), old, end);
        const std::string_view received(text.data(), length);
        if (whole && !WithinCaps(received, old, lineLength)) return 0;

        if (!hasTerminator) return 1;
        if (split != nullptr && !lineSplit) {
            if (!SplitFirstLine(text, length, lineScan, *split)) continue;
            lineSplit = true;
            old = 0;  // what is left of the text has not been searched
            if (split->goesOn != nullptr && !split->goesOn(*split->firstLine)) return 1;
            if (ContainsFrom(*split->firstLine, 0, terminator)) return 1;
        }
        if (lineSplit && !seamChecked) {
            // A terminator that starts in the first line and ends in the rest.
            const std::size_t reach = terminator.size() - 1;
            const std::string& line = *split->firstLine;
            std::string seam = line.substr(line.size() - std::min(reach, line.size()));
            seam.append(text.data(), std::min(reach, length));
            if (ContainsFrom(seam, 0, terminator)) return 1;
            seamChecked = length >= reach;
        }
        // Only the new bytes, and the tail that a split terminator may
        // start in, are searched: nothing is scanned twice.
        std::size_t from = old >= terminator.size() ? old - terminator.size() + 1 : 0;
        if (ContainsFrom(std::string_view(text.data(), length), from, terminator)) return 1;
    }
}

}  // namespace eml
