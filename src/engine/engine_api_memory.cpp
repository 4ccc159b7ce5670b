// Entry points for parsed messages held in memory: loading one from bytes,
// rendering its text without a file, and the bytes it was read from.

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "parser/message_files.h"
#include "parser/mime_tree.h"
#include "writer/parsed_message_writer.h"
#include "zepo_email.h"

using namespace eml;

namespace {

// CheckHandle takes a mask with one bit for each accepted kind, at the position of the kind's
// value: a kind of 2 gives the mask 4.
constexpr unsigned kParsedOnly = 1u << kKindParsed;

}  // namespace

extern "C" {

EmlStatus EmlLoadMessageFromMemory(EmlHandle** message, const void* bytes, int32_t length) {
    // A length of 0 is accepted as long as bytes is not null. A negative one must stop here,
    // because the cast to size_t below would turn -1 into a huge length.
    if (message == nullptr || bytes == nullptr || length < 0) return status::kInvalidParameter;
    return Guarded([&] {
        auto parsed = std::make_unique<ParsedMessage>();
        const std::string_view text(static_cast<const char*>(bytes),
                                    static_cast<std::size_t>(length));
        if (LoadMessageText(*parsed, text) != 1) return parsed->status;
        // NewHandle gets the raw pointer while the unique_ptr still owns the message, so a failed
        // call frees it on return. Ownership passes on with release() once the handle exists, and
        // the caller's variable is written last.
        EmlHandle* handle = NewHandle(parsed.get(), kKindParsed);
        if (handle == nullptr) return status::kNoMemory;
        parsed.release();
        *message = handle;
        return status::kSuccess;
    });
}

EmlStatus EmlRenderMessage(EmlHandle* message, char* buffer, int32_t* size) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    ParsedMessage& parsed = ObjectOf<ParsedMessage>(message);
    return Guarded([&] {
        std::string text;
        // The whole text is built before anything goes to the caller, so a failed rendering leaves
        // buffer and *size untouched.
        if (RenderMessageText(parsed, text) != 1) return parsed.status;
        return HandOutText(text, buffer, size);
    });
}

EmlStatus EmlGetOriginalMessage(EmlHandle* message, void* buffer, int32_t* size) {
    EngineStatus checked = CheckHandle(message, kParsedOnly);
    if (checked != status::kSuccess) return checked;
    if (size == nullptr) return status::kInvalidParameter;
    return HandOutBytes(ObjectOf<ParsedMessage>(message).original.view(), buffer, size);
}

}  // extern "C"
