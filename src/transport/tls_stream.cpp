#include "transport/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace eml {

struct TlsStream::Handles {
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
};

namespace {

// A record's full load: each write hands the session one record (partial
// writes), so gathering more than this would be copied again next time.
constexpr std::size_t kRecordSize = SSL3_RT_MAX_PLAIN_LENGTH;
// The session reads ahead from the socket into a buffer this large, so
// that one receive brings several records instead of two receives (header,
// then body) for each; servers often send records of 4 KB or less.
constexpr std::size_t kReadAheadSize = 128 * 1024;
// Once a receive has brought this much without a write in between, the
// session is streaming a large reply: waits then ask the kernel to wake the
// reader only when a read-ahead's worth has come (or the peer closed),
// instead of for every few kilobytes, each wake-up costing the sender as
// much as the reader. A short first wait keeps the reply's tail, which may
// be smaller, from waiting for more.
constexpr std::size_t kStreamingAfter = 1024 * 1024;
constexpr std::int64_t kGatherWaitMs = 2;

// The socket as the session's transport: reads and writes that never wait
// and never raise SIGPIPE, through the platform layer.
int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const std::int64_t sent =
        platform::SendWaiting(SocketOf(bio), data, static_cast<std::size_t>(length));
    if (sent == platform::kWouldBlock) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const std::int64_t got =
        platform::ReceiveWaiting(SocketOf(bio), buffer, static_cast<std::size_t>(length));
    if (got == platform::kWouldBlock) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(got);
}

long BioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "eml socket");
        if (m == nullptr) return m;
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// An IPv6 literal holds a colon; an IPv4 one is digits and dots only.
bool IsAddressLiteral(const std::string& name) {
    if (name.find(':') != std::string::npos) return true;
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

// Waits for the direction the session asked for, within the deadline.
platform::WaitResult WaitFor(platform::SocketHandle socket, bool write,
                             std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return platform::WaitResult::kTimedOut;
    return write ? platform::WaitWritable(socket, left) : platform::WaitReadable(socket, left);
}

}  // namespace

std::string TlsStream::KeyPinOf(std::string_view spki) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(spki.data()), spki.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

TlsStream::~TlsStream() {
    if (handles_ == nullptr) return;
    SSL_free(handles_->session);
    SSL_CTX_free(handles_->context);
    delete handles_;
}

