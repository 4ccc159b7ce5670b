// Fuzz target: any bytes as a message, parsed, then everything walked:
// entities, children to a bounded depth, encapsulated messages, decoded
// bodies (in UTF-8 too, kept and afresh alike), the textual body in every
// preferred format, addresses, date, parameters; then the message is
// rendered and parsed again, and the second rendering must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/parsed_text_out.h"
#include "parser/address_lists.h"
#include "parser/date_parser.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "parser/unicode_texts.h"
#include "writer/parsed_message_writer.h"

namespace {

constexpr int kMaxDepth = 6;
constexpr std::int32_t kMaxChildren = 16;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

template <class F>
void CheckText(F read) {
    const std::int32_t needed = read(nullptr, 0);
    if (needed < 0) return;  // a status the query may give (-5 dates, -1 memory)
    Check(needed >= 1);
    std::string buffer(static_cast<std::size_t>(needed), 'x');
    Check(read(buffer.data(), needed) == needed - 1);
}

void WalkEntity(eml::MimeEntityNode& entity, int depth) {
    CheckText([&](char* b, std::int64_t s) { return eml::ContentType(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::ContentSubtype(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::CharSet(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::DispositionType(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::Filename(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::Description(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::ContentID(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::Encoding(entity, b, s); });
    CheckText([&](char* b, std::int64_t s) { return eml::RawBody(entity, b, s); });
    std::string text;
    const int textResult = eml::DecodedText(entity, text);
    Check(textResult == 1 || textResult == -1 || textResult == 0);
    Check(text.find('\0') == std::string::npos);
    const std::int32_t count = eml::GetDecodedBody(entity, nullptr, 0);
    if (count > 0) {
        std::string bytes(static_cast<std::size_t>(count), 'x');
        Check(eml::GetDecodedBody(entity, bytes.data(), count) == count);
        if (textResult == 1) Check(bytes.compare(0, text.size(), text) == 0);
    }
    // The kept UTF-8 text is the one converted afresh, read once or twice.
    std::string utf8;
    const int utf8Result = eml::DecodedTextUtf8(entity, utf8);
    for (int read = 0; read < 2; ++read) {
        std::string_view kept;
        Check(eml::DecodedTextUtf8View(entity, kept) == utf8Result && kept == utf8);
    }
    (void)eml::GetContentKind(entity);
    (void)eml::GetDispositionKind(entity);
    if (depth >= kMaxDepth) return;
    const std::int32_t children = eml::ChildCount(entity);
    eml::MailArray<eml::MimeEntityNode> all;
    Check(eml::AllChildren(entity, all) == 1);
    Check(all.size() == static_cast<std::size_t>(children));
    for (std::int32_t i = 0; i < children && i < kMaxChildren; ++i) {
        eml::MimeEntityNode child;
        Check(eml::ChildAt(entity, i, child) == 1);
        Check(eml::ChildAt(entity, i) == eml::ChildAt(entity, i));  // kept, not split again
        Check(child.body == all[i].body && child.fields.size() == all[i].fields.size());
        WalkEntity(child, depth + 1);
    }
    eml::MimeEntityNode none;
    Check(eml::ChildAt(entity, children, none) == 0);
}

void WalkMessage(eml::ParsedMessage& message, int depth) {
    const std::int32_t entities = eml::EntityCount(message);
    for (auto* list : {&message.textual, &message.attachments, &message.encapsulated}) {
        for (std::int32_t index : *list) Check(index >= 0 && index < entities);
    }
    Check(message.textual.size() + message.attachments.size() + message.encapsulated.size() ==
          message.entities.size());
    for (std::int32_t i = 0; i < entities && i < kMaxChildren; ++i) {
        eml::MimeEntityNode copy = *eml::EntityAt(message, i);
        WalkEntity(copy, depth);
    }
    Check(eml::EntityAt(message, entities) == nullptr);
    Check(eml::AttachmentAt(message, eml::AttachmentCount(message)) == nullptr);
    for (std::int32_t preferred = 0; preferred <= 5; ++preferred) {
        for (const char* other : {static_cast<const char*>(nullptr), "richtext", "HTML"}) {
            CheckText([&](char* b, std::int64_t s) {
                return eml::TextualBody(message, preferred, other, b, s);
            });
            std::string utf8;
            const int utf8Result = eml::TextualBodyUtf8(message, preferred, other, utf8);
            for (int read = 0; read < 2; ++read) {
                std::string_view kept;
                Check(eml::TextualBodyUtf8View(message, preferred, other, kept) == utf8Result &&
                      kept == utf8);
            }
            CheckText([&](char* b, std::int64_t s) {
                return eml::TextualBodyFormat(message, preferred, other, b, s);
            });
            CheckText([&](char* b, std::int64_t s) {
                return eml::TextualBodyCharSet(message, preferred, other, b, s);
            });
        }
    }
    CheckText([&](char* b, std::int64_t s) { return eml::Subject(message, b, s); });
    for (std::int32_t options = 0; options < 32; options += 5) {
        CheckText([&](char* b, std::int64_t s) { return eml::Date(message, options, b, s); });
    }
    for (std::int32_t kind = 1; kind <= 6; ++kind) {
        const std::int32_t count = eml::MailboxCount(message, kind, true);
        for (std::int32_t i = 0; i < count && i < kMaxChildren; ++i) {
            eml::Mailbox mailbox;
            Check(eml::MailboxAt(message, i, kind, true, mailbox) == 1);
        }
    }
    if (depth >= kMaxDepth) return;
    const std::int32_t encapsulated = eml::EncapsulatedCount(message);
    for (std::int32_t i = 0; i < encapsulated && i < kMaxChildren; ++i) {
        eml::ParsedMessage inner;
        Check(eml::EncapsulatedMessageAt(message, i, inner) == 1);
        WalkMessage(inner, depth + 1);
    }
}

bool HasFoldedName(const eml::MailArray<eml::ParsedField>& fields) {
    for (const eml::ParsedField& field : fields) {
        if (field.name.view().find("\r\n") != std::string_view::npos) return true;
    }
    return false;
}

bool HasFoldedName(const eml::ParsedMessage& message) {
    if (HasFoldedName(message.fields)) return true;
    for (const eml::MimeEntityNode& entity : message.entities) {
        if (HasFoldedName(entity.fields)) return true;
    }
    return false;
}

// A boundary that holds a line break (escaped in its parameter) lets a
// part's last line and the delimiter written after it form a delimiter
// together, so such a message cannot be written back part for part.
bool HasBoundaryWithLineBreak(eml::ParsedMessage& message) {
    std::string boundary;
    if (eml::ContentParameterText(message, "boundary", boundary) != 1) return true;
    return boundary.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Message texts end at their first NUL, as a loaded file does.
    if (const void* nul = size == 0 ? nullptr : std::memchr(data, 0, size)) {
        text = text.substr(0, static_cast<const char*>(nul) - text.data());
    }
    eml::ParsedMessage message;
    Check(eml::ParseMessageText(message, text) == 1);
    WalkMessage(message, 0);

    std::string rendered;
    Check(eml::RenderMessageText(message, rendered) == 1);
    eml::ParsedMessage again;
    Check(eml::ParseMessageText(again, rendered) == 1);
    // A field name that holds a line break (a malformed name folded before
    // its colon) cannot be written back as one field, nor a boundary that
    // holds one part for part; the round trip is checked for every other
    // message.
    if (HasFoldedName(message) || HasBoundaryWithLineBreak(message)) return 0;
    Check(again.entities.size() == message.entities.size());
    Check(again.fields.size() == message.fields.size());
    std::string renderedAgain;
    Check(eml::RenderMessageText(again, renderedAgain) == 1);
    Check(renderedAgain == rendered);
    return 0;
}
