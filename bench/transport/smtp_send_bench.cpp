// SMTP sending through the C interface against the usual clients, on the
// same private server in the same run:
//   - a 50 MB message composed and sent by a client process of ours, against
//     curl uploading the same message saved to a file: wall time, CPU time
//     and peak RSS of each process;
//   - 10,000 small messages over one session, against Python's smtplib
//     doing the same: messages per second.
// Each figure is the best of N runs, N printed with it; the two clients take
// turns going first, so that a drift of the machine's load or of the
// server's state (its stored messages grow) favours neither.
// The servers are the tests' aiosmtpd and, for the 50 MB message, the
// private Postfix instance that scripts/bench starts (its port in
// EML_BENCH_POSTFIX_PORT; without one that row says why it is skipped).
//
//   smtp_send_bench [--quick]      --quick: 5 MB, 1,000 small messages

#include <sched.h>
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
constexpr std::size_t kMB = 1024 * 1024;

// One client process: connects, composes the message from the host's body
// (which the host then frees, as curl's side has its file on disk), sends
// it and says goodbye. The body is made before the clock starts.
Figures OursBig(std::uint16_t port, std::size_t size) {
    return InChild([&](double& wall, double& cpu) {
        std::string body = Body(size);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const Clock::time_point start = Clock::now();
        EmlSmtpClient* client = nullptr;
        if (EmlSmtpOpen(&client, "127.0.0.1", port) != EML_S_SUCCESS) return false;
        EmlHandle* message = Compose(body.c_str());
        std::string().swap(body);
        bool ok = message != nullptr && EmlSmtpConnect(client) == EML_S_SUCCESS &&
                  EmlSmtpSendMessage(client, message, nullptr, 0) == EML_S_SUCCESS &&
                  EmlDisconnect(client) == EML_S_SUCCESS;
        if (message != nullptr) EmlReleaseHandle(&message);
        EmlSmtpClose(&client);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        ::getrusage(RUSAGE_SELF, &after);
        cpu = CpuSeconds(after) - CpuSeconds(before);
        return ok;
    });
}

Figures CurlBig(std::uint16_t port, const std::string& file) {
    return Program({"/usr/bin/curl", "-s", "-S", "smtp://127.0.0.1:" + std::to_string(port),
                    "--mail-from", "sender@bench.example", "--mail-rcpt", "reader@bench.example",
                    "-T", file});
}

// Prints the figures of one server's row: ours against curl's.
void PrintBig(const char* server, const char* label, double mib, double messageMiB, int runs,
              const Figures& ours, const Figures& curl) {
    std::printf(
        "smtp send %.1f MiB message to %s, best of %d: ours wall %.0f ms, CPU %.0f ms, peak RSS "
        "%.1f MiB; curl wall %.0f ms, CPU %.0f ms, peak RSS %.1f MiB\n",
        messageMiB, server, runs, ours.wall * 1e3, ours.cpu * 1e3, ours.rssMiB, curl.wall * 1e3,
        curl.cpu * 1e3, curl.rssMiB);
    std::printf(
        "SUMMARY SMTP send %.0f MB %s wall | %.0f ms | curl %.0f ms | %.2f (target <= 1.0)\n", mib,
        server, ours.wall * 1e3, curl.wall * 1e3, ours.wall / curl.wall);
    std::printf(
        "SUMMARY SMTP send %.0f MB %s CPU | %.0f ms | curl %.0f ms | %.2f (target <= 1.5)\n", mib,
        server, ours.cpu * 1e3, curl.cpu * 1e3, ours.cpu / curl.cpu);
    std::printf(
        "SUMMARY SMTP send %.0f MB %speak RSS | %.1f MiB | message %.1f MiB | %.2f (target <= 2.2; "
        "curl "
        "%.1f MiB)\n",
        mib, label, ours.rssMiB, messageMiB, ours.rssMiB / messageMiB, curl.rssMiB);
}

// Our client and curl, interleaved and taking turns going first, against
// one server; the best of each.
bool CompareBig(std::uint16_t port, std::size_t size, const std::string& file, int runs,
                Figures& ours, Figures& curl) {
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) KeepBest(curl, CurlBig(port, file));
        KeepBest(ours, OursBig(port, size));
        if (run % 2 == 1) KeepBest(curl, CurlBig(port, file));
    }
    return ours.ok && curl.ok;
}

