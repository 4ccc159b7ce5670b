// The viewing dialog as hosts in processes of their own see it: the module
// never links Qt, a missing display or plugin gives -103 without ending the
// process, and the module unloads and loads again.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs command through the shell; its standard output and exit status.
std::string RunCommand(const std::string& command, int& exitStatus) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

class DialogProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/viewprobe-XXXXXX";
        dir_ = mkdtemp(pattern);
        message_ = dir_ + "/m.eml";
        std::ofstream(message_, std::ios::binary) << "Subject: probe\r\n\r\nbody\r\n";
    }
    void TearDown() override {
        int ignored = 0;
        RunCommand("rm -rf '" + dir_ + "'", ignored);
    }

    std::string Probe(const std::string& environment, const std::string& module,
                      const std::string& owner, int rounds, int& exitStatus) {
        return RunCommand("env " + environment + " '" + EML_PROBE_PATH + "' '" + module + "' '" +
                              message_ + "' " + owner + " 15 " + std::to_string(rounds),
                          exitStatus);
    }

    std::string dir_;
    std::string message_;
};

TEST_F(DialogProcess, ModuleNeverLinksQt) {
    int exitStatus = -1;
    const std::string needed =
        RunCommand(std::string("readelf -d '") + EML_MODULE_PATH + "' | grep NEEDED", exitStatus);
    ASSERT_EQ(exitStatus, 0);
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("Qt"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("xcb"), std::string::npos) << needed;
}

TEST_F(DialogProcess, NoDisplayOrNoPluginGivesMinus103AndTheHostGoesOn) {
    struct Row {
        const char* name;
        std::string environment;
        bool copyModule;
    };
    const Row rows[] = {
        {"DISPLAY unset", "-u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY", false},
        {"DISPLAY dead", "-u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=:97.0", false},
        {"no plugin", "QT_QPA_PLATFORM=offscreen", true},
    };
    for (const Row& row : rows) {
        std::string module = EML_MODULE_PATH;
        if (row.copyModule) {
            module = dir_ + "/libzepoemail.so";
            int copied = -1;
            RunCommand("cp '" + std::string(EML_MODULE_PATH) + "' '" + module + "'", copied);
            ASSERT_EQ(copied, 0);
        }
        int exitStatus = -1;
        EXPECT_EQ(Probe(row.environment, module, "0", 1, exitStatus), "-103\n") << row.name;
        EXPECT_EQ(exitStatus, 0) << row.name;
    }
}

// Unloading the module ends the toolkit's GUI thread; loading it again
// starts a new one (offscreen, a nonzero owner is refused after start).
TEST_F(DialogProcess, ModuleUnloadsAndLoadsAgain) {
    int exitStatus = -1;
    EXPECT_EQ(Probe("QT_QPA_PLATFORM=offscreen", EML_MODULE_PATH, "5", 2, exitStatus),
              "-102\n-102\n");
    EXPECT_EQ(exitStatus, 0);
}

}  // namespace
