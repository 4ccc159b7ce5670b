#include "parser/textual_body.h"

#include <new>

#include "base/no_memory.h"
#include "codecs/quoted_printable.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "platform/files.h"

namespace eml {

namespace {

constexpr std::int32_t kFormatPlain = 1;
constexpr std::int32_t kFormatHtml = 2;
constexpr std::int32_t kFormatEnriched = 3;
constexpr std::int32_t kFormatOther = 4;

// The subtype a preferred format asks for; empty wants nothing.
std::string_view WantedSubtype(std::int32_t preferred, const char* otherPreferred) noexcept {
    switch (preferred) {
        case kFormatPlain:
            return "plain";
        case kFormatHtml:
            return "html";
        case kFormatEnriched:
            return "enriched";
        case kFormatOther:
            return otherPreferred != nullptr ? otherPreferred : "";
        default:
            return "";
    }
}

// The entity's first "Content-Type" parsed; 1 when it gives a subtype.
int ParseEntityType(const MimeEntityNode& entity, HeaderValue& value) {
    return ParseContentType(value, GetFieldBody(entity.fields, "Content-Type", 0));
}

// May throw std::bad_alloc.
bool MakeTextual(const ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                 TextualPart what, std::string& out) {
    out.clear();
    std::int32_t chosen = ChooseTextualEntity(message, preferred, otherPreferred);
    if (chosen < 0) return true;
    const MimeEntityNode& entity = message.entities[chosen];
    if (what == TextualPart::kBody) return DecodedText(entity, out) != 0;
    HeaderValue value;
    bool hasSubtype = ParseEntityType(entity, value) == 1;
    if (what == TextualPart::kFormat) {
        out.assign(hasSubtype ? value.subtype.view() : std::string_view("plain"));
        return true;
    }
    const MailString* charset = hasSubtype ? GetParameter(value, "charset") : nullptr;
    if (hasSubtype && charset == nullptr && value.parameterLost) throw std::bad_alloc();
    out.assign(charset != nullptr ? charset->view() : std::string_view("us-ascii"));
    return true;
}

}  // namespace

std::int32_t ChooseTextualEntity(const ParsedMessage& message, std::int32_t preferred,
                                 const char* otherPreferred) {
    std::int32_t last = -1;
    std::size_t valid = 0;
    for (std::int32_t index : message.textual) {
        if (index >= 0 && static_cast<std::size_t>(index) < message.entities.size()) {
            last = index;
            ++valid;
        }
    }
    if (valid <= 1) return last;
    std::string_view wanted = WantedSubtype(preferred, otherPreferred);
    if (wanted.empty()) return last;
    for (std::int32_t index : message.textual) {
        if (index < 0 || static_cast<std::size_t>(index) >= message.entities.size()) continue;
        HeaderValue value;
        bool hasSubtype = ParseEntityType(message.entities[index], value) == 1;
        std::string_view subtype = hasSubtype ? value.subtype.view() : std::string_view("plain");
        if (EqualsNoCase(subtype, wanted)) return index;
    }
    return last;
}

int TextualText(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                TextualPart what, std::string& out) noexcept {
    const int made = GuardNoMemory(message.status, [&] {
        if (!MakeTextual(message, preferred, otherPreferred, what, out)) throw std::bad_alloc();
        return 1;
    });
    if (made == 0) out.clear();
    return made;
}

int DecodeBody(const MimeEntityNode& entity, DecodedData& holder, std::string_view& view) noexcept {
    holder.Release();
    view = entity.body.view();
    try {
        switch (GetTransferEncoding(entity)) {
            case TransferEncoding::kUnrecognised:
                return -1;
            case TransferEncoding::kQuotedPrintable:
                if (entity.body.empty()) return 1;
                if (!QpDecode(holder, entity.body.view(), false)) break;
                view = holder.view();
                return 1;
            case TransferEncoding::kBase64:
                if (entity.body.empty()) return 1;
                if (!Base64Decode(holder, entity.body.view())) break;
                view = holder.view();
                return 1;
            default:
                return 1;
        }
    } catch (const std::bad_alloc&) {
    }
    holder.Release();
    view = {};
    return 0;
}

int DecodedText(const MimeEntityNode& entity, std::string& out) noexcept {
    out.clear();
    if (entity.body.IsNone()) return 1;
    DecodedData holder;
    std::string_view view;
    int result = DecodeBody(entity, holder, view);
    if (result != 1) return result;
    std::size_t nul = view.find('\0');
    if (nul != std::string_view::npos) view = view.substr(0, nul);
    try {
        out.assign(view);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int SaveToFile(MimeEntityNode& entity, const char* fileName, bool overwrite) noexcept {
    if (fileName == nullptr || *fileName == '\0') {
        entity.status = status::kFailed;
        return 0;
    }
    DecodedData holder;
    std::string_view view;
    if (entity.body.IsPresent() && DecodeBody(entity, holder, view) == 0) {
        entity.status = status::kNoMemory;
        return 0;
    }
    platform::OutputFile file;
    platform::FileResult result = file.Create(fileName, overwrite);
    if (result == platform::FileResult::kOk && !view.empty()) result = file.Write(view);
    platform::FileResult closed = file.Close();
    if (result == platform::FileResult::kOk) result = closed;
    if (result == platform::FileResult::kOk) return 1;
    entity.status = result == platform::FileResult::kNoMemory ? status::kNoMemory : status::kFailed;
    return 0;
}

}  // namespace eml
