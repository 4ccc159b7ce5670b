// Fuzz target: any bytes as a "Content-Type" and a "Content-Disposition"
// body, parsed, and every parameter looked up again by its name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "parser/header_parameters.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Holds for any parsed value, whether its parse succeeded or not, and so is run after all three
// parsers.
void CheckValue(const eml::HeaderValue& value) {
    for (const eml::HeaderParameter& parameter : value.parameters) {
        Check(!parameter.name.empty());
        // front and back need a name that is not empty, which the check before this one ensures.
        // Only spaces are ruled out at the ends.
        Check(parameter.name.view().front() != ' ' && parameter.name.view().back() != ' ');
        const eml::MailString* found = eml::GetParameter(value, parameter.name.view());
        // Only asks that something is found, not that it is this very parameter, because names may
        // repeat in one value.
        Check(found != nullptr);
        // Works on a copy, since CleanFileName changes its argument in place and the parsed value
        // must stay as it is.
        std::string cleaned(found->view());
        eml::CleanFileName(cleaned);
        Check(cleaned.find_first_of("\\/:*?\"<>|") == std::string::npos);
    }
    (void)eml::GetParameter(value, "boundary");
    (void)eml::GetParameter(value, "charset");
    (void)eml::GetParameter(value, static_cast<const char*>(nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Texts never hold a NUL: the engine's texts end at the first one.
    if (const void* nul = size == 0 ? nullptr : std::memchr(data, 0, size)) {
        text = text.substr(0, static_cast<const char*>(nul) - text.data());
    }
    eml::HeaderValue contentType;
    const int typeResult = eml::ParseContentType(contentType, text);
    Check(typeResult == 0 || typeResult == 1);
    Check(typeResult == 0 || (!contentType.type.empty() && !contentType.subtype.empty()));
    // A failed parse must leave no subtype and no parameters; whether a type was set is not
    // checked.
    if (typeResult == 0) Check(contentType.subtype.IsNone() && contentType.parameters.empty());
    CheckValue(contentType);

    eml::HeaderValue disposition;
    const int dispositionResult = eml::ParseDisposition(disposition, text);
    // The result must say exactly whether a type is present, so parameters alone do not make it 1.
    Check(dispositionResult == (disposition.type.IsPresent() ? 1 : 0));
    CheckValue(disposition);

    eml::HeaderValue parameters;
    // Reads the same bytes as a bare parameter list with no type before it, which puts the start
    // of the input straight into the parameter parser.
    eml::ParseParameters(parameters, text);
    CheckValue(parameters);
    return 0;
}
