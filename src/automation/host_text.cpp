/*
 * Carries text between the host's wide strings and 8-bit mail text: the way in is one conversion
 * that the argument form reuses, folding its result into two engine statuses, and the way out
 * checks the pointer and leaves the rest to the runtime.
 */
#include "automation/host_text.h"

#include <string>

#include "zepo_runtime_code_page.h"

namespace eml::automation {

runtime::Status TextFromHost(const char16_t* text, MailString* out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    const std::u16string_view wide = runtime::StringView(text);
    if (wide.empty()) {
        out->Clear();
        return runtime::kOk;
    }
    std::string converted;
    // Converting into a local first keeps the old *out whole when this fails.
    runtime::Status s = runtime::ToCodePage(wide, &converted);
    if (runtime::Failed(s)) return s;
    out->Adopt(std::move(converted));  // cut at a NUL, which may leave nothing
    if (out->empty()) out->Clear();
    return runtime::kOk;
}

EngineStatus ArgumentFromHost(const char16_t* text, MailString* out) noexcept {
    return runtime::Succeeded(TextFromHost(text, out)) ? status::kSuccess : status::kNoMemory;
}

runtime::Status TextToHost(const MailString& text, runtime::String* out) noexcept {
    return TextToHost(text.view(), out);
}

runtime::Status TextToHost(std::string_view text, runtime::String* out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    return runtime::FromCodePage(text, out);
}

}  // namespace eml::automation
