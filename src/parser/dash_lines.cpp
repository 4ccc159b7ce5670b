#include "parser/dash_lines.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace eml {

namespace {

char Folded(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over text ignoring letter case; false when text holds a CR LF
// (no delimiter of the tables does).
bool HashNoCase(std::string_view text, std::uint64_t& hash) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    char previous = '\0';
    for (char c : text) {
        if (c == '\n' && previous == '\r') return false;
        previous = c;
        h = (h ^ static_cast<unsigned char>(Folded(c))) * 1099511628211ull;
    }
    hash = h;
    return true;
}

std::size_t BucketOf(std::uint64_t hash, unsigned bits) noexcept {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

// The lines that hold at least `length` bytes, by the hash of their first
// `length` bytes: bucket b holds positions[offsets[b], offsets[b + 1]),
// ascending.
struct DashLineIndex::Table {
    std::size_t length = 0;
    unsigned bits = 1;
    std::vector<std::size_t> offsets;
    std::vector<std::size_t> positions;

    Table(std::string_view text, const std::vector<std::size_t>& lines, std::size_t forLength)
        : length(forLength) {
        std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
        for (std::size_t line : lines) {
            if (text.size() - line < length) break;  // lines ascend: none further fits
            std::uint64_t hash = 0;
            if (HashNoCase(text.substr(line, length), hash)) hashed.emplace_back(hash, line);
        }
        while (bits < 40 && (std::size_t{1} << bits) < hashed.size()) ++bits;
        offsets.assign((std::size_t{1} << bits) + 1, 0);
        for (const auto& [hash, line] : hashed) ++offsets[BucketOf(hash, bits) + 1];
        for (std::size_t b = 1; b < offsets.size(); ++b) offsets[b] += offsets[b - 1];
        positions.resize(hashed.size());
        std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
        for (const auto& [hash, line] : hashed) positions[next[BucketOf(hash, bits)]++] = line;
    }
};

DashLineIndex::DashLineIndex(std::string_view text) : text_(text) {
    // One pass on "-", which is rare in bodies (base64 has none).
    std::size_t dash = 2;
    while (dash + 1 < text.size()) {
        const void* found = std::memchr(text.data() + dash, '-', text.size() - dash - 1);
        if (found == nullptr) break;
        dash = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (text[dash + 1] == '-' && text[dash - 1] == '\n' && text[dash - 2] == '\r') {
            lines_.push_back(dash);
            dash += 2;  // the next line begins after a CR LF
            continue;
        }
        ++dash;
    }
}

DashLineIndex::~DashLineIndex() = default;

const DashLineIndex::Table* DashLineIndex::TableFor(std::size_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::unique_ptr<const Table>& table : tables_) {
        if (table == nullptr) table = std::make_unique<const Table>(text_, lines_, length);
        if (table->length == length) return table.get();
    }
    return nullptr;
}

std::span<const std::size_t> DashLineIndex::Candidates(std::string_view delimiter) const {
    if (lines_.empty()) return {};
    const Table* table = TableFor(delimiter.size());
    if (table == nullptr) return lines_;
    std::uint64_t hash = 0;
    if (!HashNoCase(delimiter, hash)) return lines_;
    const std::size_t bucket = BucketOf(hash, table->bits);
    const std::size_t* first = table->positions.data() + table->offsets[bucket];
    return {first, table->offsets[bucket + 1] - table->offsets[bucket]};
}

}  // namespace eml
