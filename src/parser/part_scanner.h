// PartScanner: the parts of a multipart body (RFC 2046), one
// at a time, in one pass. A delimiter line starts at the beginning of the
// body or right after a CR LF inside it, and is compared ignoring case over
// the delimiter's length only. In a large buffer the candidate lines come
// from the buffer's index (parser/dash_lines.h), so splitting each level of
// nested multiparts costs its own delimiter lines, not the bytes of every
// level below it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "parser/shared_text.h"

namespace eml {

class PartScanner {
  public:
    // Buffers smaller than this are scanned: their index would cost more
    // than it saves.
    static constexpr std::size_t kIndexedBufferSize = 4096;

    // delimiter is "--" and the boundary; both it and body must outlive the
    // scanner. May throw std::bad_alloc (a delimiter that holds a CR LF
    // needs a table; a buffer's first index).
    PartScanner(const SharedText& body, std::string_view delimiter,
                std::size_t indexedFrom = kIndexedBufferSize);

    // The next part's text; false once the parts are exhausted.
    bool Next(std::string_view& part) noexcept;

  private:
    bool MatchesAt(std::size_t pos) const noexcept;
    std::size_t FindDelimiterLine(std::size_t from) noexcept;
    std::size_t FindByIndex(std::size_t from) noexcept;
    std::size_t FindLineOfDashes(std::size_t from) const noexcept;
    void BuildFailureTable();
    std::size_t FindByAutomaton(std::size_t from) noexcept;
    void UseIndex(const SharedText& body, std::size_t indexedFrom);

    std::string_view body_;
    std::string_view delimiter_;
    std::size_t next_ = std::string_view::npos;
    std::vector<std::size_t> failure_;         // only for a delimiter that holds a CR LF
    std::size_t scanned_ = 0;                  // automaton: body read so far
    std::size_t matched_ = 0;                  // automaton: delimiter matched so far
    bool indexed_ = false;                     // candidates_ replaces the scan
    std::size_t offset_ = 0;                   // index: the body's position in its buffer
    std::span<const std::size_t> candidates_;  // index: buffer positions not yet looked at
};

}  // namespace eml