EngineStatus TlsStream::Handshake(platform::SocketHandle socket, std::string_view serverName,
                                  const TlsSettings& settings,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::unique_ptr<TlsStream>& stream) noexcept {
    try {
        std::unique_ptr<TlsStream> tls(new TlsStream());
        tls->handles_ = new Handles();
        Handles& h = *tls->handles_;
        ERR_clear_error();
        h.context = SSL_CTX_new(TLS_client_method());
        if (h.context == nullptr) return status::kTlsFailed;
        SSL_CTX_set_min_proto_version(h.context, TLS1_2_VERSION);
        SSL_CTX_set_mode(h.context,
                         SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
        SSL_CTX_set_read_ahead(h.context, 1);
        SSL_CTX_set_default_read_buffer_len(h.context, kReadAheadSize);
        if (settings.verify) {
            SSL_CTX_set_verify(h.context, SSL_VERIFY_PEER, nullptr);
            int loaded = 0;
            if (settings.caFile.empty() && settings.caDirectory.empty()) {
                loaded = SSL_CTX_set_default_verify_paths(h.context);
            } else {
                loaded = SSL_CTX_load_verify_locations(
                    h.context, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                    settings.caDirectory.empty() ? nullptr : settings.caDirectory.c_str());
            }
            if (loaded != 1) return status::kCertificateRefused;
        } else {
            SSL_CTX_set_verify(h.context, SSL_VERIFY_NONE, nullptr);
        }
        h.session = SSL_new(h.context);
        BIO_METHOD* method = SocketMethod();
        if (h.session == nullptr || method == nullptr) return status::kTlsFailed;
        BIO* bio = BIO_new(method);
        if (bio == nullptr) return status::kTlsFailed;
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
        tls->socket_ = socket;
        SSL_set_bio(h.session, bio, bio);

        // "[::1]" names the address ::1.
        std::string name(serverName);
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        const bool literal = IsAddressLiteral(name);
        if (!literal && !name.empty()) SSL_set_tlsext_host_name(h.session, name.c_str());
        if (settings.verify) {
            X509_VERIFY_PARAM* param = SSL_get0_param(h.session);
            const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                    : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
            if (set != 1) return status::kCertificateRefused;
        }

        for (;;) {
            const int result = SSL_connect(h.session);
            if (result == 1) break;
            const int error = SSL_get_error(h.session, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                const platform::WaitResult wait =
                    WaitFor(socket, error == SSL_ERROR_WANT_WRITE, deadline);
                if (wait == platform::WaitResult::kTimedOut) return status::kTimeout;
                if (wait == platform::WaitResult::kError) return status::kSocketError;
                continue;
            }
            if (settings.verify && SSL_get_verify_result(h.session) != X509_V_OK)
                return status::kCertificateRefused;
            return status::kTlsFailed;
        }
        if (!settings.pinnedKey.empty()) {
            X509* certificate = SSL_get1_peer_certificate(h.session);
            if (certificate == nullptr) return status::kCertificateRefused;
            unsigned char* der = nullptr;
            const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
            X509_free(certificate);
            if (length <= 0) return status::kCertificateRefused;
            std::string pin;
            try {
                pin = KeyPinOf(std::string_view(reinterpret_cast<char*>(der),
                                                static_cast<std::size_t>(length)));
            } catch (...) {
                OPENSSL_free(der);
                throw;
            }
            OPENSSL_free(der);
            if (pin != settings.pinnedKey) return status::kCertificateRefused;
        }
        tls->writeBuffer_.reset(new char[kRecordSize]);
        stream = std::move(tls);
        return status::kSuccess;
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
}

std::int64_t TlsStream::Blocked(int result) noexcept {
    const int error = SSL_get_error(handles_->session, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        wantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        return platform::kWouldBlock;
    }
    // A peer that closed, with or without the closing alert, has ended
    // the stream; servers often just close after their last reply.
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
    return -1;
}

std::int64_t TlsStream::Read(char* buffer, std::size_t length) noexcept {
    // Each SSL_read hands over one record at most: the records already
    // read ahead are taken too, up to length, so that the caller gets
    // what one socket receive brought.
    std::size_t total = 0;
    while (total < length) {
        ERR_clear_error();
        std::size_t got = 0;
        const int result = SSL_read_ex(handles_->session, buffer + total, length - total, &got);
        if (result == 1) {
            total += got;
            if (!SSL_has_pending(handles_->session)) break;
            continue;
        }
        // What was read is handed over first; a close or an error shows
        // again on the next call, as the session keeps it.
        if (total > 0) break;
        const std::int64_t blocked = Blocked(result);
        // Whatever is left read ahead is less than a record: only the
        // socket can complete it.
        readBlocked_ = blocked == platform::kWouldBlock;
        return blocked;
    }
    readBlocked_ = false;
    streamed_ += total;
    return static_cast<std::int64_t>(total);
}

std::int64_t TlsStream::Write(const std::string_view* pieces, std::size_t count,
                              std::size_t limit) noexcept {
    streamed_ = 0;  // a command: its reply starts afresh
    const char* data = writeBuffer_.get();
    std::size_t length = writeLength_;
    if (writeLength_ == 0) {
        if (count == 0 || limit == 0) return 0;
        const std::size_t room = std::min(limit, kRecordSize);
        if (pieces[0].size() >= room) {
            // A piece that fills a record goes as it is, without a copy; a
            // retry after a blocked write names the same bytes again.
            data = pieces[0].data();
            length = std::min(limit, pieces[0].size());
        } else {
            // Small pieces are gathered so that each record carries a full
            // load.
            for (std::size_t i = 0; i < count && writeLength_ < room; ++i) {
                const std::size_t take = std::min(pieces[i].size(), room - writeLength_);
                std::memcpy(writeBuffer_.get() + writeLength_, pieces[i].data(), take);
                writeLength_ += take;
            }
            if (writeLength_ == 0) return 0;
            length = writeLength_;
        }
    }
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(handles_->session, data, length, &written);
    if (result == 1) {
        // Partial writes hand back a prefix; the rest is taken again from
        // the caller's pieces.
        writeLength_ = 0;
        return static_cast<std::int64_t>(written);
    }
    const std::int64_t blocked = Blocked(result);
    if (blocked != platform::kWouldBlock) {
        writeLength_ = 0;
        return -1;
    }
    return blocked;
}

platform::WaitResult TlsStream::WaitReadable(std::int64_t timeoutMs) noexcept {
    if (HasPending()) return platform::WaitResult::kReady;
    if (wantsWrite_) return platform::WaitWritable(socket_, timeoutMs);
    const int mark = streamed_ >= kStreamingAfter
                         ? platform::SetReceiveLowMark(socket_, static_cast<int>(kReadAheadSize))
                         : 0;
    if (mark < static_cast<int>(kRecordSize)) {
        if (mark > 0) platform::SetReceiveLowMark(socket_, 1);
        return platform::WaitReadable(socket_, timeoutMs);
    }
    const std::int64_t first = timeoutMs < 0 ? kGatherWaitMs : std::min(timeoutMs, kGatherWaitMs);
    const platform::WaitResult gathered = platform::WaitReadable(socket_, first);
    platform::SetReceiveLowMark(socket_, 1);
    if (gathered != platform::WaitResult::kTimedOut) return gathered;
    if (timeoutMs >= 0 && timeoutMs <= first) return gathered;
    return platform::WaitReadable(socket_, timeoutMs < 0 ? timeoutMs : timeoutMs - first);
}

bool TlsStream::HasPending() const noexcept {
    // Records read ahead but not yet decrypted count too: the socket will
    // not signal them again.
    return !readBlocked_ && SSL_has_pending(handles_->session) == 1;
}

void TlsStream::Shutdown() noexcept {
    ERR_clear_error();
    SSL_shutdown(handles_->session);
}

}  // namespace eml
