// The cost of calling the engine's cheapest entry points: 10 million calls
// each of EmlSetTimeout on a client, EmlEntityCount on a composed message and
// EmlGetSubject on a parsed one. What these calls pay is mostly the checks
// every entry point makes on its handle or client. Prints ns per call (best
// of several rounds) and one SUMMARY line.
//
//   entry_point_bench [--quick]      --quick: 1 million calls each

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

#include "zepo_email.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of `rounds` runs of `calls` calls, in ns per call.
double BestNsPerCall(long calls, int rounds, const std::function<void(long)>& run) {
    double best = 1e100;
    run(calls / 10);  // warm-up
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        run(calls);
        std::chrono::duration<double, std::nano> took = Clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best / static_cast<double>(calls);
}

// A small parsed message, loaded from a file written for the purpose.
EmlHandle* LoadSmallMessage() {
    const std::string path = "/tmp/entry_point_bench_" + std::to_string(getpid()) + ".eml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return nullptr;
    std::fputs("From: a@example.com\r\nTo: b@example.com\r\nSubject: hello\r\n\r\nbody\r\n", file);
    std::fclose(file);
    EmlHandle* parsed = nullptr;
    if (EmlLoadMessage(&parsed, path.c_str()) != EML_S_SUCCESS) parsed = nullptr;
    std::remove(path.c_str());
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const long calls = quick ? 1000000 : 10000000;
    const int rounds = quick ? 3 : 7;

    EmlSmtpClient* client = nullptr;
    EmlHandle* outgoing = nullptr;
    EmlHandle* parsed = LoadSmallMessage();
    if (EmlSmtpOpen(&client, "127.0.0.1", 25) != EML_S_SUCCESS ||
        EmlCreateMessage(&outgoing) != EML_S_SUCCESS || parsed == nullptr) {
        std::fprintf(stderr, "entry_point_bench: setup failed\n");
        return 1;
    }

    volatile std::int32_t sink = 0;
    const double timeout = BestNsPerCall(calls, rounds, [&](long n) {
        for (long i = 0; i < n; ++i) sink = sink + EmlSetTimeout(client, 30);
    });
    const double count = BestNsPerCall(calls, rounds, [&](long n) {
        std::int32_t entities = 0;
        for (long i = 0; i < n; ++i) sink = sink + EmlEntityCount(outgoing, &entities);
    });
    const double subject = BestNsPerCall(calls, rounds, [&](long n) {
        char buffer[64];
        for (long i = 0; i < n; ++i) {
            std::int32_t size = sizeof buffer;
            sink = sink + EmlGetSubject(parsed, buffer, &size);
        }
    });

    std::printf("%ld calls each, best of %d rounds\n", calls, rounds);
    std::printf("  EmlSetTimeout(client)      %7.2f ns/call\n", timeout);
    std::printf("  EmlEntityCount(composed)   %7.2f ns/call\n", count);
    std::printf("  EmlGetSubject(parsed)      %7.2f ns/call\n", subject);
    std::printf(
        "SUMMARY entry_point_bench timeout_ns=%.2f count_ns=%.2f subject_ns=%.2f total_ns=%.2f\n",
        timeout, count, subject, timeout + count + subject);

    EmlReleaseHandle(&parsed);
    EmlReleaseHandle(&outgoing);
    EmlSmtpClose(&client);
    return 0;
}
