// SecretText: a text whose memory is wiped whenever it is replaced or
// destroyed, for passwords. It converts from the host's string like the
// other texts (null or empty is none).
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace eml::automation {

// Overwrites every byte the string's storage holds, then empties it.
void Wipe(std::string& text) noexcept;

class SecretText {
  public:
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { Wipe(text_); }

    // The host's string as the new secret; the old one is wiped. 1, or -1
    // when memory is exhausted (the old one is then kept).
    EngineStatus FromHost(const char16_t* text) noexcept;
    void Clear() noexcept {
        Wipe(text_);
        present_ = false;
    }

    bool IsPresent() const noexcept { return present_; }
    // Null for none, for the engine's "text or none".
    const char* OrNull() const noexcept { return present_ ? text_.c_str() : nullptr; }
    std::string_view view() const noexcept { return text_; }

  private:
    std::string text_;
    bool present_ = false;
};

}  // namespace eml::automation
