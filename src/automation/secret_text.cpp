#include "automation/secret_text.h"

#include <string.h>

#include <utility>

#include "zepo_runtime_code_page.h"
#include "zepo_runtime_string.h"

namespace eml::automation {

void Wipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates, so every byte that ever
    // held the text is in reach.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
}

EngineStatus SecretText::FromHost(const char16_t* text) noexcept {
    const std::u16string_view wide = runtime::StringView(text);
    std::string converted;
    if (!wide.empty() && runtime::Failed(runtime::ToCodePage(wide, &converted))) {
        Wipe(converted);
        return status::kNoMemory;
    }
    // Cut at a NUL, as every text is.
    const std::size_t nul = converted.find('\0');
    if (nul != std::string::npos) converted.resize(nul);
    Wipe(text_);
    present_ = !converted.empty();
    text_ = std::move(converted);
    Wipe(converted);  // a short text leaves its bytes behind in the source
    return status::kSuccess;
}

}  // namespace eml::automation
