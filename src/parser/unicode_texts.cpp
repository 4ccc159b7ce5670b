#include "parser/unicode_texts.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/no_memory.h"
#include "codecs/base64.h"
#include "codecs/charset_conversion.h"
#include "codecs/encoded_words.h"
#include "parser/address_lists.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/textual_body.h"

namespace eml {

namespace {

constexpr int kConverted = 1;
constexpr int kNotConverted = 0;
constexpr int kFailure = -1;

void CutAtNul(std::string& text) noexcept {
    text.erase(std::min(text.size(), text.find('\0')));
}

// Header text without its CR LF pairs, decoded and converted. May throw
// std::bad_alloc.
int ConvertHeaderText(std::string_view text, std::string& out) {
    std::string unfolded;
    unfolded.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t crlf; (crlf = text.find("\r\n", pos)) != std::string_view::npos;
         pos = crlf + 2) {
        unfolded.append(text.substr(pos, crlf - pos));
    }
    unfolded.append(text.substr(pos));
    if (!DecodeHeaderTextToUtf8(unfolded, out)) return kNotConverted;
    CutAtNul(out);
    return kConverted;
}

// Runs steps (which may throw std::bad_alloc) for a node: memory exhaustion
// sets its status and gives -1, out empty.
template <class Steps>
int ForNode(EngineStatus& status, std::string& out, Steps&& steps) noexcept {
    out.clear();
    int result = kFailure;
    try {
        result = steps();
    } catch (const std::bad_alloc&) {
        status = status::kNoMemory;
        result = kFailure;
    }
    if (result != kConverted) out.clear();
    return result;
}

int FieldUtf8(MimeEntityNode& node, std::string_view name, std::string& out) noexcept {
    return ForNode(node.status, out, [&] {
        const SharedText* body = GetFieldBody(node.fields, name, 0);
        if (body == nullptr) return kConverted;
        return ConvertHeaderText(body->view(), out);
    });
}

// The charset of an entity's text: its "charset" parameter when its
// "Content-Type" gives a subtype, "us-ascii" otherwise. May throw
// std::bad_alloc.
std::string TextCharset(const MimeEntityNode& entity) {
    HeaderValue value;
    if (ParseContentType(value, GetFieldBody(entity.fields, "Content-Type", 0)) == 1) {
        const MailString* charset = GetParameter(value, "charset");
        if (charset != nullptr) return std::string(charset->view());
    }
    return "us-ascii";
}

// Decoded bytes of the entity (as DecodeBody gives them) converted. May
// throw std::bad_alloc.
int ConvertDecoded(const MimeEntityNode& entity, std::string_view decoded, std::string& out) {
    CountDerivedBody();
    if (ConvertToUtf8(decoded, TextCharset(entity), out) != Utf8Conversion::kConverted) {
        return kNotConverted;
    }
    CutAtNul(out);
    return kConverted;
}

// The entity's decoded bytes converted. May throw std::bad_alloc.
int ConvertBody(const MimeEntityNode& entity, std::string& out) {
    if (entity.body.IsNone()) return kConverted;
    DecodedData holder;
    std::string_view view;
    const int decoded = DecodeBody(entity, holder, view);
    if (decoded == 0) throw std::bad_alloc();
    if (decoded != 1) return kNotConverted;  // unrecognised transfer encoding
    return ConvertDecoded(entity, view, out);
}

// ForNode for a text handed out as a view.
template <class Steps>
int ForView(EngineStatus& status, std::string_view& text, Steps&& steps) noexcept {
    text = {};
    int result = kFailure;
    try {
        result = steps();
    } catch (const std::bad_alloc&) {
        status = status::kNoMemory;
        result = kFailure;
    }
    if (result != kConverted) text = {};
    return result;
}

// The UTF-8 text of entity (index of its message), from kept when it holds
// it, else converted and kept there. A text that does not convert is not
// kept. decoded is the entity's decoded bytes when the caller already has
// them. May throw std::bad_alloc.
int KeptUtf8(KeptUtf8Text& kept, std::int32_t index, const MimeEntityNode& entity,
             const std::string_view* decoded, std::string_view& text) {
    if (kept.Describes(index, entity)) {
        text = kept.text;
        return kConverted;
    }
    kept.Release();
    std::string converted;
    const int result = decoded != nullptr ? ConvertDecoded(entity, *decoded, converted)
                                          : ConvertBody(entity, converted);
    if (result != kConverted) return result;
    // The converter leaves room for twice the text; what stays with the
    // message is trimmed to its size.
    if (converted.capacity() - converted.size() > converted.size() / 4) converted.shrink_to_fit();
    kept.text = std::move(converted);
    kept.Keep(index, entity);
    text = kept.text;
    return kConverted;
}

Utf8Name NameOf(const Mailbox& bytes, const Mailbox& utf8) {
    Utf8Name name;
    name.present = bytes.displayName.IsPresent();
    name.converted = !name.present || utf8.displayName.IsPresent();
    if (name.present && name.converted) name.text.assign(utf8.displayName.view());
    return name;
}

// Pairs each mailbox of the byte parse with the same one of the UTF-8
// parse, in CopyMailboxes's order. May throw std::bad_alloc.
void PairNames(const MailboxList& bytes, const MailboxList& utf8, bool members,
               std::vector<Utf8Name>& names) {
    for (std::size_t i = 0; i < bytes.mailboxes.size() && i < utf8.mailboxes.size(); ++i) {
        names.push_back(NameOf(bytes.mailboxes[i], utf8.mailboxes[i]));
    }
    if (!members) return;
    for (std::size_t g = 0; g < bytes.groups.size() && g < utf8.groups.size(); ++g) {
        const auto& a = bytes.groups[g].members;
        const auto& b = utf8.groups[g].members;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            names.push_back(NameOf(a[i], b[i]));
        }
    }
}

