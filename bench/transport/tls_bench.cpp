// Secure transfers through the C interface against curl on the same private
// servers in the same run, each side a process of its own, best of several
// interleaved runs (wall time, CPU time and peak RSS):
//   - a 50 MB message sent over STARTTLS to the tests' aiosmtpd, curl
//     uploading the same message saved to a file with --ssl-reqd;
//   - a 50 MB message retrieved over implicit TLS from the tests' Dovecot,
//     curl fetching it with pop3s://.
// Both sides verify the server's certificate against the run's private
// authority.
//
//   tls_bench [--quick] [smtp | pop3]   --quick: 5 MB, fewer runs;
//                                       smtp or pop3: that row only
// RUNS=n in the environment sets the count of interleaved runs (5).

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "process_figures.h"
#include "transport/real_servers.h"
#include "zepo_email.h"

namespace {

using eml::bench::Body;
using eml::bench::Compose;
using eml::bench::CpuSeconds;
using eml::bench::Figures;
using eml::bench::InChild;
using eml::bench::KeepBest;
using eml::bench::Program;
using Clock = std::chrono::steady_clock;
using eml::testing::Pop3TestServer;
using eml::testing::SmtpTestServer;
using eml::testing::TestCertificates;
constexpr std::size_t kMB = 1024 * 1024;
constexpr const char* kCurl = "/usr/bin/curl";

// The job's clock: wall and CPU time from construction to Stop.
class JobClock {
  public:
    JobClock() {
        ::getrusage(RUSAGE_SELF, &before_);
        start_ = Clock::now();
    }
    void Stop(double& wall, double& cpu) const {
        wall = std::chrono::duration<double>(Clock::now() - start_).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        cpu = CpuSeconds(after) - CpuSeconds(before_);
    }

  private:
    rusage before_{};
    Clock::time_point start_;
};

bool Secure(void* client, int32_t security, const std::string& caFile) {
    return EmlSetSecurity(client, security) == EML_S_SUCCESS &&
           EmlSetCaFile(client, caFile.c_str()) == EML_S_SUCCESS;
}

void PrintRow(const char* what, double mib, const Figures& ours, const Figures& curl) {
    std::printf(
        "%s %.0f MiB: ours wall %.0f ms, CPU %.0f ms, peak RSS %.1f MiB; curl wall %.0f ms, "
        "CPU %.0f ms, peak RSS %.1f MiB\n",
        what, mib, ours.wall * 1e3, ours.cpu * 1e3, ours.rssMiB, curl.wall * 1e3, curl.cpu * 1e3,
        curl.rssMiB);
    std::printf("SUMMARY %s %.0f MB wall | %.0f ms | curl %.0f ms | %.2f (target <= 1.0)\n", what,
                mib, ours.wall * 1e3, curl.wall * 1e3, ours.wall / curl.wall);
    std::printf("SUMMARY %s %.0f MB CPU | %.0f ms | curl %.0f ms | %.2f (for scale)\n", what, mib,
                ours.cpu * 1e3, curl.cpu * 1e3, ours.cpu / curl.cpu);
    std::printf("SUMMARY %s %.0f MB peak RSS | %.1f MiB | curl %.1f MiB | %.2f (for scale)\n", what,
                mib, ours.rssMiB, curl.rssMiB, ours.rssMiB / curl.rssMiB);
}

// ---- SMTP over STARTTLS ----

// One client process: connects with STARTTLS required, composes the
// message from the body (made before the clock starts, freed once the
// message holds it, as curl's side has its file on disk), sends it and
// says goodbye.
Figures OursSend(std::uint16_t port, const std::string& caFile, std::size_t size) {
    return InChild([&](double& wall, double& cpu) {
        std::string body = Body(size);
        JobClock clock;
        EmlSmtpClient* client = nullptr;
        if (EmlSmtpOpen(&client, "127.0.0.1", port) != EML_S_SUCCESS) return false;
        EmlHandle* message = Compose(body.c_str());
        std::string().swap(body);
        const bool ok = message != nullptr && Secure(client, EML_SECURITY_STARTTLS, caFile) &&
                        EmlSmtpConnect(client) == EML_S_SUCCESS &&
                        EmlSmtpSendMessage(client, message, nullptr, 0) == EML_S_SUCCESS &&
                        EmlDisconnect(client) == EML_S_SUCCESS;
        if (message != nullptr) EmlReleaseHandle(&message);
        EmlSmtpClose(&client);
        clock.Stop(wall, cpu);
        return ok;
    });
}

Figures CurlSend(std::uint16_t port, const std::string& caFile, const std::string& file) {
    return Program({kCurl, "-s", "-S", "--ssl-reqd", "--cacert", caFile,
                    "smtp://127.0.0.1:" + std::to_string(port), "--mail-from",
                    "sender@bench.example", "--mail-rcpt", "reader@bench.example", "-T", file});
}

bool SaveFile(const std::string& path, const std::string& data) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    return std::fclose(out) == 0 && ok;
}

