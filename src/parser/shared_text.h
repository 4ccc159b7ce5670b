// SharedText: one text of a received message (a field's name or body, an
// entity's body, the unparsed text), or none. The bytes of a message are
// held once, in an immutable reference-counted buffer; every text cut from
// it is a view into that buffer that also keeps it alive. Copying a text
// copies the reference, never the bytes. Replacing a text (Assign, Append)
// gives it a buffer of its own, so copies never see the change.
//
// ParsedField: one header field of a parsed message as two such texts.
// Messages built by hand take their fields from the outgoing HeaderField.
//
// Functions that copy bytes may throw std::bad_alloc; every public core
// operation catches it once (base/no_memory.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "parser/header_field.h"
#include "platform/byte_buffer.h"
#include "text/mail_string.h"

namespace eml {

class DashLineIndex;

// The bytes a shared text views, and what splitting multiparts derives
// from them once: the index of their lines that begin with "--".
class TextBuffer {
  public:
    explicit TextBuffer(std::string&& bytes) noexcept : text_(std::move(bytes)), bytes_(text_) {}
    // A received buffer, taken over as it is.
    explicit TextBuffer(platform::ByteBuffer&& bytes) noexcept
        : received_(std::move(bytes)), bytes_(received_.view()) {}
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer();

    std::string_view bytes() const noexcept { return bytes_; }
    // Built on first request and kept; texts of one buffer may be used by
    // several threads, so the first index published is the one kept. May
    // throw std::bad_alloc.
    const DashLineIndex& DashLines() const;

  private:
    std::string text_;
    platform::ByteBuffer received_;
    std::string_view bytes_;  // of text_ or received_
    mutable std::atomic<const DashLineIndex*> dashLines_{nullptr};
};

class SharedText {
  public:
    using Buffer = std::shared_ptr<const TextBuffer>;

    SharedText() = default;
    // A copy of an owned text (none stays none).
    SharedText(const MailString& text);  // NOLINT: a text converts as it is
    explicit SharedText(std::string_view text) { Assign(text); }

    // The text viewing part of buffer (part must lie inside *buffer).
    static SharedText Of(Buffer buffer, std::string_view part) noexcept;
    // Takes text over as a new buffer without copying its bytes; the text
    // ends at its first NUL, as texts never hold one.
    static SharedText Adopted(std::string&& text);
    // Takes a received buffer over without copying or scanning its bytes,
    // which must hold no NUL (the receive's guarantee).
    static SharedText AdoptedNulFree(platform::ByteBuffer&& bytes);
    // A text in the same buffer: part must lie inside this text's view.
    SharedText Sub(std::string_view part) const noexcept { return Of(buffer_, part); }

    // Replaces the text by a copy of text (cut at its first NUL) or, for a
    // null pointer, by none.
    void Assign(std::string_view text);
    void Assign(const char* text);
    void Adopt(std::string&& text) { *this = Adopted(std::move(text)); }
    // Replaces the text by itself followed by text.
    void Append(std::string_view text);
    void Clear() noexcept { *this = SharedText(); }

    bool IsNone() const noexcept { return none_; }
    bool IsPresent() const noexcept { return !none_; }
    bool empty() const noexcept { return view_.empty(); }
    std::size_t size() const noexcept { return view_.size(); }
    std::string_view view() const noexcept { return view_; }
    // An owned copy, for callers that keep the text apart from its message.
    std::string str() const { return std::string(view_); }
    const Buffer& buffer() const noexcept { return buffer_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.none_ == b.none_ && a.view_ == b.view_;
    }

  private:
    Buffer buffer_;
    std::string_view view_;
    bool none_ = true;
};

struct ParsedField {
    ParsedField() = default;
    ParsedField(SharedText fieldName, SharedText fieldBody)
        : name(std::move(fieldName)), body(std::move(fieldBody)) {}
    // A copy of an outgoing field, for messages built by hand.
    ParsedField(const HeaderField& field)  // NOLINT: a field converts as it is
        : name(field.name), body(field.body) {}

    SharedText name;
    SharedText body;
};

}  // namespace eml
