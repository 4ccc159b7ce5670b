#include "text/mail_string.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/no_memory.h"

namespace eml {

namespace {

std::string_view CutAtNul(std::string_view text) {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    if (nul == nullptr) return text;
    return text.substr(0, static_cast<const char*>(nul) - text.data());
}

}  // namespace

void MailString::SetNulFree(std::string_view text) {
    // A big text (a message body) goes into a buffer the kernel may back
    // with huge pages: most of the cost of copying it is faulting in fresh
    // pages, and far fewer of them are faulted then.
    constexpr std::size_t kMappedFrom = 4 * 1024 * 1024;
    if (text.size() >= kMappedFrom) {
        auto bytes = std::make_unique<platform::ByteBuffer>();
        if (!bytes->Reserve(text.size())) throw std::bad_alloc();
        constexpr std::size_t kStep = 2 * 1024 * 1024;
        for (std::size_t done = 0; done < text.size(); done += kStep) {
            const std::size_t count = std::min(kStep, text.size() - done);
            bytes->Prefault(done + count);
            std::memcpy(bytes->data() + done, text.data() + done, count);
        }
        bytes->SetSize(text.size());
        bytes_ = std::move(bytes);  // text may lie in the old text: freed after
        std::string().swap(text_);
        none_ = false;
        return;
    }
    text_.assign(text.data(), text.size());  // text may lie in bytes_: freed after
    bytes_.reset();
    none_ = false;
}

void MailString::Set(std::string_view text) {
    SetNulFree(CutAtNul(text));
}

void MailString::Set(const char* text) {
    if (text == nullptr) {
        Clear();
        return;
    }
    SetNulFree(std::string_view(text));  // ends at the first NUL already
}

bool MailString::Assign(std::string_view text) noexcept {
    if (RanWithoutExhaustion([&] { Set(text); })) return true;
    Clear();
    return false;
}

bool MailString::Assign(const char* text) noexcept {
    if (RanWithoutExhaustion([&] { Set(text); })) return true;
    Clear();
    return false;
}

void MailString::Adopt(std::string&& text) noexcept {
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    text_ = std::move(text);
    bytes_.reset();
    none_ = false;
}

void MailString::AdoptNulFree(platform::ByteBuffer&& bytes) {
    // Below this a copy costs less than the room a receive leaves unused.
    constexpr std::size_t kCopiedBelow = 16 * 1024;
    if (bytes.size() < kCopiedBelow) {
        text_.assign(bytes.data(), bytes.size());
        bytes_.reset();
    } else {
        bytes_ = std::make_unique<platform::ByteBuffer>(std::move(bytes));
        text_.clear();
    }
    none_ = false;
}

std::string MailString::Take() {
    std::string text = InBytes() ? std::string(bytes_->view()) : std::move(text_);
    Clear();
    return text;
}

bool MailString::Append(std::string_view text) noexcept {
    text = CutAtNul(text);
    const bool appended = RanWithoutExhaustion([&] {
        if (InBytes()) {
            // Grows the received buffer in place (text may lie in it).
            platform::ByteBuffer& bytes = *bytes_;
            const std::size_t at = bytes.size();
            const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
            const auto part = reinterpret_cast<std::uintptr_t>(text.data());
            const bool inside = part >= begin && part < begin + at;
            if (!bytes.Reserve(at + text.size())) throw std::bad_alloc();
            const char* from = inside ? bytes.data() + (part - begin) : text.data();
            std::memcpy(bytes.data() + at, from, text.size());
            bytes.SetSize(at + text.size());
        } else {
            text_.append(text.data(), text.size());
        }
    });
    if (!appended) {
        Clear();
        return false;
    }
    none_ = false;
    return true;
}

void MailString::Trim() noexcept {
    if (InBytes()) {
        const std::string_view trimmed = TrimSpaces(bytes_->view());
        const std::size_t start = static_cast<std::size_t>(trimmed.data() - bytes_->data());
        bytes_->SetSize(start + trimmed.size());
        bytes_->EraseFront(start);
        return;
    }
    std::string_view trimmed = TrimSpaces(text_);
    if (trimmed.size() == text_.size()) return;
    std::size_t start = trimmed.data() - text_.data();
    text_.erase(start + trimmed.size());  // never grows, never allocates
    text_.erase(0, start);
}

void MailString::Wipe() noexcept {
    // All of the buffer: a shorter text may have left a longer one's tail.
    text_.resize(text_.capacity());
    explicit_bzero(text_.data(), text_.size());
    if (bytes_ != nullptr) bytes_->Wipe();
    Clear();
}

void MailString::Clear() noexcept {
    std::string().swap(text_);
    bytes_.reset();
    none_ = true;
}

std::string_view TrimSpaces(std::string_view text) noexcept {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return text.substr(begin, end - begin);
}

char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace eml
