// Keeps the LC_ALL a test found and puts it back afterwards, set or unset.
#pragma once

#include <cstdlib>
#include <string>

namespace eml::automation::testing {

class SavedLcAll {
  public:
    SavedLcAll() {
        const char* old = std::getenv("LC_ALL");
        hadOld_ = old != nullptr;
        if (hadOld_) saved_ = old;
    }
    ~SavedLcAll() {
        if (hadOld_)
            setenv("LC_ALL", saved_.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    SavedLcAll(const SavedLcAll&) = delete;
    SavedLcAll& operator=(const SavedLcAll&) = delete;

  private:
    std::string saved_;
    bool hadOld_ = false;
};

}  // namespace eml::automation::testing
