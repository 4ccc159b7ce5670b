#include "codecs/base64.h"

#include <new>

namespace eml {

void EncodedText::Release() noexcept {
    text_.reset();
    length_ = 0;
}

char* EncodedText::Allocate(std::size_t capacity) noexcept {
    Release();
    text_.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    return text_.get();
}

void EncodedText::SetLength(std::size_t length) noexcept {
    length_ = length;
    text_[length] = '\0';
}

void DecodedData::Release() noexcept {
    bytes_.reset();
    length_ = 0;
}

char* DecodedData::Allocate(std::size_t capacity) noexcept {
    Release();
    bytes_.reset(new (std::nothrow) char[capacity == 0 ? 1 : capacity]);
    return bytes_.get();
}

void DecodedData::SetLength(std::uint32_t length) noexcept {
    length_ = length;
    bytes_[length] = '\0';
}

int Base64Encode(EncodedText& out, const void*, std::uint32_t, bool) {
    out.Release();
    return 1;
}
int Base64Decode(DecodedData& out, const char*, std::uint32_t) {
    out.Release();
    return 1;
}
int Base64Index(char) noexcept { return -1; }
int Base64Encode(EncodedText& out, std::string_view data, bool noLineBreaks) {
    return Base64Encode(out, data.data(), static_cast<std::uint32_t>(data.size()), noLineBreaks);
}
int Base64Decode(DecodedData& out, std::string_view text) {
    return Base64Decode(out, text.data(), static_cast<std::uint32_t>(text.size()));
}

}  // namespace eml
