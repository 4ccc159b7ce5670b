// Base64 content transfer encoding (RFC 2045 section 6.8), and the two output
// holders that every codec of this folder fills.
//
// Codec functions return 1 on success and 0 when memory is exhausted; after a
// 0 the holder is empty. Damaged input is never an error: the decoders keep
// what they can and drop the rest, as each function says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace eml {

// An owned NUL-terminated text, or none. Filled by the encoders.
class EncodedText {
  public:
    EncodedText() = default;
    EncodedText(EncodedText&&) noexcept = default;
    EncodedText& operator=(EncodedText&&) noexcept = default;
    EncodedText(const EncodedText&) = delete;
    EncodedText& operator=(const EncodedText&) = delete;

    // Null when there is no buffer.
    const char* data() const noexcept { return text_.get(); }
    // Never null: none reads as "".
    const char* c_str() const noexcept { return text_ ? text_.get() : ""; }
    std::size_t length() const noexcept { return length_; }
    std::size_t size() const noexcept { return length_; }
    bool IsNone() const noexcept { return !text_; }
    bool empty() const noexcept { return length_ == 0; }
    std::string_view view() const noexcept { return {c_str(), length_}; }

    // Frees the buffer; the holder becomes none.
    void Release() noexcept;

    // For the codecs: releases the old buffer and obtains room for
    // `capacity` characters (terminator included). Null when memory is
    // exhausted; the holder is then none.
    char* Allocate(std::size_t capacity) noexcept;
    // For the codecs: the text is the first `length` characters of the
    // buffer; writes the terminator after them.
    void SetLength(std::size_t length) noexcept;

  private:
    std::unique_ptr<char[]> text_;
    std::size_t length_ = 0;
};

// Owned bytes, or none, with their count. The buffer always carries one NUL
// after the data, not counted, so decoded text is usable as NUL-terminated
// text. Filled by the decoders.
class DecodedData {
  public:
    DecodedData() = default;
    DecodedData(DecodedData&&) noexcept = default;
    DecodedData& operator=(DecodedData&&) noexcept = default;
    DecodedData(const DecodedData&) = delete;
    DecodedData& operator=(const DecodedData&) = delete;

    // Null when there is no buffer.
    const char* data() const noexcept { return bytes_.get(); }
    const unsigned char* bytes() const noexcept {
        return reinterpret_cast<const unsigned char*>(bytes_.get());
    }
    // Never null: none reads as "".
    const char* c_str() const noexcept { return bytes_ ? bytes_.get() : ""; }
    std::uint32_t length() const noexcept { return length_; }
    std::uint32_t size() const noexcept { return length_; }
    bool IsNone() const noexcept { return !bytes_; }
    bool empty() const noexcept { return length_ == 0; }
    std::string_view view() const noexcept { return {c_str(), length_}; }

    // Frees the buffer; length 0, no buffer.
    void Release() noexcept;

    // For the codecs: releases the old buffer and obtains `capacity` bytes
    // (terminator included). Null when memory is exhausted; the holder is
    // then empty.
    char* Allocate(std::size_t capacity) noexcept;
    // For the codecs: the data is the first `length` bytes of the buffer;
    // writes the terminating NUL after them.
    void SetLength(std::uint32_t length) noexcept;

  private:
    std::unique_ptr<char[]> bytes_;
    std::uint32_t length_ = 0;
};

// Encodes `length` bytes. With line breaks (bodies, attachments, the login
// exchange) the text is cut into lines of 76 characters joined by CR LF,
// never ending in CR LF; noLineBreaks (encoded words) gives one line. A null
// data pointer leaves the holder none.
int Base64Encode(EncodedText& out, const void* data, std::uint32_t length, bool noLineBreaks);

// The Base64 text of `length` bytes as one padded line, written at `out`,
// which has room for Base64EncodedLength(length, true) characters; returns
// the end of what was written. For callers that place several encoded
// pieces in one buffer.
char* Base64EncodeInto(char* out, const void* data, std::size_t length) noexcept;

// Decodes slot by slot: every byte except a CR LF pair takes one of four
// slots, and a slot holding a non-alphabet byte ("=" included) drops exactly
// the output bytes that need its bits. A null text or length 0 leaves the
// holder none.
int Base64Decode(DecodedData& out, const char* text, std::uint32_t length);

// The exact count of bytes Base64Decode gives for text, counted without
// writing them.
std::uint64_t Base64DecodedLength(std::string_view text) noexcept;
// Base64Decode's bytes written to out, which has room for exactly count =
// Base64DecodedLength(text) bytes: straight in, but for the end, which
// goes through a small scratch on the stack. Always 1.
int Base64DecodeInto(char* out, std::size_t count, std::string_view text) noexcept;

// The exact length of Base64Encode's text for `length` bytes (terminator
// not counted); 64 bits, since a 32-bit length gives up to 5.9e9 characters.
std::uint64_t Base64EncodedLength(std::uint32_t length, bool noLineBreaks) noexcept;

// The value 0-63 of an alphabet character; -1 for any other ("=" included).
int Base64Index(char c) noexcept;

// View forms of the above. A view longer than the 32-bit length range is
// refused as memory exhaustion (0).
int Base64Encode(EncodedText& out, std::string_view data, bool noLineBreaks);
int Base64Decode(DecodedData& out, std::string_view text);

}  // namespace eml