// The message as the test server received it from our client, saved for
// curl to upload to every server; empty when that failed (said why).
std::string SaveMessage(eml::testing::SmtpTestServer& server, const eml::testing::TempDir& dir,
                        double& messageMiB) {
    std::string data;
    std::vector<std::string> envelope;
    if (!server.Message(1, data, envelope)) return {};
    const std::string file = dir.path() + "/message.eml";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return {};
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0 || !written) return {};
    messageMiB = static_cast<double>(data.size()) / kMB;
    return file;
}

// The private Postfix instance that scripts/bench starts, if any: its port
// from EML_BENCH_POSTFIX_PORT, or 0 and why there is none.
std::uint16_t PostfixPort(std::string& why) {
    const char* port = std::getenv("EML_BENCH_POSTFIX_PORT");
    const long value = port != nullptr ? std::strtol(port, nullptr, 10) : 0;
    if (value > 0 && value < 65536) return static_cast<std::uint16_t>(value);
    const char* reason = std::getenv("EML_BENCH_POSTFIX_SKIP");
    why = reason != nullptr && *reason != '\0'
              ? reason
              : "no private Postfix instance (scripts/bench starts one)";
    return 0;
}

void SkipPostfix(std::size_t size, const std::string& why) {
    std::printf("SUMMARY SMTP send %zu MB Postfix | skipped: %s | - | -\n", size / kMB,
                why.c_str());
}

void BigSend(eml::testing::SmtpTestServer& server, std::size_t size, int runs) {
    const double mib = static_cast<double>(size) / kMB;
    std::string postfixWhy;
    const std::uint16_t postfixPort = PostfixPort(postfixWhy);
    // Our first send, a warm-up left out of the figures, leaves the
    // message, as the server received it, for curl to upload.
    const Figures warmUp = OursBig(server.Port(), size);
    eml::testing::TempDir dir;
    double messageMiB = 0;
    const std::string file = warmUp.ok ? SaveMessage(server, dir, messageMiB) : std::string();
    if (file.empty()) {
        std::printf("smtp send %.0f MiB: %s, row skipped\n", mib,
                    warmUp.ok ? "cannot save the message for curl" : "our client failed");
        SkipPostfix(size, "no message saved for curl");
        return;
    }

    Figures ours, curl;
    if (CompareBig(server.Port(), size, file, runs, ours, curl)) {
        PrintBig("aiosmtpd", "", mib, messageMiB, runs, ours, curl);
    } else {
        std::printf("smtp send: %s failed, row skipped\n", curl.ok ? "our client" : "curl");
    }

    if (postfixPort == 0) {
        SkipPostfix(size, postfixWhy);
        return;
    }
    Figures oursPostfix, curlPostfix;
    if (!CompareBig(postfixPort, size, file, runs, oursPostfix, curlPostfix)) {
        SkipPostfix(size, oursPostfix.ok ? "curl failed" : "our client failed");
        return;
    }
    PrintBig("Postfix", "Postfix ", mib, messageMiB, runs, oursPostfix, curlPostfix);
}

// count small messages over one session.
Figures OursSmall(std::uint16_t port, int count) {
    return InChild([&](double& wall, double& cpu) {
        const std::string body = "A short note.\r\n";
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const Clock::time_point start = Clock::now();
        EmlSmtpClient* client = nullptr;
        if (EmlSmtpOpen(&client, "127.0.0.1", port) != EML_S_SUCCESS) return false;
        bool ok = EmlSmtpConnect(client) == EML_S_SUCCESS;
        for (int n = 0; ok && n < count; ++n) {
            EmlHandle* message = Compose(body.c_str());
            ok = message != nullptr &&
                 EmlSmtpSendMessage(client, message, nullptr, 0) == EML_S_SUCCESS;
            if (message != nullptr) EmlReleaseHandle(&message);
        }
        ok = ok && EmlDisconnect(client) == EML_S_SUCCESS;
        EmlSmtpClose(&client);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        ::getrusage(RUSAGE_SELF, &after);
        cpu = CpuSeconds(after) - CpuSeconds(before);
        return ok;
    });
}

