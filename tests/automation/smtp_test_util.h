// Helpers for the ZEPOSmtp tests: a new object, an aggregating outer
// object, host strings that free themselves, reading files, and the text of a message with what
// differs between two renderings of it (Date, Message-ID, boundaries, the unsent mark) taken out.
#pragma once

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "automation/smtp_object.h"
#include "zepo_runtime.h"

namespace eml::automation::testing {

using runtime::Ref;

inline Ref<IZEPOSmtp> NewSmtp() {
    Ref<IZEPOSmtp> smtp;
    EXPECT_EQ(CreateSmtpObject(nullptr, IZEPOSmtp::kIid, smtp.PutVoid()), runtime::kOk);
    return smtp;
}

// An outer object that aggregates one inner object and counts its references.
struct Outer final : runtime::Unknown {
    runtime::Status Query(const runtime::Guid& iid, void** out) override {
        if (iid == runtime::Unknown::kIid) {
            *out = this;
            AddRef();
            return runtime::kOk;
        }
        return inner->Query(iid, out);
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    runtime::Unknown* inner = nullptr;
    std::uint32_t refs = 1;
};

// An automation string argument, freed at the end of the full expression.
class Bstr {
  public:
    Bstr(std::u16string_view text) : s_(runtime::AllocString(text)) {}
    Bstr(std::string_view ascii) : s_(runtime::AllocString(Widen(ascii))) {}
    Bstr(const char* ascii) : Bstr(std::string_view(ascii)) {}
    Bstr(std::nullptr_t) {}
    ~Bstr() { runtime::FreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator runtime::String() const { return s_; }

    static std::u16string Widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

  private:
    runtime::String s_ = nullptr;
};

// Takes a string the object handed out: its text (ASCII) and whether it was null.
struct Taken {
    bool null = true;
    std::u16string wide;
    std::string ascii() const { return {wide.begin(), wide.end()}; }
};
inline Taken Take(runtime::String s) {
    Taken t;
    t.null = s == nullptr;
    t.wide = runtime::StringView(s);
    runtime::FreeString(s);
    return t;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int Count(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The message as both renderings have it: in its header section the
// send's Date and Message-ID fields and the save's "X-Unsent" fields
// removed; boundaries named alike everywhere.
inline std::string Comparable(const std::string& text) {
    const std::size_t end = text.find("\r\n\r\n");
    const std::size_t headerEnd = end == std::string::npos ? text.size() : end + 2;
    std::string out;
    bool skipping = false;
    for (std::size_t at = 0; at < headerEnd;) {
        std::size_t next = text.find("\r\n", at);
        next = next == std::string::npos || next + 2 > headerEnd ? headerEnd : next + 2;
        const std::string_view line(text.data() + at, next - at);
        const bool continued = line.starts_with(" ") || line.starts_with("\t");
        if (!continued) {
            skipping = line.starts_with("Date: ") || line.starts_with("Message-ID: ") ||
                       line == "X-Unsent: 1\r\n";
        }
        if (!skipping) out += line;
        at = next;
    }
    out.append(text, headerEnd, std::string::npos);
    static const std::regex kBoundary("_____BodyPart_=_[0-9]+");
    return std::regex_replace(out, kBoundary, "BOUNDARY");
}

}  // namespace eml::automation::testing
