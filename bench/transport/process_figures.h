// What the transport benchmarks measure of a client process: wall time,
// CPU time and peak RSS, for a job run in a child of ours and for another
// program run to its end, and the message the big sends carry.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zepo_email.h"

namespace eml::bench {

using Clock = std::chrono::steady_clock;

struct Figures {
    double wall = 1e30;    // seconds
    double cpu = 1e30;     // seconds, user + system
    double rssMiB = 1e30;  // peak resident set
    bool ok = false;
};

inline double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void KeepBest(Figures& best, const Figures& run) {
    if (!run.ok) return;
    best.ok = true;
    best.wall = std::min(best.wall, run.wall);
    best.cpu = std::min(best.cpu, run.cpu);
    best.rssMiB = std::min(best.rssMiB, run.rssMiB);
}

// Text lines of 76 characters, one in 50 beginning with "." so that some
// dots are doubled on the way.
inline std::string Body(std::size_t size) {
    std::string body;
    body.reserve(size + 80);
    std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod";
    line.resize(76, 'x');
    for (int n = 0; body.size() + 78 <= size; ++n) {
        if (n % 50 == 0) body += '.';
        body.append(line, 0, n % 50 == 0 ? 75 : 76);
        body += "\r\n";
    }
    return body;
}

// Runs job in a child process whose figures are its own: the wall and CPU
// time it reports through a pipe, and the peak RSS the kernel kept for it.
inline Figures InChild(const std::function<bool(double& wall, double& cpu)>& job) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        double figures[2] = {0, 0};
        const bool ok = job(figures[0], figures[1]);
        if (ok && ::write(pipeEnds[1], figures, sizeof figures) != sizeof figures) ::_exit(2);
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    double figures[2] = {0, 0};
    const bool got = ::read(pipeEnds[0], figures, sizeof figures) == sizeof figures;
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Figures result;
    result.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.wall = figures[0];
    result.cpu = figures[1];
    result.rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

// Runs a program to its end: its wall time, CPU time and peak RSS.
inline Figures Program(const std::vector<std::string>& argv, std::string* output = nullptr) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Figures result;
    result.wall = std::chrono::duration<double>(Clock::now() - start).count();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpu = CpuSeconds(usage);
    result.rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!result.ok)
        std::printf("%s failed (status %d): %s\n", argv[0].c_str(), status, out.c_str());
    if (output != nullptr) *output = out;
    return result;
}

// The big sends' message: one author and recipient, the body as 7-bit
// US-ASCII text; null when the engine refuses it.
inline EmlHandle* Compose(const char* body) {
    EmlHandle* message = nullptr;
    if (EmlCreateMessage(&message) != EML_S_SUCCESS) return nullptr;
    EmlMailbox author{const_cast<char*>("sender@bench.example"), nullptr};
    EmlMailbox recipient{const_cast<char*>("reader@bench.example"), nullptr};
    if (EmlAddAuthor(message, &author) != EML_S_SUCCESS ||
        EmlAddRecipient(message, &recipient, 1) != EML_S_SUCCESS ||
        EmlSetSubject(message, "bench") != EML_S_SUCCESS ||
        EmlSetTextualBody(message, body, 1, nullptr, "us-ascii", 0) != EML_S_SUCCESS) {
        EmlReleaseHandle(&message);
        return nullptr;
    }
    return message;
}

}  // namespace eml::bench
