// TlsStream against a TLS server played in the test over a socket pair:
// the server's records reach the socket exactly as the test hands them
// over, so reads that span records, records cut in two, and writes that
// block part-way can each be checked byte for byte.
#include "transport/tls_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/real_servers.h"

namespace eml {
namespace {

using namespace std::chrono_literals;
using eml::testing::TestCertificates;

// Bytes that tell their own offset apart, so a lost, doubled or moved run
// shows in a comparison.
std::string Pattern(std::size_t size, std::size_t seed = 0) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('!' + (i * 7 + i / 251 + seed) % 90);
    return text;
}

// The server's end: a blocking socket with a session over it. After the
// handshake its records go into memory, and Send puts them on the socket
// a given count of bytes at a time.
class TlsServerEnd {
  public:
    TlsServerEnd(int socket, const TestCertificates& certificates) : socket_(socket) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificates.Certificate("good").c_str());
        SSL_CTX_use_PrivateKey_file(context_, certificates.Key("good").c_str(), SSL_FILETYPE_PEM);
        session_ = SSL_new(context_);
        SSL_set_fd(session_, socket_);
    }
    ~TlsServerEnd() {
        SSL_free(session_);
        SSL_CTX_free(context_);
    }
    bool Accept() {
        if (SSL_accept(session_) != 1) return false;
        out_ = BIO_new(BIO_s_mem());
        SSL_set0_wbio(session_, out_);
        return true;
    }
    // One record per call.
    void Write(const std::string& text) {
        ASSERT_EQ(SSL_write(session_, text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()));
    }
    std::size_t Held() const { return static_cast<std::size_t>(BIO_ctrl_pending(out_)); }
    // Puts count of the held bytes on the socket.
    void Send(std::size_t count) {
        std::vector<char> bytes(count);
        ASSERT_EQ(BIO_read(out_, bytes.data(), static_cast<int>(count)), static_cast<int>(count));
        ASSERT_EQ(::send(socket_, bytes.data(), count, MSG_NOSIGNAL), static_cast<ssize_t>(count));
    }
    // Reads until size bytes came or the peer closed.
    std::string ReadAll(std::size_t size) {
        std::string text(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const int n = SSL_read(session_, text.data() + got, static_cast<int>(size - got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        return text;
    }

  private:
    int socket_;
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    BIO* out_ = nullptr;
};

class TlsStreamTest : public ::testing::Test {
  protected:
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
    // The two ends: a socket pair, or a TCP connection over loopback,
    // whose kernel honours receive low marks.
    void Open(bool overTcp = false) {
        if (overTcp) {
            ASSERT_TRUE(TcpPair());
        } else {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
        }
        server_ = std::make_unique<TlsServerEnd>(ends_[1], *certificates_);
        bool accepted = false;
        std::thread accept([&] { accepted = server_->Accept(); });
        TlsSettings settings;
        settings.caFile = certificates_->CaFile();
        const EngineStatus result = TlsStream::Handshake(
            ends_[0], "localhost", settings, std::chrono::steady_clock::now() + 10s, client_);
        accept.join();
        ASSERT_EQ(result, status::kSuccess);
        ASSERT_TRUE(accepted);
    }
    bool TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const bool listening =
            listener >= 0 &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        ends_[0] = listening ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        const bool connected =
            ends_[0] >= 0 &&
            ::connect(ends_[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ends_[1] = connected ? ::accept(listener, nullptr, nullptr) : -1;
        if (listener >= 0) ::close(listener);
        return ends_[1] >= 0;
    }
    void TearDown() override {
        client_.reset();
        server_.reset();
        for (int& end : ends_) {
            if (end >= 0) ::close(end);
        }
    }

    // A Read that waits (boundedly) for the direction the session asked for.
    std::int64_t ReadWaiting(char* buffer, std::size_t length) {
        for (int round = 0; round < 1000; ++round) {
            const std::int64_t got = client_->Read(buffer, length);
            if (got != platform::kWouldBlock) return got;
            const auto wait = client_->WantsWrite() ? platform::WaitWritable(ends_[0], 5000)
                                                    : platform::WaitReadable(ends_[0], 5000);
            if (wait != platform::WaitResult::kReady) return -1;
        }
        return -1;
    }

    static TestCertificates* certificates_;
    static bool made_;
    int ends_[2] = {-1, -1};
    std::unique_ptr<TlsServerEnd> server_;
    std::unique_ptr<TlsStream> client_;
};

TestCertificates* TlsStreamTest::certificates_ = nullptr;
bool TlsStreamTest::made_ = false;

// Records already on the socket come back together, up to the length
// asked for; a record cut in two is waited for on the socket and is not
// announced as pending, which would have the caller spin without waiting.
TEST_F(TlsStreamTest, ReadTakesWholeRecordsAndWaitsForACutOne) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string text = Pattern(9 * 1000);
    for (int record = 0; record < 8; ++record) server_->Write(text.substr(record * 1000, 1000));
    const std::size_t eight = server_->Held();
    server_->Write(text.substr(8000));
    server_->Send(eight + (server_->Held() - eight) / 2);

    std::string got(64 * 1024, '\0');
    ASSERT_EQ(platform::WaitReadable(ends_[0], 5000), platform::WaitResult::kReady);
    const std::int64_t first = ReadWaiting(got.data(), got.size());
    ASSERT_EQ(first, 8000);
    EXPECT_EQ(got.substr(0, 8000), text.substr(0, 8000));
    EXPECT_EQ(client_->Read(got.data(), got.size()), platform::kWouldBlock);
    EXPECT_FALSE(client_->WantsWrite());
    EXPECT_FALSE(client_->HasPending());

    server_->Send(server_->Held());
    ASSERT_EQ(ReadWaiting(got.data(), got.size()), 1000);
    EXPECT_EQ(got.substr(0, 1000), text.substr(8000));
}

// Whatever the lengths asked for, the bytes come back whole and in order,
// and what a Read left behind is announced as pending.
TEST_F(TlsStreamTest, ReadsOfAnyLengthKeepEveryByte) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string text = Pattern(20 * 4096 + 77, 3);
    for (std::size_t at = 0; at < text.size(); at += 4096) server_->Write(text.substr(at, 4096));
    server_->Send(server_->Held());
    const std::size_t lengths[] = {1, 4095, 4097, 100, 30000, 2, 65536};
    std::string received;
    std::vector<char> buffer(65536);
    for (std::size_t n = 0; received.size() < text.size() && n < 200; ++n) {
        const std::size_t length = lengths[n % std::size(lengths)];
        const std::int64_t got = ReadWaiting(buffer.data(), length);
        ASSERT_GT(got, 0) << "read " << n;
        ASSERT_LE(static_cast<std::size_t>(got), length);
        received.append(buffer.data(), static_cast<std::size_t>(got));
        if (received.size() < text.size() && static_cast<std::size_t>(got) == length) {
            EXPECT_TRUE(client_->HasPending()) << "after " << received.size();
        }
    }
    EXPECT_EQ(received, text);
}

// Large pieces, small ones and write limits, with a reader that starts
// late so that writes block and are retried: the server reads exactly the
// pieces' bytes.
TEST_F(TlsStreamTest, WritesKeepEveryByteThroughBlockedRetries) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<std::string> texts;
    for (std::size_t size : {700000u, 3u, 40000u, 16384u, 1u, 500u, 16385u, 900000u, 12u})
        texts.push_back(Pattern(size, texts.size()));
    std::string expected;
    for (const std::string& text : texts) expected += text;
    std::vector<std::string_view> pieces(texts.begin(), texts.end());

    std::string read;
    std::thread reader([&] {
        std::this_thread::sleep_for(100ms);
        read = server_->ReadAll(expected.size());
    });
    const std::size_t limits[] = {expected.size(), 7000, 16384, 1, 100000};
    std::size_t first = 0;
    std::size_t calls = 0;  // writes that took bytes; a blocked one is retried as it was
    int blocked = 0;
    for (int round = 0; first < pieces.size() && round < 100000; ++round) {
        const std::size_t limit = limits[calls % std::size(limits)];
        const std::int64_t sent =
            client_->Write(pieces.data() + first, pieces.size() - first, limit);
        if (sent == platform::kWouldBlock) {
            ++blocked;
            const auto wait = client_->WantsWrite() ? platform::WaitWritable(ends_[0], 5000)
                                                    : platform::WaitReadable(ends_[0], 5000);
            ASSERT_EQ(wait, platform::WaitResult::kReady);
            continue;
        }
        ++calls;
        ASSERT_GT(sent, 0);
        ASSERT_LE(static_cast<std::size_t>(sent), limit);
        std::size_t written = static_cast<std::size_t>(sent);
        while (first < pieces.size() && written >= pieces[first].size()) {
            written -= pieces[first].size();
            ++first;
        }
        if (first < pieces.size()) pieces[first].remove_prefix(written);
    }
    reader.join();
    EXPECT_GT(blocked, 0);
    EXPECT_EQ(first, pieces.size());
    EXPECT_TRUE(read == expected) << "read " << read.size() << " of " << expected.size();
}

