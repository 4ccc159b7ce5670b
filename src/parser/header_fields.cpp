#include "parser/header_fields.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "base/no_memory.h"
#include "codecs/encoded_words.h"
#include "text/lexical_tokens.h"

namespace eml {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Where the header section and the body of a text lie.
struct HeaderLayout {
    std::string_view header;  // empty when the text has no header
    std::string_view body;
    bool hasBody = false;
};

HeaderLayout LocateHeader(std::string_view text, bool dropBody) noexcept {
    HeaderLayout layout;
    std::size_t start = text.find_first_not_of(' ');
    if (start != std::string_view::npos && text.substr(start, 2) == kCrLf) {
        // No header: the body is everything after that CR LF.
        std::string_view rest = text.substr(start + 2);
        if (!rest.empty() && !dropBody) {
            layout.body = rest;
            layout.hasBody = true;
        }
        return layout;
    }
    std::size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos || blank + 4 == text.size()) {
        layout.header = text;
        return layout;
    }
    layout.header = text.substr(0, blank + 2);
    if (!dropBody) {
        layout.body = text.substr(blank + 4);
        layout.hasBody = true;
    }
    return layout;
}

// Appends one field (its text including any final CR LF) as views into
// text; malformed fields are dropped without a report.
void AppendField(MailArray<ParsedField>& fields, const SharedText& text, std::string_view field) {
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    std::string_view name = TrimSpaces(field.substr(0, colon));
    if (name.empty()) return;
    std::string_view body = field.substr(colon + 1);
    if (body.size() >= 2 && body.substr(body.size() - 2) == kCrLf) body.remove_suffix(2);
    if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    fields.emplace_back(text.Sub(name), text.Sub(body));
}

// Cuts a header section into fields: a CR LF ends a field unless a space or
// a tab follows; the last character of the section ends the last field.
void CutFields(MailArray<ParsedField>& fields, const SharedText& text, std::string_view header) {
    // Room for one field a line, so that the list grows once.
    fields.reserve(fields.size() + 1 + std::count(header.begin(), header.end(), '\n'));
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.size();
        std::size_t from = start + 1;
        while (true) {
            std::size_t crlf = header.find(kCrLf, from);
            if (crlf == std::string_view::npos) break;
            std::size_t after = crlf + 2;
            if (after < header.size() && (header[after] == ' ' || header[after] == '\t')) {
                from = after;
                continue;
            }
            end = after;
            break;
        }
        AppendField(fields, text, header.substr(start, end - start));
        start = end;
    }
}

// Removes every CR LF pair.
std::string RemoveCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t crlf = text.find(kCrLf, pos);
        if (crlf == std::string_view::npos) break;
        out.append(text.substr(pos, crlf - pos));
        pos = crlf + 2;
    }
    out.append(text.substr(pos));
    return out;
}

// Tabs become spaces, ends are trimmed and runs of spaces outside quoted
// strings become one space. A quoted pair is never a quote nor part of a
// space run: the space after an escaped one begins a run of its own.
std::string CollapseSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto spaced = [](char c) { return c == '\t' ? ' ' : c; };
    bool inRun = false;  // the last byte written is a space of a run
    LexicalScanner scanner(text, kQuotedStrings);
    LexicalToken token;
    while (scanner.Next(token)) {
        if (token.kind != TokenKind::kRun) {
            for (char c : token.text) out.push_back(spaced(c));
            inRun = false;
            continue;
        }
        for (char c : token.text) {
            c = spaced(c);
            if (c == ' ' && inRun) continue;
            out.push_back(c);
            inRun = c == ' ';
        }
    }
    std::string_view trimmed = TrimSpaces(out);
    return std::string(trimmed);
}

const SharedText* FirstField(const MimeEntityNode& node, std::string_view name) noexcept {
    return GetFieldBody(node.fields, name, 0);
}

}  // namespace

SharedText SplitHeaderFields(MailArray<ParsedField>& fields, const SharedText& text,
                             bool dropBody) {
    if (text.empty()) return {};
    HeaderLayout layout = LocateHeader(text.view(), dropBody);
    CutFields(fields, text, layout.header);
    return layout.hasBody ? text.Sub(layout.body) : SharedText();
}

void SplitHeaderText(MimeEntityNode& node, const SharedText& text, bool dropBody) noexcept {
    node.fields.clear();
    node.body.Clear();
    node.cache.Reset();
    GuardNoMemory(node.status, [&] { node.body = SplitHeaderFields(node.fields, text, dropBody); });
}

void SplitHeader(MimeEntityNode& node, bool dropBody) noexcept {
    SharedText text = std::move(node.text);
    node.text.Clear();
    SplitHeaderText(node, text, dropBody);
}

const SharedText* GetFieldBody(const MailArray<ParsedField>& fields, std::string_view name,
                               std::int64_t n) noexcept {
    if (n < 0) n = -n;
    for (const ParsedField& field : fields) {
        if (!EqualsNoCase(field.name.view(), name)) continue;
        if (n == 0) return &field.body;
        --n;
    }
    return nullptr;
}

const SharedText* GetFieldBody(const MimeEntityNode& node, const char* name,
                               std::int32_t n) noexcept {
    if (name == nullptr) return nullptr;
    return GetFieldBody(node.fields, std::string_view(name), n);
}

namespace {

// Field names hashed and compared ignoring ASCII letter case, so that the
// index keys are views into the names themselves.
struct NoCaseHash {
    std::size_t operator()(std::string_view name) const noexcept {
        std::size_t hash = 14695981039346656037ull;
        for (char c : name)
            hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
        return hash;
    }
};

struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return EqualsNoCase(a, b);
    }
};

}  // namespace

