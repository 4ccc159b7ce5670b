/*
 * Answers queries for the texts and bytes of parsed nodes. A core function makes the text, or
 * gives a view of it, and a copy function then puts it into the caller's buffer and returns a
 * size, while a failure in the core gives -1. Subject, description, content ID and encoding are
 * first cut at a NUL; the other texts are passed on whole. The one thing released here between
 * calls is the message's decoded textual body, which a size query leaves in place for the copy
 * call. Decoded entity bodies are instead counted first and then decoded directly into the buffer.
 */
#include "engine/parsed_text_out.h"

#include <limits>
#include <string>
#include <string_view>

#include "codecs/base64.h"
#include "parser/address_lists.h"
#include "parser/date_parser.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/textual_body.h"
#include "text/text_out.h"

namespace eml {

namespace {

// Texts are handed out up to a NUL (decoded words may hold one).
std::int32_t CopyOutUpToNul(std::string_view text, char* buffer, std::int64_t bufferSize) noexcept {
    // A text of "ab", NUL, "cd" goes out as "ab", and one that starts with a NUL as an empty text.
    // The cut comes before the copy function, so a size query measures the shortened text as well.
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return CopyOutText(text, buffer, bufferSize);
}

// A text the core made (1) or failed to make (0, status set).
std::int32_t CopyOutMade(int made, const std::string& text, char* buffer,
                         std::int64_t bufferSize) noexcept {
    // Unless made is 1 the string is ignored, so a partly built text never reaches the caller.
    return made == 1 ? CopyOutText(text, buffer, bufferSize) : -1;
}

// Shared by the format and charset queries, which differ only in the part they ask for. The string
// is local, so each of the two calls makes it again.
std::int32_t TextualOut(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                        TextualPart what, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    const int made = TextualText(message, preferred, otherPreferred, what, text);
    return CopyOutMade(made, text, buffer, bufferSize);
}

}  // namespace

std::int32_t Subject(MimeEntityNode& message, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    if (SubjectText(message, text) != 1) return -1;
    return CopyOutUpToNul(text, buffer, bufferSize);
}

// There is no result to test, because DescriptionText returns the text itself. If that is a
// temporary, it lives until the end of the full expression and so outlasts the copy.
std::int32_t Description(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return CopyOutUpToNul(DescriptionText(entity), buffer, bufferSize);
}

std::int32_t ContentID(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    if (ContentIDText(entity, text) != 1) return -1;
    return CopyOutUpToNul(text, buffer, bufferSize);
}

std::int32_t Encoding(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    if (EncodingText(entity, text) != 1) return -1;
    return CopyOutUpToNul(text, buffer, bufferSize);
}

std::int32_t ContentType(MimeEntityNode& node, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    return CopyOutMade(ContentTypeText(node, text), text, buffer, bufferSize);
}

std::int32_t ContentSubtype(MimeEntityNode& node, char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    return CopyOutMade(ContentSubtypeText(node, text), text, buffer, bufferSize);
}

std::int32_t GetContentParameter(MimeEntityNode& node, const char* name, char* buffer,
                                 std::int64_t bufferSize) noexcept {
    std::string text;
    return CopyOutMade(ContentParameterText(node, name, text), text, buffer, bufferSize);
}

// A message without a charset parameter is answered just as GetContentParameter answers for any
// other name; no default is put in here.
std::int32_t CharSet(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return GetContentParameter(entity, "charset", buffer, bufferSize);
}

std::int32_t DispositionType(MimeEntityNode& entity, char* buffer,
                             std::int64_t bufferSize) noexcept {
    std::string text;
    return CopyOutMade(DispositionTypeText(entity, text), text, buffer, bufferSize);
}

std::int32_t GetDispositionParameter(MimeEntityNode& entity, const char* name, bool cleanFileName,
                                     char* buffer, std::int64_t bufferSize) noexcept {
    std::string text;
    const int made = DispositionParameterText(entity, name, cleanFileName, text);
    return CopyOutMade(made, text, buffer, bufferSize);
}

// Asks with cleanFileName off. A caller that wants it on has to use GetDispositionParameter with
// the name "filename".
std::int32_t Filename(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return GetDispositionParameter(entity, "filename", false, buffer, bufferSize);
}

// A null name is the failure and gives -1, while a name that is present but empty is copied out
// like any text. The index comes before the kind here, the reverse of the UTF-8 entry point.
std::int32_t GroupNameAt(ParsedMessage& message, std::int32_t index, std::int32_t kind,
                         char* buffer, std::int64_t bufferSize) noexcept {
    const MailString* name = GroupName(message, index, kind);
    return name == nullptr ? -1 : CopyOutText(name->view(), buffer, bufferSize);
}

std::int32_t SenderName(const ParsedMessage& message, char* buffer,
                        std::int64_t bufferSize) noexcept {
    return CopyOutText(SenderNameText(message), buffer, bufferSize);
}

std::int32_t SenderAddress(const ParsedMessage& message, char* buffer,
                           std::int64_t bufferSize) noexcept {
    return CopyOutText(SenderAddressText(message), buffer, bufferSize);
}

std::int32_t Date(ParsedMessage& message, std::int32_t dateOptions, char* buffer,
                  std::int64_t bufferSize) noexcept {
    std::string text;
    const EngineStatus result = DateText(message, dateOptions, text);
    if (result != status::kSuccess) {
        // DateText reports its failure by its return value, so it is stored here for a caller that
        // sees only -1 and looks up the reason in the message.
        message.status = result;
        return -1;
    }
    return CopyOutText(text, buffer, bufferSize);
}

std::int32_t TextualBody(ParsedMessage& message, std::int32_t preferred, const char* otherPreferred,
                         char* buffer, std::int64_t bufferSize) noexcept {
    // The size query decodes the body and keeps it with the message; the
    // copy call copies that out and lets it go.
    std::string_view text;
    // The text is a view into what the message keeps, so the release below has to stay after the
    // copy.
    if (TextualBodyView(message, preferred, otherPreferred, text) != 1) return -1;
    const std::int32_t result = CopyOutText(text, buffer, bufferSize);
    // The strict comparison leaves room for the NUL: a text of 5 bytes counts as copied with a
    // buffer of 6, while with a buffer of 5 a result of 5 or more keeps it for another try. A size
    // query has no buffer and also keeps it.
    const bool copied = buffer != nullptr && result >= 0 && bufferSize > result;
    if (copied || result < 0) message.keptTextualBody.Release();
    return result;
}

std::int32_t TextualBodyFormat(ParsedMessage& message, std::int32_t preferred,
                               const char* otherPreferred, char* buffer,
                               std::int64_t bufferSize) noexcept {
    return TextualOut(message, preferred, otherPreferred, TextualPart::kFormat, buffer, bufferSize);
}

std::int32_t TextualBodyCharSet(ParsedMessage& message, std::int32_t preferred,
                                const char* otherPreferred, char* buffer,
                                std::int64_t bufferSize) noexcept {
    return TextualOut(message, preferred, otherPreferred, TextualPart::kCharSet, buffer,
                      bufferSize);
}

std::int32_t GetDecodedBody(MimeEntityNode& entity, void* buffer,
                            std::int64_t bufferSize) noexcept {
    // An entity with no body is no failure: the answer is 0, with the buffer and the status left
    // alone.
    if (entity.body.IsNone()) return 0;
    // The size is counted, not decoded, and the bytes are decoded straight
    // into the host's buffer: the two calls decode once, with no copy of
    // the whole body on the way.
    std::uint64_t count = 0;
    // Success and length are reported apart, so a body that decodes to nothing gives a count of 0
    // and is not taken for a failure.
    if (DecodedBodyLength(entity, count) == 0) {
        entity.status = status::kNoMemory;
        return -1;
    }
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return -1;
    const auto length = static_cast<std::int64_t>(count);
    // All or nothing, with no byte added for a NUL: a body of 100 bytes is decoded into a buffer
    // of 100, while a buffer of 99 stays untouched. An empty result skips the decoder.
    if (buffer != nullptr && bufferSize >= length && length > 0 &&
        DecodeBodyInto(entity, static_cast<char*>(buffer), static_cast<std::size_t>(count)) == 0) {
        entity.status = status::kNoMemory;
        return -1;
    }
    // The same count answers a size query, a buffer that is too small and a full copy, so the
    // caller compares it with its own bufferSize to learn whether bytes were written. The cast
    // loses nothing, as larger counts have already returned.
    return static_cast<std::int32_t>(length);
}

// Gives the body as it stands in the message, with its transfer encoding still applied.
std::int32_t RawBody(MimeEntityNode& entity, char* buffer, std::int64_t bufferSize) noexcept {
    return CopyOutText(entity.body.view(), buffer, bufferSize);
}

}  // namespace eml