// While a large reply streams in, a wait asks to be woken for a
// read-ahead's worth at a time; the reply's tail, smaller than that, still
// ends the wait at once, and a wait for nothing keeps its time limit.
TEST_F(TlsStreamTest, WaitsWhileStreamingStillSeeTheTail) {
    ASSERT_NO_FATAL_FAILURE(Open(true));
    const std::string text = Pattern(1536 * 1024, 5);
    for (std::size_t at = 0; at < text.size(); at += 16384) server_->Write(text.substr(at, 16384));
    std::thread sender([&] { server_->Send(server_->Held()); });
    std::string received;
    std::vector<char> buffer(256 * 1024);
    for (int n = 0; received.size() < text.size() && n < 10000; ++n) {
        if (!client_->HasPending()) {
            ASSERT_EQ(client_->WaitReadable(5000), platform::WaitResult::kReady);
        }
        const std::int64_t got = client_->Read(buffer.data(), buffer.size());
        if (got == platform::kWouldBlock) continue;
        ASSERT_GT(got, 0);
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    sender.join();
    ASSERT_TRUE(received == text);

    const std::string tail = "+OK the end\r\n";
    server_->Write(tail);
    server_->Send(server_->Held());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_->WaitReadable(5000), platform::WaitResult::kReady);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_EQ(ReadWaiting(buffer.data(), buffer.size()), static_cast<std::int64_t>(tail.size()));
    EXPECT_EQ(std::string(buffer.data(), tail.size()), tail);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_->WaitReadable(60), platform::WaitResult::kTimedOut);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 55ms);
    EXPECT_LT(waited, 2s);
}

}  // namespace
}  // namespace eml
