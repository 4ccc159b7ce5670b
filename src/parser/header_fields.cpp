#include "parser/header_fields.h"

#include <new>
#include <unordered_map>
#include <utility>

#include "codecs/encoded_words.h"
#include "text/lexical_tokens.h"
#include "text/text_out.h"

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

// Appends one field (its text including any final CR LF); malformed fields
// are dropped without a report.
// false when the field had to be left out for lack of memory.
bool AppendField(MailArray<HeaderField>& fields, std::string_view field) noexcept {
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return true;
    std::string_view name = TrimSpaces(field.substr(0, colon));
    if (name.empty()) return true;
    std::string_view body = field.substr(colon + 1);
    if (body.size() >= 2 && body.substr(body.size() - 2) == kCrLf) body.remove_suffix(2);
    if (!body.empty() && body.front() == ' ') body.remove_prefix(1);

    HeaderField record;
    if (!record.name.Assign(name)) return false;  // memory: the field is left out
    bool complete = record.body.Assign(body);
    if (!complete) record.body.Assign("");  // memory: the field keeps an empty body
    return TryAppend(fields, std::move(record)) && complete;
}

// Cuts a header section into fields: a CR LF ends a field unless a space or
// a tab follows; the last character of the section ends the last field.
// false when a field could not be stored whole.
bool CutFields(MailArray<HeaderField>& fields, std::string_view header) noexcept {
    bool complete = true;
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
        if (!AppendField(fields, header.substr(start, end - start))) complete = false;
        start = end;
    }
    return complete;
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

// Text as the accessors hand it out: cut at a NUL, by the two-call rule.
std::int32_t HandOut(std::string_view text, char* buffer, std::int64_t bufferSize) noexcept {
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return CopyOutText(text, buffer, bufferSize);
}

const MailString* FirstField(const MimeEntityNode& node, std::string_view name) noexcept {
    return GetFieldBody(node.fields, name, 0);
}

}  // namespace

std::string_view SplitHeaderFields(MailArray<HeaderField>& fields, std::string_view text,
                                   bool dropBody, bool& hasBody, bool& complete) noexcept {
    hasBody = false;
    complete = true;
    if (text.empty()) return {};
    HeaderLayout layout = LocateHeader(text, dropBody);
    complete = CutFields(fields, layout.header);
    hasBody = layout.hasBody;
    return layout.body;
}

void SplitHeaderText(MimeEntityNode& node, std::string_view text, bool dropBody) noexcept {
    node.fields.clear();
    node.body.Clear();
    bool hasBody = false;
    bool complete = true;
    std::string_view body = SplitHeaderFields(node.fields, text, dropBody, hasBody, complete);
    if (hasBody && !node.body.Assign(body)) complete = false;
    if (!complete) node.status = status::kNoMemory;
}

void SplitHeader(MimeEntityNode& node, bool dropBody) noexcept {
    if (node.text.IsNone()) {
        node.fields.clear();
        node.body.Clear();
        return;
    }
    SplitHeaderText(node, node.text.view(), dropBody);
    node.text.Clear();
}

const MailString* GetFieldBody(const MailArray<HeaderField>& fields, std::string_view name,
                               std::int64_t n) noexcept {
    if (n < 0) n = -n;
    for (const HeaderField& field : fields) {
        if (!EqualsNoCase(field.name.view(), name)) continue;
        if (n == 0) return &field.body;
        --n;
    }
    return nullptr;
}

const MailString* GetFieldBody(const MimeEntityNode& node, const char* name,
                               std::int32_t n) noexcept {
    if (name == nullptr) return nullptr;
    return GetFieldBody(node.fields, std::string_view(name), n);
}

bool HeaderFieldIndex::Build(const MailArray<HeaderField>& fields) noexcept {
    fields_ = &fields;
    names_.clear();
    try {
        std::unordered_map<std::string, std::int32_t> byName;
        byName.reserve(fields.size());
        std::string key;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            key.assign(fields[i].name.view());
            for (char& c : key) c = AsciiLower(c);
            auto [it, added] = byName.try_emplace(key, static_cast<std::int32_t>(names_.size()));
            if (added) names_.emplace_back();
            names_[it->second].push_back(static_cast<std::int32_t>(i));
        }
        return true;
    } catch (const std::bad_alloc&) {
        names_.clear();
        return false;
    }
}

const MailString* HeaderFieldIndex::Name(std::int32_t i) const noexcept {
    if (i < 0 || i >= Count()) return nullptr;
    return &(*fields_)[names_[i].front()].name;
}

const MailString* HeaderFieldIndex::Body(std::int32_t i, std::int32_t n) const noexcept {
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
const MailString* DistinctNameWithoutIndex(const MailArray<HeaderField>& fields,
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

}  // namespace

std::int32_t DistinctFieldNameCount(const MimeEntityNode& node) noexcept {
    HeaderFieldIndex index;
    if (!index.Build(node.fields)) return -1;  // memory: no count to give
    return index.Count();
}

const MailString* DistinctFieldName(const MimeEntityNode& node, std::int32_t i) noexcept {
    HeaderFieldIndex index;
    if (!index.Build(node.fields)) return DistinctNameWithoutIndex(node.fields, i);
    return index.Name(i);
}

const MailString* DistinctFieldBody(const MimeEntityNode& node, std::int32_t i,
                                    std::int32_t n) noexcept {
    HeaderFieldIndex index;
    if (!index.Build(node.fields)) {
        const MailString* name = DistinctNameWithoutIndex(node.fields, i);
        return name == nullptr ? nullptr : GetFieldBody(node.fields, name->view(), n);
    }
    return index.Body(i, n);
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

bool SubjectText(const MimeEntityNode& message, std::string& out) noexcept {
    out.clear();
    const MailString* body = FirstField(message, "Subject");
    if (body == nullptr) return true;
    try {
        std::string unfolded = RemoveCrLf(body->view());
        DecodedData decoded;
        if (!DecodeHeaderText(decoded, unfolded.c_str())) return false;
        out.assign(decoded.view());
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

bool ContentIDText(const MimeEntityNode& entity, std::string& out) noexcept {
    out.clear();
    const MailString* body = FirstField(entity, "Content-ID");
    if (body == nullptr) return true;
    try {
        AppendUnescaped(out, RemoveCrLf(RemoveComments(body->view())));
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

bool EncodingText(const MimeEntityNode& entity, std::string& out) noexcept {
    out.clear();
    const MailString* body = FirstField(entity, "Content-Transfer-Encoding");
    if (body == nullptr) return true;
    try {
        out = NormalizeFieldText(body->view());
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

namespace {

using TextMaker = bool (*)(const MimeEntityNode&, std::string&) noexcept;

std::int32_t HandOutMade(MimeEntityNode& node, TextMaker make, char* buffer,
                         std::int64_t bufferSize) noexcept {
    std::string text;
    if (!make(node, text)) {
        node.status = status::kNoMemory;
        return -1;
    }
    return HandOut(text, buffer, bufferSize);
}

}  // namespace

std::int32_t Subject(MimeEntityNode& message, char* buffer, std::int64_t bufferSize) noexcept {
    return HandOutMade(message, SubjectText, buffer, bufferSize);
}

std::int32_t Description(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    const MailString* body = FirstField(entity, "Content-Description");
    return HandOut(body != nullptr ? body->view() : std::string_view(), buffer, bufferSize);
}

std::int32_t ContentID(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return HandOutMade(entity, ContentIDText, buffer, bufferSize);
}

std::int32_t Encoding(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return HandOutMade(entity, EncodingText, buffer, bufferSize);
}

}  // namespace eml
