// A scratch directory for tests of saving files: makes files with a given
// mode, lists what the directory holds, and runs a save in a child process
// under a file size limit, so a save can fail half-way on purpose.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"

namespace eml::testing {

class LimitedSaveDir {
  public:
    LimitedSaveDir() {
        std::string name = platform::TemporaryDirectory() + "/eml_save_XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~LimitedSaveDir() {
        if (path_.empty()) return;
        const std::string command = "rm -rf '" + path_ + "'";
        (void)std::system(command.c_str());
    }
    LimitedSaveDir(const LimitedSaveDir&) = delete;
    LimitedSaveDir& operator=(const LimitedSaveDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }

    void MakeFile(const std::string& name, const std::string& text, mode_t mode) const {
        platform::WriteWholeFile(File(name).c_str(), text, true);
        ::chmod(File(name).c_str(), mode);
    }

    unsigned Mode(const std::string& name) const {
        struct stat info {};
        return ::stat(File(name).c_str(), &info) == 0 ? info.st_mode & 07777 : ~0u;
    }

    // The names the directory holds, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path_.c_str());
        if (dir == nullptr) return names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs save in a child whose files may not grow beyond limit bytes (a
    // write past it fails with EFBIG instead of raising SIGXFSZ): 1 when it
    // reported success, 0 when it reported failure, -1 when the child died.
    template <class Save>
    static int RunLimited(rlim_t limit, Save save) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(3);
            ::_exit(save() ? 1 : 0);
        }
        if (child < 0) return -1;
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        const int code = WEXITSTATUS(status);
        return code <= 1 ? code : -1;
    }

  private:
    std::string path_;
};

}  // namespace eml::testing
