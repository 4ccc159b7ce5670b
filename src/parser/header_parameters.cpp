/*
 * Parses Content-Type and Content-Disposition bodies into a HeaderValue and answers queries for
 * the type, the subtype or one parameter. A body is first normalized, then cut at separators that
 * stand outside quoted strings, and what follows the first semicolon goes through ParseParameters
 * to AppendParameter. The accessors at the end keep no parsed state: each call finds the first
 * matching field, parses it again and writes its answer into the caller's string. They run under
 * GuardNoMemory, which records exhausted memory in the node's status.
 */
#include "parser/header_parameters.h"

#include <new>
#include <utility>

#include "base/no_memory.h"
#include "parser/header_fields.h"
#include "text/lexical_tokens.h"

namespace eml {

namespace {

// Position of the first c outside quoted strings, from `from`; an unclosed
// quote runs to the end.
std::size_t FindOutsideQuotes(std::string_view text, char c, std::size_t from = 0) noexcept {
    return FindOutside(text, std::string_view(&c, 1), kQuotedStrings, from);
}

// Enough for pieces cut from normalized text, where tabs are already spaces and the front is
// already trimmed.
std::string_view TrimEnd(std::string_view text) noexcept {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Every quoting backslash removed; a doubled backslash leaves one and a
// final lone one stays. May throw std::bad_alloc.
MailString Unescaped(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    AppendUnescaped(value, text);
    MailString out;
    out.Adopt(std::move(value));
    return out;
}

// One "name=value" stretch; invalid ones are left out.
void AppendParameter(HeaderValue& value, std::string_view text) {
    // Searching outside quotes keeps an equals sign in a quoted part from splitting the name. A
    // stretch such as "=x" is dropped, while "x=" is kept with an empty value.
    std::size_t equals = FindOutsideQuotes(text, '=');
    if (equals == std::string_view::npos || equals == 0) return;
    std::string_view name = TrimSpaces(text.substr(0, equals));
    if (name.empty()) return;
    std::string_view raw = text.substr(equals + 1);
    // The value is the first quoted string in it (wherever it begins), else
    // the whole text trimmed.
    std::size_t open = FindOutside(raw, "\"", kQuotedPairsOnly);
    if (open != std::string_view::npos) {
        const LexicalPiece quoted = SkipQuotedString(raw, open);
        // Drops the opening quote, and the closing one only if it exists: "abc" in quotes has open
        // 0 and end 5, so 5 - 0 - 1 - 1 = 3 characters remain. Text after the closing quote is
        // ignored.
        raw = raw.substr(open + 1, quoted.end - open - 1 - (quoted.closed ? 1 : 0));
    } else {
        raw = TrimSpaces(raw);
    }
    HeaderParameter parameter;
    parameter.name.Set(name);
    // Unescaping must come after the quoted string is delimited, or an escaped quote inside it
    // would look like its end.
    parameter.value = Unescaped(raw);
    value.parameters.push_back(std::move(parameter));
}

// Each parse starts here, so a rejected or absent field cannot leave results of an earlier parse
// behind.
void ClearValue(HeaderValue& value) noexcept {
    value.type.Clear();
    value.subtype.Clear();
    value.parameters.clear();
}

// Shared by both accessor families: the first field of `fieldName` parsed.
bool ParseFirst(const MimeEntityNode& node, bool contentType, HeaderValue& value) {
    const SharedText* body =
        GetFieldBody(node.fields, contentType ? "Content-Type" : "Content-Disposition", 0);
    return (contentType ? ParseContentType(value, body) : ParseDisposition(value, body)) == 1;
}

}  // namespace

int ParseContentType(HeaderValue& value, std::string_view body) {
    ClearValue(value);
    std::string normalized = NormalizeFieldText(body);
    std::string_view text = normalized;
    if (text.empty()) return 0;
    std::size_t slash = FindOutsideQuotes(text, '/');
    if (slash == std::string_view::npos || slash == 0) return 0;
    value.type.Set(TrimEnd(text.substr(0, slash)));
    text = TrimSpaces(text.substr(slash + 1));
    // "text/" is rejected here with the type already set. PartText ignores the parse result, so it
    // still reports "text".
    if (text.empty()) return 0;
    std::size_t semicolon = FindOutsideQuotes(text, ';');
    if (semicolon == 0) return 0;
    // Without a semicolon the position is npos and substr takes the whole rest as the subtype.
    value.subtype.Set(TrimEnd(text.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) return 1;
    ParseParameters(value, text.substr(semicolon));
    // Malformed parameters are skipped one by one and do not change the result.
    return 1;
}

int ParseContentType(HeaderValue& value, const SharedText* body) {
    if (body == nullptr || body->IsNone()) {
        ClearValue(value);
        return 0;
    }
    return ParseContentType(value, body->view());
}

int ParseDisposition(HeaderValue& value, std::string_view body) {
    ClearValue(value);
    std::string normalized = NormalizeFieldText(body);
    std::string_view text = normalized;
    if (text.empty()) return 0;
    std::size_t semicolon = FindOutsideQuotes(text, ';');
    if (semicolon == 0) return 0;
    // There is no slash to look for: in "attachment; filename=a.txt" the type is "attachment" and
    // the subtype stays empty.
    value.type.Set(TrimEnd(text.substr(0, semicolon)));
    if (semicolon != std::string_view::npos) ParseParameters(value, text.substr(semicolon));
    return 1;
}

int ParseDisposition(HeaderValue& value, const SharedText* body) {
    if (body == nullptr || body->IsNone()) {
        ClearValue(value);
        return 0;
    }
    return ParseDisposition(value, body->view());
}

// One pass: each ";" outside quoted strings ends one parameter, which is the
// same as cutting the parameter off and restarting the walk after it.
void ParseParameters(HeaderValue& value, std::string_view text) {
    text = TrimSpaces(text);
    if (text.empty()) return;
    // Callers pass the text from its semicolon on; a list without one is read the same way.
    if (text.front() == ';') text.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        // start always lies just after a semicolon outside quotes, so the scan can resume there
        // without knowing what came before.
        std::size_t semicolon = FindOutsideQuotes(text, ';', start);
        if (semicolon == std::string_view::npos) break;
        AppendParameter(value, text.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    // The last parameter has no semicolon after it. After a trailing one this stretch is empty and
    // AppendParameter drops it.
    AppendParameter(value, text.substr(start));
}

// Duplicates stay in the list and the first one wins. The pointer refers into value, so it must
// not be used after value is parsed again or destroyed.
const MailString* GetParameter(const HeaderValue& value, std::string_view name) noexcept {
    for (const HeaderParameter& parameter : value.parameters) {
        if (EqualsNoCase(parameter.name.view(), name)) return &parameter.value;
    }
    return nullptr;
}

const MailString* GetParameter(const HeaderValue& value, const char* name) noexcept {
    if (name == nullptr) return nullptr;
    return GetParameter(value, std::string_view(name));
}

// Replaces byte for byte, so the length stays the same: "a/b:c.txt" becomes "a_b_c.txt". Bytes of
// multi-byte UTF-8 characters never match these ASCII cases.
void CleanFileName(std::string& name) noexcept {
    for (char& c : name) {
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
}

namespace {

// The value of parameter name of the first field, or empty. May throw
// std::bad_alloc.
void ParameterText(const MimeEntityNode& node, bool contentType, const char* name,
                   std::string& out) {
    out.clear();
    if (name == nullptr) return;
    HeaderValue value;
    // The result can be ignored because a rejected field has no parameters, so the lookup finds
    // nothing and out stays empty.
    ParseFirst(node, contentType, value);
    const MailString* found = GetParameter(value, name);
    if (found != nullptr) out.assign(found->view());
}

// The type or subtype of the first field.
int PartText(MimeEntityNode& node, bool contentType, bool subtype, std::string& out) noexcept {
    out.clear();
    return GuardNoMemory(node.status, [&] {
        HeaderValue value;
        ParseFirst(node, contentType, value);
        // The only write after the clear, so running out of memory earlier leaves out empty.
        out.assign((subtype ? value.subtype : value.type).view());
        return 1;
    });
}

}  // namespace

int ContentTypeText(MimeEntityNode& node, std::string& out) noexcept {
    return PartText(node, true, false, out);
}

int ContentSubtypeText(MimeEntityNode& node, std::string& out) noexcept {
    return PartText(node, true, true, out);
}

int DispositionTypeText(MimeEntityNode& entity, std::string& out) noexcept {
    return PartText(entity, false, false, out);
}

int ContentParameterText(MimeEntityNode& node, const char* name, std::string& out) noexcept {
    const int made = GuardNoMemory(node.status, [&] {
        ParameterText(node, true, name, out);
        return 1;
    });
    if (made == 0) out.clear();
    return made;
}

int DispositionParameterText(MimeEntityNode& entity, const char* name, bool cleanFileName,
                             std::string& out) noexcept {
    const int made = GuardNoMemory(entity.status, [&] {
        ParameterText(entity, false, name, out);
        if (cleanFileName && EqualsNoCase(name, "filename")) CleanFileName(out);
        return 1;
    });
    if (made == 0) out.clear();
    return made;
}

}  // namespace eml
