#include "automation/object_text.h"

#include <cstdint>
#include <new>
#include <vector>

#include "zepo_runtime_code_page.h"

namespace eml::automation {

namespace {

// True when every byte is ASCII other than NUL and ESC (ESC starts the shift
// sequences of stateful character sets, which a locale never uses, but a
// text in one must not be widened byte by byte).
bool PlainAscii(std::string_view text) noexcept {
    unsigned bad = 0;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        bad |= (b >> 7) | static_cast<unsigned>(b == 0x1B) | static_cast<unsigned>(b == 0);
    }
    return bad == 0;
}

}  // namespace

runtime::Status TextToHostFast(std::string_view text, runtime::String* out) noexcept {
    if (out == nullptr) return runtime::kNullPointer;
    *out = nullptr;
    if (text.empty()) return runtime::kOk;
    if (!PlainAscii(text)) return runtime::FromCodePage(text, out);
    if (text.size() > 0x3FFFFFF0u) return runtime::kOutOfMemory;
    runtime::String wide = runtime::AllocStringOfLength(static_cast<std::uint32_t>(text.size()));
    if (wide == nullptr) return runtime::kOutOfMemory;
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    *out = wide;
    return runtime::kOk;
}

runtime::Status DecodedTextToHost(std::string_view text, DecodedKind, std::string_view,
                                  runtime::String* out) noexcept {
    // The one place where decoded texts are read in the charset they were
    // written in, once the parser hands them out in UTF-8; until then the
    // default code page applies, as for every other text.
    return TextToHostFast(text, out);
}

void ReleaseDeferred(runtime::Unknown* object) noexcept {
    if (object == nullptr) return;
    thread_local std::vector<runtime::Unknown*>* pending = nullptr;
    if (pending != nullptr) {
        try {
            pending->push_back(object);
            return;
        } catch (const std::bad_alloc&) {
            // No room to queue it: release it here, nesting one level.
            object->Release();
            return;
        }
    }
    std::vector<runtime::Unknown*> queue;
    pending = &queue;
    object->Release();
    while (!queue.empty()) {
        runtime::Unknown* next = queue.back();
        queue.pop_back();
        next->Release();
    }
    pending = nullptr;
}

}  // namespace eml::automation
