/*
 * Picks the entity that serves as a message's text, and decodes entity bodies according to their
 * transfer encoding. DecodeInto is the shared core: it yields a view of either the raw body or the
 * decoded bytes in a holder, so the view lives only as long as its source. The inner functions may
 * throw std::bad_alloc, and the public ones turn that into a return of 0. Where a result can be
 * -1, it means an unrecognised transfer encoding. TextualBodyView also keeps its decoded text in
 * the message, so repeated calls need not decode again.
 */
#include "parser/textual_body.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/no_memory.h"
#include "codecs/quoted_printable.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "platform/files.h"

namespace eml {

namespace {

// The values of preferred that select a subtype; with any other value ChooseTextualEntity falls
// back to the last valid entity.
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

// Counts decoder runs made through DecodeInto, plus whatever other callers report. Relaxed order
// is enough because no other data is published through it.
std::atomic<std::uint64_t> derivedBodies{0};

// DecodeBody and DecodedText, which may throw std::bad_alloc.
int DecodeInto(const MimeEntityNode& entity, DecodedData& holder, std::string_view& view) {
    holder.Release();
    // Set before the encoding is examined, so callers get the raw body even when the result is -1.
    // SaveToFile relies on this.
    view = entity.body.view();
    switch (GetTransferEncoding(entity)) {
        case TransferEncoding::kUnrecognised:
            return -1;
        case TransferEncoding::kQuotedPrintable:
            if (entity.body.empty()) return 1;
            CountDerivedBody();
            // A decoder's false is treated as exhausted memory, so it takes the same path as a
            // failed allocation and reaches callers as 0.
            if (!QpDecode(holder, entity.body.view(), false)) throw std::bad_alloc();
            view = holder.view();
            return 1;
        case TransferEncoding::kBase64:
            if (entity.body.empty()) return 1;
            CountDerivedBody();
            if (!Base64Decode(holder, entity.body.view())) throw std::bad_alloc();
            view = holder.view();
            return 1;
        default:
            return 1;
    }
}

int DecodeTextInto(const MimeEntityNode& entity, std::string& out) {
    out.clear();
    if (entity.body.IsNone()) return 1;
    DecodedData holder;
    std::string_view view;
    const int result = DecodeInto(entity, holder, view);
    if (result != 1) return result;
    // Text ends at its first NUL: the bytes "ab", NUL, "c" give "ab". Without a NUL, find returns
    // npos and substr keeps everything.
    out.assign(view.substr(0, view.find('\0')));
    return 1;
}

// May throw std::bad_alloc.
void MakeTextual(const ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                 TextualPart what, std::string& out) {
    out.clear();
    std::int32_t chosen = ChooseTextualEntity(message, preferred, otherPreferred);
    // A negative index means no valid textual entity, and out stays empty for every kind of part
    // asked for.
    if (chosen < 0) return;
    const MimeEntityNode& entity = message.entities[chosen];
    if (what == TextualPart::kBody) {
        DecodeTextInto(entity, out);  // an unrecognised encoding gives no text
        return;
    }
    HeaderValue value;
    bool hasSubtype = ParseEntityType(entity, value) == 1;
    if (what == TextualPart::kFormat) {
        // A missing or unparsable type counts as plain text, the same default ChooseTextualEntity
        // compares with. The charset below likewise falls back to us-ascii.
        out.assign(hasSubtype ? value.subtype.view() : std::string_view("plain"));
        return;
    }
    const MailString* charset = hasSubtype ? GetParameter(value, "charset") : nullptr;
    out.assign(charset != nullptr ? charset->view() : std::string_view("us-ascii"));
}

}  // namespace

void CountDerivedBody() noexcept {
    derivedBodies.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t DerivedBodyCount() noexcept {
    return derivedBodies.load(std::memory_order_relaxed);
}

std::int32_t ChooseTextualEntity(const ParsedMessage& message, std::int32_t preferred,
                                 const char* otherPreferred) {
    std::int32_t last = -1;
    std::size_t valid = 0;
    for (std::int32_t index : message.textual) {
        // Indexes outside entities are skipped, so any non-negative result can be used as a
        // subscript unchecked. With four entities, textual {1, 9} leaves one valid index and gives
        // 1.
        if (index >= 0 && static_cast<std::size_t>(index) < message.entities.size()) {
            last = index;
            ++valid;
        }
    }
    // With no real choice the headers are not parsed at all.
    if (valid <= 1) return last;
    std::string_view wanted = WantedSubtype(preferred, otherPreferred);
    if (wanted.empty()) return last;
    for (std::int32_t index : message.textual) {
        if (index < 0 || static_cast<std::size_t>(index) >= message.entities.size()) continue;
        HeaderValue value;
        bool hasSubtype = ParseEntityType(message.entities[index], value) == 1;
        std::string_view subtype = hasSubtype ? value.subtype.view() : std::string_view("plain");
        // The first match in textual order wins, while the fallback is the last valid entry. For
        // {2, 5} with both html, asking for html gives 2 and asking for enriched gives 5.
        if (EqualsNoCase(subtype, wanted)) return index;
    }
    return last;
}

int TextualText(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                TextualPart what, std::string& out) noexcept {
    const int made = GuardNoMemory(message.status, [&] {
        MakeTextual(message, preferred, otherPreferred, what, out);
        return 1;
    });
    // An allocation may fail after out was partly filled; callers must not see that remainder.
    if (made == 0) out.clear();
    return made;
}

int TextualBodyView(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                    std::string_view& text) noexcept {
    text = {};
    KeptDecodedBody& kept = message.keptTextualBody;
    return GuardNoMemory(message.status, [&] {
        const std::int32_t chosen = ChooseTextualEntity(message, preferred, otherPreferred);
        if (chosen < 0) return 1;
        const MimeEntityNode& entity = message.entities[chosen];
        if (entity.body.IsNone()) return 1;
        std::string_view view;
        // The kept text is reused only if it still describes this entity; otherwise it is released
        // and decoded anew. The returned view may point into it, so it must not be used after a
        // later call replaces it.
        if (kept.Describes(chosen, entity)) {
            view = kept.text.view();
        } else {
            kept.Release();
            // An unrecognised encoding gives no text.
            if (DecodeInto(entity, kept.text, view) != 1) return 1;
            // A body that needed no decoding leaves the holder none and is viewed directly in the
            // entity, so there is nothing to keep.
            if (!kept.text.IsNone()) kept.Keep(chosen, entity);
        }
        text = view.substr(0, view.find('\0'));
        return 1;
    });
}

int DecodeBody(const MimeEntityNode& entity, DecodedData& holder, std::string_view& view) noexcept {
    int result = 0;
    if (RanWithoutExhaustion([&] { result = DecodeInto(entity, holder, view); })) return result;
    // DecodeInto may have pointed view at the raw body before throwing, so both outputs are reset.
    holder.Release();
    view = {};
    return 0;
}

int DecodedBodyLength(const MimeEntityNode& entity, std::uint64_t& count) noexcept {
    const std::string_view body = entity.body.view();
    // The raw size stands for encodings that need no decoding, and is also what count holds when
    // the result is 0 or -1.
    count = body.size();
    TransferEncoding encoding = TransferEncoding::k7bit;
    if (!RanWithoutExhaustion([&] { encoding = GetTransferEncoding(entity); })) return 0;
    switch (encoding) {
        case TransferEncoding::kUnrecognised:
            return -1;
        case TransferEncoding::kQuotedPrintable:
            // The length is computed without storing the decoded bytes, so a caller can size the
            // buffer for DecodeBodyInto first.
            count = QpDecodedLength(body, false);
            return 1;
        case TransferEncoding::kBase64:
            count = Base64DecodedLength(body);
            return 1;
        default:
            return 1;
    }
}

int DecodeBodyInto(const MimeEntityNode& entity, char* out, std::size_t count) noexcept {
    const std::string_view body = entity.body.view();
    TransferEncoding encoding = TransferEncoding::k7bit;
    if (!RanWithoutExhaustion([&] { encoding = GetTransferEncoding(entity); })) return 0;
    switch (encoding) {
        case TransferEncoding::kQuotedPrintable:
            return QpDecodeInto(out, count, body, false);
        case TransferEncoding::kBase64:
            return Base64DecodeInto(out, count, body);
        default:
            // Unrecognised encodings also land here and are copied raw. At most count bytes are
            // written: a count of 10 with a 4-byte body fills 4 and leaves the rest of out
            // untouched.
            std::memcpy(out, body.data(), std::min(count, body.size()));
            return 1;
    }
}

int DecodedText(const MimeEntityNode& entity, std::string& out) noexcept {
    int result = 0;
    if (RanWithoutExhaustion([&] { result = DecodeTextInto(entity, out); })) return result;
    out.clear();
    return 0;
}

int SaveToFile(MimeEntityNode& entity, const char* fileName, bool overwrite) noexcept {
    if (fileName == nullptr || *fileName == '\0') {
        entity.status = status::kFailed;
        return 0;
    }
    DecodedData holder;
    std::string_view view;
    // Only 0 stops the save. For -1 the view holds the raw body, which is written undecoded; an
    // absent body skips decoding and yields an empty file.
    if (entity.body.IsPresent() && DecodeBody(entity, holder, view) == 0) {
        entity.status = status::kNoMemory;
        return 0;
    }
    platform::OutputFile file;
    platform::FileResult result = file.Create(fileName, overwrite);
    if (result == platform::FileResult::kOk && !view.empty()) result = file.Write(view);
    platform::FileResult closed = file.Close();
    // Closing can fail too, so its result counts, but only when nothing failed earlier; the first
    // error decides the status.
    if (result == platform::FileResult::kOk) result = closed;
    if (result == platform::FileResult::kOk) return 1;
    entity.status = result == platform::FileResult::kNoMemory ? status::kNoMemory : status::kFailed;
    return 0;
}

}  // namespace eml
