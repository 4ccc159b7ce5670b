#include "text/header_lines.h"

#include <algorithm>

namespace eml {

namespace {

constexpr std::string_view kWhiteSpace = " \t";

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t';
}

void Append(std::string* out, std::string_view piece) {
    if (out != nullptr) out->append(piece);
}

// One line of the body (no CR LF inside); taken characters precede it.
bool FoldLine(std::string_view line, std::size_t taken, std::string* out) {
    if (taken + line.size() <= kMaxHeaderLine) {
        Append(out, line);
        return true;
    }
    // No fold after the last text, or the line after it would be white space only.
    const std::size_t lastText = line.find_last_not_of(kWhiteSpace);
    std::size_t start = 0;
    while (lastText != std::string_view::npos && taken < kMaxHeaderLine &&
           taken + (line.size() - start) > kMaxHeaderLine) {
        // A continued line begins with white space: the fold must come after
        // its first text. A line after the field name holds text already.
        std::size_t low = start + 1;
        if (taken == 0) low = line.find_first_not_of(kWhiteSpace, start) + 1;
        std::size_t at = std::min(start + (kMaxHeaderLine - taken), lastText);
        while (at >= low && !IsWhiteSpace(line[at])) --at;
        if (at < low) break;
        Append(out, line.substr(start, at - start));
        Append(out, "\r\n");
        start = at;
        taken = 0;
    }
    Append(out, line.substr(start));
    return taken + (line.size() - start) <= kMaxHeaderLine;
}

}  // namespace

bool FoldLongHeaderLines(std::string_view body, std::size_t column, std::string* out) {
    bool folded = true;
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", lineStart);
        const std::size_t end = lineEnd == std::string_view::npos ? body.size() : lineEnd;
        if (!FoldLine(body.substr(lineStart, end - lineStart), column, out)) folded = false;
        if (lineEnd == std::string_view::npos) return folded;
        Append(out, "\r\n");
        lineStart = lineEnd + 2;
        column = 0;
    }
}

}  // namespace eml
