// The child process of a zepo-mail run: pipes for its three standard
// streams, read with poll until both output pipes close or the time is up.
#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace eml::testing {

// Splits at LF with std::getline: a closing LF adds no empty last line, a blank line in between
// stays as an empty string, and an empty err gives no lines at all.
std::vector<std::string> ToolResult::ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ToolResult RunTool(const ToolRun& run) {
    ToolResult result;
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original pipe ends when the child executes the program; the copies dup2
    // makes on 0, 1 and 2 lack the flag and stay. If the child kept in[1], its own standard input
    // would never reach end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        // status is still -1 here, which no child that ran can give.
        return result;
    }
    std::vector<std::string> argv = {EML_ZEPO_MAIL};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // 126 stands for a folder that cannot be entered, 127 below for a program that cannot be
        // executed.
        if (!run.folder.empty() && ::chdir(run.folder.c_str()) != 0) ::_exit(126);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        for (const auto& [name, value] : run.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::signal(SIGINT, SIG_DFL);
        // execv wants a null-terminated array of mutable pointers. They point into argv's strings,
        // so argv must not change after this.
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!run.input.empty()) {
        ssize_t ignored = ::write(in[1], run.input.data(), run.input.size());
        (void)ignored;
    }
    ::close(in[1]);
    // Runs on this thread before any output is read and before the deadline is set, so its time
    // does not count against limitMs.
    if (run.whileRunning) run.whileRunning(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.limitMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Short waits let the loop look at the deadline about ten times a second, even when the
        // child is silent.
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data sets revents too; read then returns 0 and the pipe is closed
            // below.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // A pipe still open means that the time ran out. Without the kill, waitpid could block for
    // good; the status then becomes 128 + 9 = 137.
    if (open > 0) ::kill(pid, SIGKILL);
    for (pollfd& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace eml::testing
