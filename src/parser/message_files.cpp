/*
 * Loads a message from a file or from bytes in memory. Both entry points first parse an empty
 * text, which clears the message, then fill one string of their own and hand it to a common step.
 * That step moves the string into a shared buffer and parses it there, so fields and bodies are
 * views of those bytes. If it fails, the message is emptied again and returned with its failure
 * code.
 */
#include "parser/message_files.h"

#include "base/no_memory.h"
#include "platform/files.h"

namespace eml {

namespace {

int Fail(ParsedMessage& message, EngineStatus code) noexcept {
    message.status = code;
    return 0;
}

// The bytes become the message's buffer (the text ends at the first NUL);
// the parse reads them in place.
int ParseBytes(ParsedMessage& message, std::string&& bytes) noexcept {
    SharedText text;
    if (GuardNoMemory(message.status,
                      [&] {
                          text = SharedText::Adopted(std::move(bytes));
                          return true;
                      }) &&
        ParseMessageText(message, text) == 1) {
        return 1;
    }
    // Incomplete for lack of memory: leave no partial message behind.
    EngineStatus failure = message.status;
    // The code was read first because this second parse works on the same status; Fail then puts
    // it back.
    message.text.Clear();
    ParseMessage(message, true);
    return Fail(message, failure);
}

}  // namespace

int LoadMessage(ParsedMessage& message, const char* fileName) noexcept {
    message.text.Clear();
    ParseMessage(message, true);
    if (fileName == nullptr) return Fail(message, status::kInvalidParameter);
    std::string bytes;
    switch (platform::ReadWholeFile(fileName, bytes)) {
        case platform::FileResult::kOk:
            break;
        case platform::FileResult::kNoMemory:
            return Fail(message, status::kNoMemory);
        default:
            return Fail(message, status::kFailed);
    }
    return ParseBytes(message, std::move(bytes));
}

int LoadMessageText(ParsedMessage& message, std::string_view bytes) noexcept {
    message.text.Clear();
    ParseMessage(message, true);
    std::string copy;
    if (!RanWithoutExhaustion([&] { copy.assign(bytes); })) {
        return Fail(message, status::kNoMemory);
    }
    return ParseBytes(message, std::move(copy));
}

}  // namespace eml
