// DashLineIndex: where the lines of one message buffer that begin with "--"
// are, so that splitting a multipart body finds its delimiter lines without
// reading the body again. Built once per buffer on first request and kept
// with it (parser/shared_text.h); it grows, under its own lock, one table
// per delimiter length, so copies of a message used by different threads
// may share it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace eml {

class DashLineIndex {
  public:
    // Indexes text, which must outlive the index. May throw std::bad_alloc.
    explicit DashLineIndex(std::string_view text);
    ~DashLineIndex();

    // Positions in the text, ascending, of the lines (after a CR LF) that
    // may begin with delimiter ignoring case: every such line is among them,
    // and others may be (callers compare each). The delimiter begins with
    // "--" and holds no CR LF. The span stays valid while the index lives.
    // May throw std::bad_alloc.
    std::span<const std::size_t> Candidates(std::string_view delimiter) const;

  private:
    struct Table;

    // The table for delimiters of length, built on first request; null when
    // every slot holds another length.
    const Table* TableFor(std::size_t length) const;

    std::string_view text_;
    std::vector<std::size_t> lines_;  // positions p with "\r\n--" at p - 2
    // One table per delimiter length asked for; past the last slot, every
    // line is a candidate, so odd input never costs more than one look at
    // each line of the body.
    mutable std::mutex mutex_;
    mutable std::array<std::unique_ptr<const Table>, 16> tables_;  // guarded by mutex_
};

}  // namespace eml
