// Temporary files for the dialogs' tests: a private TMPDIR for one test and
// the names found in a directory.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace eml::dialogs::testing {

// A private temporary directory as TMPDIR for one test, removed with what
// is left in it.
class TempDirectory {
  public:
    TempDirectory() {
        char pattern[] = "/tmp/dialogtest-XXXXXX";
        path_ = mkdtemp(pattern);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory() {
        unsetenv("TMPDIR");
        const std::string command = "rm -rf '" + path_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The sorted names in the directory at path that begin with prefix.
inline std::vector<std::string> Entries(const std::string& path, const std::string& prefix = "") {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace eml::dialogs::testing