bool HeaderFieldIndex::Build(const MailArray<ParsedField>& fields) noexcept {
    fields_ = &fields;
    built_ = fields.data();
    builtSize_ = fields.size();
    names_.clear();
    EngineStatus outcome = status::kSuccess;
    GuardNoMemory(outcome, [&] {
        std::unordered_map<std::string_view, std::int32_t, NoCaseHash, NoCaseEqual> byName;
        byName.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto [it, added] =
                byName.try_emplace(fields[i].name.view(), static_cast<std::int32_t>(names_.size()));
            if (added) names_.emplace_back();
            names_[it->second].push_back(static_cast<std::int32_t>(i));
        }
    });
    if (outcome == status::kSuccess) return true;
    names_.clear();
    builtSize_ = static_cast<std::size_t>(-1);  // describes no list
    return false;
}

const SharedText* HeaderFieldIndex::Name(std::int32_t i) const noexcept {
    if (i < 0 || i >= Count()) return nullptr;
    return &(*fields_)[names_[i].front()].name;
}

const SharedText* HeaderFieldIndex::Body(std::int32_t i, std::int32_t n) const noexcept {
    if (i < 0 || i >= Count()) return nullptr;
    std::int64_t occurrence = n < 0 ? -static_cast<std::int64_t>(n) : n;
    const std::vector<std::int32_t>& positions = names_[i];
    if (occurrence >= static_cast<std::int64_t>(positions.size())) return nullptr;
    return &(*fields_)[positions[occurrence]].body;
}

namespace {

// The i-th distinct name found without allocating: each field is checked
// against the fields before it. Quadratic, so only used when memory for an
// index ran out.
const SharedText* DistinctNameWithoutIndex(const MailArray<ParsedField>& fields,
                                           std::int32_t i) noexcept {
    if (i < 0) return nullptr;
    std::int32_t seen = 0;
    for (std::size_t j = 0; j < fields.size(); ++j) {
        bool first = true;
        for (std::size_t k = 0; k < j && first; ++k) {
            first = !EqualsNoCase(fields[k].name.view(), fields[j].name.view());
        }
        if (!first) continue;
        if (seen == i) return &fields[j].name;
        ++seen;
    }
    return nullptr;
}

// The node's kept index, built on first use; null when memory ran out.
const HeaderFieldIndex* KeptIndex(const MimeEntityNode& node) noexcept {
    std::unique_ptr<HeaderFieldIndex>& kept = node.cache.fieldIndex;
    if (kept == nullptr || !kept->Describes(node.fields)) {
        if (kept == nullptr) kept.reset(new (std::nothrow) HeaderFieldIndex());
        if (kept == nullptr || !kept->Build(node.fields)) return nullptr;
    }
    kept->Rebind(node.fields);
    return kept.get();
}

}  // namespace

std::int32_t DistinctFieldNameCount(const MimeEntityNode& node) noexcept {
    const HeaderFieldIndex* index = KeptIndex(node);
    return index == nullptr ? -1 : index->Count();  // memory: no count to give
}

const SharedText* DistinctFieldName(const MimeEntityNode& node, std::int32_t i) noexcept {
    const HeaderFieldIndex* index = KeptIndex(node);
    if (index == nullptr) return DistinctNameWithoutIndex(node.fields, i);
    return index->Name(i);
}

const SharedText* DistinctFieldBody(const MimeEntityNode& node, std::int32_t i,
                                    std::int32_t n) noexcept {
    const HeaderFieldIndex* index = KeptIndex(node);
    if (index == nullptr) {
        const SharedText* name = DistinctNameWithoutIndex(node.fields, i);
        return name == nullptr ? nullptr : GetFieldBody(node.fields, name->view(), n);
    }
    return index->Body(i, n);
}

std::string RemoveComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A comment left open runs to the end and so removes the rest.
    LexicalScanner scanner(text, kQuotedStrings | kComments);
    LexicalToken token;
    while (scanner.Next(token)) {
        if (token.kind != TokenKind::kComment) out.append(token.text);
    }
    return out;
}

std::string NormalizeFieldText(std::string_view text) {
    std::string noComments = RemoveComments(text);
    std::string unfolded = RemoveCrLf(noComments);
    return CollapseSpaces(unfolded);
}

int SubjectText(MimeEntityNode& message, std::string& out) noexcept {
    out.clear();
    return GuardNoMemory(message.status, [&] {
        const SharedText* body = FirstField(message, "Subject");
        if (body == nullptr) return 1;
        DecodedData decoded;
        if (!DecodeHeaderText(decoded, RemoveCrLf(body->view()).c_str())) throw std::bad_alloc();
        out.assign(decoded.view());
        return 1;
    });
}

std::string_view DescriptionText(const MimeEntityNode& entity) noexcept {
    const SharedText* body = FirstField(entity, "Content-Description");
    return body != nullptr ? body->view() : std::string_view();
}

int ContentIDText(MimeEntityNode& entity, std::string& out) noexcept {
    out.clear();
    return GuardNoMemory(entity.status, [&] {
        const SharedText* body = FirstField(entity, "Content-ID");
        if (body == nullptr) return 1;
        AppendUnescaped(out, RemoveCrLf(RemoveComments(body->view())));
        return 1;
    });
}

int EncodingText(MimeEntityNode& entity, std::string& out) noexcept {
    out.clear();
    return GuardNoMemory(entity.status, [&] {
        const SharedText* body = FirstField(entity, "Content-Transfer-Encoding");
        if (body != nullptr) out = NormalizeFieldText(body->view());
        return 1;
    });
}

}  // namespace eml