// smtplib sending the same small message count times; prints its own wall
// time, as the interpreter's start is not part of the job.
Figures SmtplibSmall(std::uint16_t port, int count) {
    const std::string script =
        "import smtplib, sys, time\n"
        "from email.message import EmailMessage\n"
        "start = time.monotonic()\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
        "for n in range(int(sys.argv[2])):\n"
        "    m = EmailMessage()\n"
        "    m['From'] = 'sender@bench.example'\n"
        "    m['To'] = 'reader@bench.example'\n"
        "    m['Subject'] = 'bench'\n"
        "    m.set_content('A short note.')\n"
        "    s.send_message(m)\n"
        "s.quit()\n"
        "print(time.monotonic() - start)\n";
    std::string output;
    Figures figures = Program(
        {"/usr/bin/python3", "-c", script, std::to_string(port), std::to_string(count)}, &output);
    if (figures.ok) figures.wall = std::atof(output.c_str());
    return figures;
}

// The small messages are a ping-pong of short commands and replies, four
// round trips each. With the server and the client on different CPUs every
// reply waits for an idle CPU to wake up, a latency that in a virtual
// machine varies widely from run to run and outweighs a lean client's own
// work. A second row, for scale, runs the server and both clients on one
// CPU, the same for each: a reply's wake-up is then a context switch, and
// the figures show what the clients and the server themselves cost.
// (smtplib's message is the smaller: it has no Date or Message-ID field.)
void SmallMessages(eml::testing::SmtpTestServer& server, int count, int runs, bool oneCpu) {
    Figures ours, python;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 1) KeepBest(python, SmtplibSmall(server.Port(), count));
        KeepBest(ours, OursSmall(server.Port(), count));
        if (run % 2 == 0) KeepBest(python, SmtplibSmall(server.Port(), count));
    }
    if (!ours.ok || !python.ok) {
        std::printf("smtp %d small messages: %s failed, row skipped\n", count,
                    ours.ok ? "smtplib" : "our client");
        return;
    }
    const double oursRate = count / ours.wall;
    const double pythonRate = count / python.wall;
    std::printf(
        "smtp %d small messages over one session, %s, best of %d: ours %.0f ms (%.0f/s, CPU %.0f "
        "ms), smtplib %.0f ms (%.0f/s)\n",
        count, oneCpu ? "server and client on one CPU" : "free placement", runs, ours.wall * 1e3,
        oursRate, ours.cpu * 1e3, python.wall * 1e3, pythonRate);
    std::printf("SUMMARY SMTP %d small messages, %s | %.0f msg/s | smtplib %.0f msg/s | %.2f %s\n",
                count, oneCpu ? "one CPU" : "free placement", oursRate, pythonRate,
                oursRate / pythonRate, oneCpu ? "(for scale)" : "(target >= 2)");
}

// SmallMessages with a server of its own, started on the CPU this process
// runs on, where the clients run too; every CPU is allowed again after it.
void SmallMessagesOnOneCpu(int count, int runs) {
    cpu_set_t allowed;
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::printf("smtp small messages on one CPU: skipped, the CPU cannot be chosen\n");
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        std::printf("smtp small messages on one CPU: skipped, cannot keep to one CPU\n");
        return;
    }
    {
        eml::testing::SmtpTestServer server;
        if (server.Start()) {
            SmallMessages(server, count, runs, true);
        } else {
            std::printf("smtp small messages on one CPU: skipped, %s\n", server.Why().c_str());
        }
    }
    ::sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::size_t size = quick ? 5 * kMB : 50 * kMB;
    const int smallCount = quick ? 1000 : 10000;
    const int runs = quick ? 2 : 5;
    eml::testing::SmtpTestServer server;
    if (!server.Start()) {
        std::printf("smtp_send_bench: skipped, %s\n", server.Why().c_str());
        return 0;
    }
    if (::access("/usr/bin/curl", X_OK) == 0) {
        BigSend(server, size, runs);
    } else {
        std::printf("smtp send: skipped, /usr/bin/curl is not installed\n");
        SkipPostfix(size, "/usr/bin/curl is not installed");
    }
    SmallMessages(server, smallCount, runs, false);
    SmallMessagesOnOneCpu(smallCount, runs);
    return 0;
}
