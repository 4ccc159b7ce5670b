// The module's own entry points: the text of a status as the automation
// objects raise it, and the library's version. They sit beside the module
// rather than in the engine because the texts belong to the result codes.
#include <cstdint>
#include <string>

#include "automation/result_codes.h"
#include "engine/engine_api_support.h"
#include "engine/engine_handle.h"
#include "zepo_email.h"

extern "C" {

EML_API EmlStatus EmlGetStatusText(EmlStatus status, char* buffer, int32_t* size) {
    if (size == nullptr) return eml::status::kInvalidParameter;
    return eml::Guarded([&] {
        // Success and dialog outcomes are never raised, so they have no text.
        const std::string text = status >= eml::status::kSuccess
                                     ? std::string()
                                     : eml::ErrorDescription(eml::CodeOfStatus(status));
        return eml::HandOutText(text, buffer, size);
    });
}

EML_API EmlStatus EmlGetVersion(int32_t* major, int32_t* minor, int32_t* patch,
                                int32_t* abiVersion) {
    if (major != nullptr) *major = EML_VERSION_MAJOR;
    if (minor != nullptr) *minor = EML_VERSION_MINOR;
    if (patch != nullptr) *patch = EML_VERSION_PATCH;
    if (abiVersion != nullptr) *abiVersion = EML_ABI_VERSION;
    return eml::status::kSuccess;
}

}  // extern "C"
