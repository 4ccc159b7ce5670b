/*
 * Turns a parsed message back into text and saves it. Render first decides whether the body needs
 * delimiters, then computes the text's full length, reserves it once and appends fields, blank
 * line and body in order. RenderMessageText wraps it so that exhausted memory becomes a status and
 * an empty text. SaveMessage renders through it before it touches the file.
 */
#include "writer/parsed_message_writer.h"

#include "base/no_memory.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "platform/files.h"
#include "writer/mime_note.h"

namespace eml {

namespace {

// The 4 covers ": " and CR LF, so this must change together with AppendFields.
std::size_t FieldsSize(const MailArray<ParsedField>& fields) noexcept {
    std::size_t size = 0;
    for (const ParsedField& field : fields) size += field.name.size() + field.body.size() + 4;
    return size;
}

void AppendFields(std::string& out, const MailArray<ParsedField>& fields) {
    for (const ParsedField& field : fields) {
        out.append(field.name.view());
        out.append(": ");
        out.append(field.body.view());
        out.append("\r\n");
    }
}

// Parts between delimiters: used whenever the entities came from splitting
// the message's own multipart body (one part included), and for two or
// more entities.
bool WritesDelimiters(const ParsedMessage& message) noexcept {
    return message.entities.size() >= 2 || (message.entitiesFromSplit && !message.entities.empty());
}

// Reads the boundary from the message's own Content-Type field, so the delimiters match the one
// that AppendFields writes. Trailing spaces are dropped, since a MIME boundary cannot end in one;
// a missing parameter gives an empty text.
std::string Boundary(const ParsedMessage& message) {
    HeaderValue value;
    ParseContentType(value, GetFieldBody(message.fields, "Content-Type", 0));
    const MailString* boundary = GetParameter(value, "boundary");
    std::string_view text = boundary != nullptr ? boundary->view() : std::string_view();
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

void Render(const ParsedMessage& message, std::string& out) {
    out.clear();
    if (!WritesDelimiters(message)) {
        std::string_view body =
            message.entities.empty() ? message.body.view() : message.entities[0].body.view();
        out.reserve(FieldsSize(message.fields) + 2 + body.size());
        AppendFields(out, message.fields);
        out.append("\r\n");
        out.append(body);
        return;
    }
    std::string boundary = Boundary(message);
    // The 2 is the blank line; the 8 is CR LF "--" before the closing boundary and "--" CR LF
    // after it.
    std::size_t size = FieldsSize(message.fields) + 2 + kMimeNote.size() + boundary.size() + 8;
    for (const MimeEntityNode& entity : message.entities) {
        // The 6 is CR LF "--" before the boundary and CR LF after it; the 2 is the part's blank
        // line.
        size += boundary.size() + 6 + FieldsSize(entity.fields) + 2 + entity.body.size();
    }
    out.reserve(size);
    AppendFields(out, message.fields);
    out.append("\r\n");
    out.append(kMimeNote);
    for (const MimeEntityNode& entity : message.entities) {
        out.append("\r\n--");
        out.append(boundary);
        out.append("\r\n");
        AppendFields(out, entity.fields);
        out.append("\r\n");
        out.append(entity.body.view());
    }
    out.append("\r\n--");
    out.append(boundary);
    out.append("--\r\n");
}

int Fail(ParsedMessage& message, EngineStatus code) noexcept {
    message.status = code;
    return 0;
}

}  // namespace

int RenderMessageText(ParsedMessage& message, std::string& out) noexcept {
    const int rendered = GuardNoMemory(message.status, [&] {
        Render(message, out);
        return 1;
    });
    // Swapping with a new string also frees the capacity, which clear() would keep.
    if (!rendered) std::string().swap(out);
    return rendered;
}

int SaveMessage(ParsedMessage& message, const char* fileName, bool overwrite) noexcept {
    if (fileName == nullptr) return Fail(message, status::kFailed);
    std::string text;
    if (!RenderMessageText(message, text)) return 0;
    platform::OutputFile file;
    platform::FileResult result = file.Create(fileName, overwrite);
    if (result == platform::FileResult::kOk) result = file.Write(text);
    // Close runs even after a failed step, but its result counts only when create and write
    // succeeded, so the first failure decides the status.
    platform::FileResult closed = file.Close();
    if (result == platform::FileResult::kOk) result = closed;
    if (result == platform::FileResult::kOk) return 1;
    return Fail(message,
                result == platform::FileResult::kNoMemory ? status::kNoMemory : status::kFailed);
}

}  // namespace eml