// The UTF-8 parse of a kind's list; null (status -14) for a bad kind, or
// memory exhausted (status -1).
const MailboxList* ListOf(ParsedMessage& message, std::int32_t kind, MailboxList& utf8) noexcept {
    const MailboxList* list = AddressList(message, kind);
    if (list == nullptr) {
        message.status = status::kInvalidParameter;
        return nullptr;
    }
    utf8.fieldText = list->fieldText;  // a shared text: copying it copies no bytes
    if (!ParseAddressListUtf8(utf8)) {
        message.status = status::kNoMemory;
        return nullptr;
    }
    return list;
}

bool IsGroupKind(std::int32_t kind) noexcept {
    return kind >= 3 && kind <= 6;
}

}  // namespace

int HeaderTextUtf8(std::string_view text, std::string& out) noexcept {
    EngineStatus ignored = status::kSuccess;
    return ForNode(ignored, out, [&] { return ConvertHeaderText(text, out); });
}

int SubjectUtf8(MimeEntityNode& message, std::string& out) noexcept {
    return FieldUtf8(message, "Subject", out);
}

int DescriptionUtf8(MimeEntityNode& entity, std::string& out) noexcept {
    return FieldUtf8(entity, "Content-Description", out);
}

int MailboxNamesUtf8(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                     std::vector<Utf8Name>& names) noexcept {
    names.clear();
    MailboxList utf8;
    const MailboxList* list = ListOf(message, kind, utf8);
    if (list == nullptr) return kFailure;
    const bool paired = GuardNoMemory(message.status, [&] {
        PairNames(*list, utf8, withGroupMembers && IsGroupKind(kind), names);
        return true;
    });
    if (paired) return kConverted;
    names.clear();
    return kFailure;
}

int MailboxNameUtf8(ParsedMessage& message, std::int32_t kind, bool withGroupMembers,
                    std::int32_t index, Utf8Name& name) noexcept {
    name = Utf8Name();
    std::vector<Utf8Name> names;
    if (MailboxNamesUtf8(message, kind, withGroupMembers, names) != kConverted) return kFailure;
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) {
        message.status = status::kInvalidParameter;
        return kFailure;
    }
    name = std::move(names[static_cast<std::size_t>(index)]);
    return name.converted ? kConverted : kNotConverted;
}

int GroupNameUtf8(ParsedMessage& message, std::int32_t kind, std::int32_t index,
                  std::string& out) noexcept {
    out.clear();
    // The byte parse checks kind and index.
    const MailString* bytes = GroupName(message, index, kind);
    if (bytes == nullptr) return kFailure;
    MailboxList utf8;
    if (ListOf(message, kind, utf8) == nullptr) return kFailure;
    const auto at = static_cast<std::size_t>(index);
    if (at >= utf8.groups.size()) return kNotConverted;  // the parses agree: not reached
    if (bytes->empty()) return kConverted;
    const MailString& name = utf8.groups[at].name;
    if (name.empty()) return kNotConverted;
    return ForNode(message.status, out, [&] {
        out.assign(name.view());
        return kConverted;
    });
}

int SenderNameUtf8(ParsedMessage& message, std::string& out) noexcept {
    out.clear();
    if (message.sender.mailboxes.empty()) return kConverted;
    Utf8Name name;
    const int result = MailboxNameUtf8(message, 2, false, 0, name);
    if (result == kConverted) out = std::move(name.text);
    return result;
}

int TextualBodyUtf8(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                    std::string& out) noexcept {
    return ForNode(message.status, out, [&] {
        const std::int32_t chosen = ChooseTextualEntity(message, preferred, otherPreferred);
        if (chosen < 0) return kConverted;
        return ConvertBody(message.entities[static_cast<std::size_t>(chosen)], out);
    });
}

int DecodedTextUtf8(MimeEntityNode& entity, std::string& out) noexcept {
    return ForNode(entity.status, out, [&] { return ConvertBody(entity, out); });
}

int TextualBodyUtf8View(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                        std::string_view& text) noexcept {
    return ForView(message.status, text, [&] {
        const std::int32_t chosen = ChooseTextualEntity(message, preferred, otherPreferred);
        if (chosen < 0) return kConverted;
        const MimeEntityNode& entity = message.entities[static_cast<std::size_t>(chosen)];
        if (entity.body.IsNone()) return kConverted;
        // Bytes a size query of the plain accessor decoded are not decoded again.
        const KeptDecodedBody& bytes = message.keptTextualBody;
        const std::string_view decoded = bytes.text.view();
        const bool haveBytes = bytes.Describes(chosen, entity);
        return KeptUtf8(message.keptTextualUtf8, chosen, entity, haveBytes ? &decoded : nullptr,
                        text);
    });
}

int DecodedTextUtf8View(MimeEntityNode& entity, std::string_view& text) noexcept {
    return ForView(entity.status, text, [&] {
        if (entity.body.IsNone()) return kConverted;
        if (entity.cache.keptUtf8 == nullptr)
            entity.cache.keptUtf8 = std::make_unique<KeptUtf8Text>();
        return KeptUtf8(*entity.cache.keptUtf8, 0, entity, nullptr, text);
    });
}

void ReleaseDecodedTextUtf8(MimeEntityNode& entity) noexcept {
    entity.cache.keptUtf8.reset();
}

}  // namespace eml
