// Helpers shared by the parser tests: nodes built from literal text and
// texts fetched through the two-call rule.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "parser/header_fields.h"
#include "parser/mime_tree.h"

namespace eml::testing {

// Literal text written with LF line ends, turned into CR LF.
inline std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// A fixture file of tests/fixtures/parser, whole.
inline std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(EML_FIXTURES_DIR) + "/parser/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline MimeEntityNode NodeFrom(std::string_view text, bool dropBody = false) {
    MimeEntityNode node;
    node.text.Assign(text);
    SplitHeader(node, dropBody);
    return node;
}

// Calls f(nullptr, 0) for the size, then f(buffer, size); checks that the
// second call returns the length. A negative first result is returned as
// "<-N>" so tables can expect failures.
template <class F>
std::string TwoCall(F f) {
    std::int32_t needed = f(nullptr, 0);
    if (needed < 0) return "<" + std::to_string(needed) + ">";
    std::string text(static_cast<std::size_t>(needed), '#');
    std::int32_t length = f(text.data(), needed);
    if (length != needed - 1) return "<length mismatch>";
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace eml::testing
