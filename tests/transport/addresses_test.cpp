// Addresses of either family: IPv6 literals, every address of a name tried
// in turn within the time limit, and the greeting name an SMTP server
// accepts (a fully qualified name, else the address literal of the local
// end). The IPv6 cases are skipped when ::1 cannot be bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/host_name.h"
#include "platform/sockets.h"
#include "transport/script_server.h"
#include "transport/smtp_client.h"

namespace eml {
namespace {

// A listener on [::1] that greets each client as an SMTP server and keeps
// the first line it hears. One connection; every wait bounded.
class Ipv6Greeter {
  public:
    Ipv6Greeter() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(address.sin6_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Ipv6Greeter() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Listening() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // The first line heard; waits for the server's thread.
    std::string Heard() {
        if (thread_.joinable()) thread_.join();
        return heard_;
    }

  private:
    void Serve() {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const char greeting[] = "220 six ready\r\n250 ok\r\n";
        (void)::send(client, greeting, 15, MSG_NOSIGNAL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (heard_.find("\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 100) != 1) continue;
            char buffer[256];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            heard_.append(buffer, static_cast<std::size_t>(got));
        }
        (void)::send(client, greeting + 15, 8, MSG_NOSIGNAL);
        // Until the client closes, bounded.
        pollfd in{client, POLLIN, 0};
        char buffer[256];
        while (::poll(&in, 1, 5000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string heard_;
};

class AddressesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::SetResolverForTesting(nullptr);
        platform::SetHostNameForTesting("");
    }
    // The local host named name, whose official name is official.
    static void NameTheHost(std::string name, std::string official) {
        platform::SetHostNameForTesting(name);
        platform::SetResolverForTesting(
            [name, official](const char* asked, platform::ResolvedHost& host) {
                if (asked != name) return false;
                platform::ParseDottedAddress("127.0.0.1", host.firstAddress);
                host.officialName = official;
                return true;
            });
    }
};

TEST_F(AddressesTest, ParsesAddressLiteralsOfBothFamilies) {
    struct Row {
        const char* text;
        int family;
    } rows[] = {{"127.0.0.1", AF_INET},
                {"::1", AF_INET6},
                {"[::1]", AF_INET6},
                {"[fe80::1]", AF_INET6},
                {"host.test", 0},
                {"[127.0.0.1", 0},
                {"[]", 0},
                {"::1]", 0},
                {"", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        platform::NetAddress address;
        EXPECT_EQ(platform::ParseAddressLiteral(row.text, address), row.family != 0);
        if (row.family != 0) {
            EXPECT_EQ(address.family, row.family);
        }
    }
}

TEST_F(AddressesTest, Ipv6LiteralsConnectAndNameTheClientByItsAddress) {
    for (const char* literal : {"::1", "[::1]"}) {
        SCOPED_TRACE(literal);
        Ipv6Greeter server;
        if (!server.Listening()) GTEST_SKIP() << "::1 cannot be bound here";
        // A short official name is no name for a server that wants one.
        NameTheHost("vm", "vm");
        {
            SmtpClient client;
            client.SetServerAddress(literal);
            client.SetServerPort(server.Port());
            client.SetTimeout(5);
            ASSERT_EQ(client.Open(), 1) << client.Status();
        }
        EXPECT_EQ(server.Heard(), "EHLO [IPv6:::1]\r\n");
    }
}

TEST_F(AddressesTest, EveryAddressOfANameIsTriedWithinTheTimeLimit) {
    Ipv6Greeter server;
    if (!server.Listening()) GTEST_SKIP() << "::1 cannot be bound here";
    // 127.0.0.1 on the same port refuses (nothing listens there), then ::1.
    platform::SetResolverForTesting([](const char* asked, platform::ResolvedHost& host) {
        if (std::string(asked) != "dual.test") return false;
        platform::NetAddress v4;
        platform::NetAddress v6;
        platform::ParseAddressLiteral("127.0.0.1", v4);
        platform::ParseAddressLiteral("::1", v6);
        host.addresses = {v4, v6};
        host.officialName = asked;
        return true;
    });
    platform::SetHostNameForTesting("client");
    MailConnection connection;
    connection.SetServerAddress("dual.test");
    connection.SetServerPort(server.Port());
    connection.SetTimeout(3);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(connection.Connect(), 1) << connection.Status();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(connection.Disconnect(), 1);
    server.Heard();

    // Every address refused: a socket error, at once.
    MailConnection refused;
    refused.SetServerAddress("dual.test");
    refused.SetServerPort(testing::ClosedPort());
    refused.SetTimeout(3);
    EXPECT_EQ(refused.Connect(), 0);
    EXPECT_EQ(refused.Status(), status::kSocketError);
}

TEST_F(AddressesTest, GreetingNameIsQualifiedOrTheAddressLiteral) {
    struct Row {
        const char* official;
        const char* expected;
    } rows[] = {{"client.example.net", "EHLO client.example.net\r\n"},
                {"vm", "EHLO [127.0.0.1]\r\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.official);
        NameTheHost("vm", row.official);
        testing::ScriptServer server;
        ASSERT_TRUE(server.Listening());
        server.Play({testing::Say("220 mx\r\n"), testing::Hear(), testing::Say("250 hi\r\n"),
                     testing::WaitForClose()});
        {
            SmtpClient client;
            client.SetServerAddress("127.0.0.1");
            client.SetServerPort(server.Port());
            client.SetTimeout(5);
            ASSERT_EQ(client.Open(), 1) << client.Status();
        }
        EXPECT_EQ(server.Finish(), row.expected);
    }
}

}  // namespace
}  // namespace eml
