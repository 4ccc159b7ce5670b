// MailString: the engine's owned 8-bit text. It is either none (absent) or a
// text of bytes that holds no NUL; copying copies the whole text.
//
// Set, copy construction and assignment follow the standard library: they
// throw std::bad_alloc and then leave the text as it was, for core
// operations whose guard turns exhaustion into status -1 (base/no_memory.h).
// Assign and Append are the non-throwing forms: false, and the text none.
//
// A received text is taken over as the receive's own buffer (no copy): the
// text then lives there instead of in a std::string.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_buffer.h"

namespace eml {

class MailString {
  public:
    MailString() = default;
    explicit MailString(std::string_view text) { Assign(text); }
    explicit MailString(const char* text) { Assign(text); }

    // Replaces the text; a null pointer makes it none. The text is cut at
    // its first NUL, since texts never hold one.
    bool Assign(std::string_view text) noexcept;
    bool Assign(const char* text) noexcept;
    // Assign's throwing form.
    void Set(std::string_view text);
    void Set(const char* text);
    // Set for a text known to hold no NUL (one measured by strlen): it is
    // not scanned for one.
    void SetNulFree(std::string_view text);
    // Takes over a std::string without copying (cut at its first NUL).
    void Adopt(std::string&& text) noexcept;
    // Takes over bytes that hold no NUL (the caller's guarantee, as a
    // receive that dropped them gives) without copying them; a short text
    // moves into a string of its own and frees the buffer's room. May throw
    // std::bad_alloc, and then changes nothing.
    void AdoptNulFree(platform::ByteBuffer&& bytes);
    // Hands the text over, without copying unless it lives in a received
    // buffer (then std::bad_alloc may be thrown, the text kept); this
    // becomes none.
    std::string Take();

    // Appends to the text (none becomes present).
    bool Append(std::string_view text) noexcept;

    // Removes spaces (0x20 only, not tabs) at both ends.
    void Trim() noexcept;

    // Back to none.
    void Clear() noexcept;
    // Clear, the bytes of the text overwritten first (for secrets).
    void Wipe() noexcept;

    bool IsNone() const noexcept { return none_; }
    bool IsPresent() const noexcept { return !none_; }
    bool empty() const noexcept { return size() == 0; }
    std::size_t size() const noexcept { return InBytes() ? bytes_->size() : text_.size(); }
    // Never null: none reads as "".
    const char* c_str() const noexcept { return InBytes() ? bytes_->data() : text_.c_str(); }
    // Null for none, for callers that pass "text or none" on.
    const char* OrNull() const noexcept { return none_ ? nullptr : c_str(); }
    std::string_view view() const noexcept {
        return InBytes() ? bytes_->view() : std::string_view(text_);
    }

    // An owned copy (may throw std::bad_alloc).
    std::string str() const { return std::string(view()); }

    friend bool operator==(const MailString& a, const MailString& b) {
        return a.none_ == b.none_ && a.view() == b.view();
    }

    MailString(const MailString& other) : text_(other.view()), none_(other.none_) {}
    MailString& operator=(const MailString& other) {
        if (this != &other) {
            text_.assign(other.view());  // may throw: this text is kept
            bytes_.reset();
            none_ = other.none_;
        }
        return *this;
    }
    MailString(MailString&&) noexcept = default;
    MailString& operator=(MailString&&) noexcept = default;

  private:
    bool InBytes() const noexcept { return bytes_ != nullptr; }

    std::string text_;
    // Holds the text instead of text_ when set (apart, to keep texts small).
    std::unique_ptr<platform::ByteBuffer> bytes_;
    bool none_ = true;
};

// Spaces (not tabs) removed at both ends of a view.
std::string_view TrimSpaces(std::string_view text) noexcept;

// ASCII-only case-insensitive comparison, as used for field names, media
// types, charsets and boundaries.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
char AsciiLower(char c) noexcept;

}  // namespace eml
