// Runs zepo-mail as a child process in a folder of its own, with a private
// registry file and the C.UTF-8 locale, and collects its exit status and
// output. Every run is bounded in time. Also the file and text checks the
// tool's tests share.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace eml::testing {

struct ToolResult {
    int status = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
    // Lines of standard error (without their LF).
    std::vector<std::string> ErrLines() const;
};

struct ToolRun {
    std::vector<std::string> args;                         // after the program's name
    std::string folder;                                    // working directory
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    std::string input;                                     // standard input
    // Called once while the child runs, with its process id (after its
    // start); the run waits for the child afterwards.
    std::function<void(pid_t)> whileRunning;
    int limitMs = 60000;
};

ToolResult RunTool(const ToolRun& run);

// The whole file at path (empty when it cannot be read).
inline std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

}  // namespace eml::testing
