/*
 * Gives each text a view into a reference-counted buffer and builds that buffer's dash-line index
 * on demand. Replacing a text never edits bytes in place: a non-empty Assign and every Append copy
 * into a fresh string, which Adopted moves into a new buffer and views up to its first NUL.
 */
#include "parser/shared_text.h"

#include <cstring>

#include "parser/dash_lines.h"

namespace eml {

namespace {

std::string_view CutAtNul(std::string_view text) noexcept {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) return text;
    return text.substr(0, static_cast<const char*>(nul) - text.data());
}

}  // namespace

TextBuffer::~TextBuffer() {
    delete dashLines_.load(std::memory_order_acquire);
}

const DashLineIndex& TextBuffer::DashLines() const {
    const DashLineIndex* kept = dashLines_.load(std::memory_order_acquire);
    if (kept != nullptr) return *kept;
    auto built = std::make_unique<const DashLineIndex>(bytes_);
    // If another thread won, the exchange loads its pointer into kept and built frees the losing
    // index. Otherwise release() leaves ownership to the atomic, which the destructor deletes.
    if (dashLines_.compare_exchange_strong(kept, built.get(), std::memory_order_acq_rel)) {
        return *built.release();
    }
    return *kept;  // another thread published first
}

SharedText::SharedText(const MailString& text) {
    if (text.IsPresent()) Assign(text.view());
}

SharedText SharedText::Of(Buffer buffer, std::string_view part) noexcept {
    SharedText text;
    text.buffer_ = std::move(buffer);
    text.view_ = part;
    text.none_ = false;
    return text;
}

SharedText SharedText::Adopted(std::string&& text) {
    auto buffer = std::make_shared<const TextBuffer>(std::move(text));
    // Taken after the move, because moving a short string can relocate its characters.
    std::string_view view = CutAtNul(buffer->bytes());
    return Of(std::move(buffer), view);
}

SharedText SharedText::AdoptedNulFree(platform::ByteBuffer&& bytes) {
    auto buffer = std::make_shared<const TextBuffer>(std::move(bytes));
    const std::string_view view = buffer->bytes();
    return Of(std::move(buffer), view);
}

void SharedText::Assign(std::string_view text) {
    text = CutAtNul(text);
    // The result is present but empty, not none, and allocates no buffer.
    if (text.empty()) {
        *this = Of(nullptr, {});
        return;
    }
    Adopt(std::string(text));
}

void SharedText::Assign(const char* text) {
    if (text == nullptr) {
        Clear();
        return;
    }
    Assign(std::string_view(text));
}

void SharedText::Append(std::string_view text) {
    text = CutAtNul(text);
    std::string joined;
    joined.reserve(view_.size() + text.size());
    joined.append(view_);
    joined.append(text);
    // The old buffer is dropped only once joined is complete, so text may view this same text.
    Adopt(std::move(joined));
}

}  // namespace eml