void SmtpStartTls(const TestCertificates& certificates, std::size_t size, int runs) {
    SmtpTestServer server;
    if (!server.Start("starttls-required", certificates.Certificate("good"),
                      certificates.Key("good"))) {
        std::printf("smtp over STARTTLS: skipped, %s\n", server.Why().c_str());
        return;
    }
    const std::string caFile = certificates.CaFile();
    // Our first send leaves the message, as the server received it, for
    // curl to upload.
    Figures ours = OursSend(server.Port(), caFile, size);
    std::string data;
    std::vector<std::string> envelope;
    if (!ours.ok || !server.Message(1, data, envelope)) {
        std::printf("smtp over STARTTLS: our client failed, row skipped\n");
        return;
    }
    eml::testing::TempDir dir;
    const std::string file = dir.path() + "/message.eml";
    if (!SaveFile(file, data)) {
        std::printf("smtp over STARTTLS: cannot save the message for curl, row skipped\n");
        return;
    }
    const double mib = static_cast<double>(data.size()) / kMB;
    std::string().swap(data);
    Figures curl;
    for (int run = 0; run < runs; ++run) {
        KeepBest(curl, CurlSend(server.Port(), caFile, file));
        KeepBest(ours, OursSend(server.Port(), caFile, size));
    }
    if (!curl.ok) {
        std::printf("smtp over STARTTLS: curl failed, row skipped\n");
        return;
    }
    PrintRow("SMTP send over STARTTLS", mib, ours, curl);
}

// ---- POP3 over implicit TLS ----

// One client process: connects with TLS from the first byte, logs in,
// retrieves message 1 into a parsed message and says goodbye; the body's
// size is checked after the clock stops.
Figures OursRetrieve(std::uint16_t port, const std::string& caFile, std::size_t bodySize) {
    return InChild([&](double& wall, double& cpu) {
        JobClock clock;
        EmlPop3Client* client = nullptr;
        if (EmlPop3Open(&client, "127.0.0.1", port) != EML_S_SUCCESS) return false;
        EmlHandle* message = nullptr;
        const bool ok = Secure(client, EML_SECURITY_IMPLICIT, caFile) &&
                        EmlPop3Connect(client) == EML_S_SUCCESS &&
                        EmlPop3Login(client, Pop3TestServer::kUser, Pop3TestServer::kPassword) ==
                            EML_S_SUCCESS &&
                        EmlPop3Retrieve(client, &message, 1, EML_RETRMSG_DEFAULT, nullptr, 0) ==
                            EML_S_SUCCESS &&
                        EmlDisconnect(client) == EML_S_SUCCESS;
        EmlPop3Close(&client);
        clock.Stop(wall, cpu);
        int32_t length = 0;
        const bool whole =
            ok && EmlGetTextualBody(message, 1, nullptr, nullptr, &length) == EML_S_SUCCESS &&
            static_cast<std::size_t>(length) == bodySize + 1;
        if (ok && !whole) std::printf("pop3 over TLS: the body came back %d bytes\n", length - 1);
        if (message != nullptr) EmlReleaseHandle(&message);
        return whole;
    });
}

Figures CurlRetrieve(std::uint16_t port, const std::string& caFile) {
    return Program({kCurl, "-s", "-S", "--cacert", caFile, "-u",
                    std::string(Pop3TestServer::kUser) + ":" + Pop3TestServer::kPassword, "-o",
                    "/dev/null", "pop3s://127.0.0.1:" + std::to_string(port) + "/1"});
}

void Pop3ImplicitTls(const TestCertificates& certificates, std::size_t size, int runs) {
    std::string body = Body(size);
    std::string message =
        "From: sender@bench.example\r\nTo: reader@bench.example\r\nSubject: big\r\n\r\n" + body;
    Pop3TestServer server;
    if (!server.Start({message}, certificates.Certificate("good"), certificates.Key("good"))) {
        std::printf("pop3 over TLS: skipped, %s\n", server.Why().c_str());
        return;
    }
    // Only the sizes are kept: the client processes start from a parent
    // holding nothing large, as curl does.
    const std::size_t bodySize = body.size();
    const double mib = static_cast<double>(message.size()) / kMB;
    std::string().swap(body);
    std::string().swap(message);
    const std::string caFile = certificates.CaFile();
    // A first retrieval warms the server's caches and checks the path.
    Figures ours = OursRetrieve(server.SecurePort(), caFile, bodySize);
    if (!ours.ok) {
        std::printf("pop3 over TLS: our client failed, row skipped\n");
        return;
    }
    Figures curl;
    for (int run = 0; run < runs; ++run) {
        KeepBest(curl, CurlRetrieve(server.SecurePort(), caFile));
        KeepBest(ours, OursRetrieve(server.SecurePort(), caFile, bodySize));
    }
    if (!curl.ok) {
        std::printf("pop3 over TLS: curl failed, row skipped\n");
        return;
    }
    PrintRow("POP3 retrieval over TLS", mib, ours, curl);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool smtp = true;
    bool pop3 = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "smtp") == 0) pop3 = false;
        if (std::strcmp(argv[i], "pop3") == 0) smtp = false;
    }
    const std::size_t size = quick ? 5 * kMB : 50 * kMB;
    const char* runsSet = std::getenv("RUNS");
    const int runs = quick ? 2 : std::max(1, runsSet != nullptr ? std::atoi(runsSet) : 5);
    if (::access(kCurl, X_OK) != 0) {
        std::printf("tls_bench: skipped, %s is not installed\n", kCurl);
        return 0;
    }
    TestCertificates certificates;
    if (!certificates.Make()) {
        std::printf("tls_bench: skipped, %s\n", certificates.Why().c_str());
        return 0;
    }
    if (smtp) SmtpStartTls(certificates, size, runs);
    if (pop3) Pop3ImplicitTls(certificates, size, runs);
    return 0;
}
