// The example host of ZEPOSmtp, run as a program against the aiosmtpd
// server: it exits 0, its progress handler printed the first and the last
// SendingStatus, and the server stored the message with its attachment.
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automation/smtp_test_util.h"
#include "transport/real_servers.h"

namespace eml::automation {
namespace {

using eml::testing::SmtpTestServer;
using eml::testing::TempDir;
using testing::ReadFile;

// Runs program with args in dir, its output into dir/output.txt; the exit
// status, or -1 when it did not end within 60 s (it is then killed).
int RunProgram(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string output = dir + "/output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST(SmtpExample, SendsAMessageWithAnAttachmentAndReportsProgress) {
    SmtpTestServer server;
    if (!server.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << server.Why();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const int exit =
        RunProgram(dir.path(), {EML_EXAMPLE_PATH, "127.0.0.1", std::to_string(server.Port()),
                                SmtpTestServer::kUser, SmtpTestServer::kPassword});
    const std::string output = ReadFile(dir.path() + "/output.txt");
    ASSERT_EQ(exit, 0) << output;

    std::string stored;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server.Message(1, stored, envelope));
    EXPECT_EQ(envelope, (std::vector<std::string>{"ann@a.example", "bob@b.example"}));
    EXPECT_NE(stored.find("Subject: Quarterly report\r\n"), std::string::npos);
    EXPECT_NE(stored.find("Content-Disposition: attachment; filename=report.txt\r\n"),
              std::string::npos)
        << stored;
    // "Quarter figures\r\nNorth 12\r\nSouth 17\r\n" in base64.
    EXPECT_NE(stored.find("UXVhcnRlciBmaWd1cmVzDQpOb3J0aCAxMg0KU291dGggMTcNCg=="),
              std::string::npos)
        << stored;

    // The progress handler saw the first and the last step.
    const std::size_t first = output.find("SendingStatus 0 of ");
    ASSERT_NE(first, std::string::npos) << output;
    const std::string total =
        output.substr(first + 19, output.find(' ', first + 19) - (first + 19));
    EXPECT_NE(output.find("SendingStatus " + total + " of " + total + " bytes\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Server: 250 OK stored\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Sent.\n"), std::string::npos);
}

}  // namespace
}  // namespace eml::automation
