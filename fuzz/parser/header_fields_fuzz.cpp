// Fuzz target: any bytes as an entity's text, split into header fields and
// body, then every field query and accessor. Checks the two-call rule and
// that split results are consistent with the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/parsed_text_out.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Takes any callable with a buffer and a room, so the lambdas below can bind the node and any
// further arguments of their query.
template <class F>
void CheckText(F read) {
    const std::int32_t needed = read(nullptr, 0);
    if (needed < 0) return;  // memory exhaustion only
    Check(needed >= 1);
    std::string buffer(static_cast<std::size_t>(needed), 'x');
    // The short call comes first, and the full call after it must still succeed, so a refused read
    // may not disturb the next one. For a text of four characters, needed is 5: room 4 returns 5,
    // room 5 returns 4.
    Check(read(buffer.data(), needed - 1) == needed);  // too small: size again
    Check(read(buffer.data(), needed) == needed - 1);
    Check(std::strlen(buffer.c_str()) == static_cast<std::size_t>(needed - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Texts never hold a NUL: the engine's texts end at the first one.
    if (const void* nul = size == 0 ? nullptr : std::memchr(data, 0, size)) {
        text = text.substr(0, static_cast<const char*>(nul) - text.data());
    }
    const eml::SharedText shared(text);
    // Both modes must pass the same field checks; dropping the body may only leave node.body as
    // None.
    for (bool dropBody : {false, true}) {
        eml::MimeEntityNode node;
        eml::SplitHeaderText(node, shared, dropBody);
        Check(!dropBody || node.body.IsNone());
        for (const eml::ParsedField& field : node.fields) {
            Check(!field.name.empty());
            // A name ends before the colon that separates it from its body, so none may hold one.
            Check(field.name.view().find(':') == std::string_view::npos);
            (void)eml::NormalizeFieldText(field.body.view());
            // Every field is found again by its name.
            Check(eml::GetFieldBody(node.fields, field.name.view(), 0) != nullptr);
        }
        Check(node.body.size() <= size);

        eml::HeaderFieldIndex index;
        // The index and the free functions answer the same questions by separate calls; the checks
        // below hold them to the same counts, order and results.
        Check(index.Build(node.fields));
        const std::int32_t count = eml::DistinctFieldNameCount(node);
        Check(count == index.Count());
        std::size_t occurrences = 0;
        // Runs one past the last name, where Name must return null; the break then keeps that null
        // from being dereferenced below.
        for (std::int32_t i = 0; i <= count; ++i) {
            const eml::SharedText* name = index.Name(i);
            Check((name != nullptr) == (i < count));
            if (name == nullptr) break;
            // Compares pointers, not contents: both ways must lead to the same stored name.
            Check(eml::DistinctFieldName(node, i) == name);
            // Walks the occurrences of one name until the body is null. The lookup by name must
            // give the same pointer at every step, the closing null included.
            for (std::int32_t n = 0;; ++n) {
                const eml::SharedText* body = index.Body(i, n);
                Check(body == eml::GetFieldBody(node.fields, name->view(), n));
                // A negative occurrence number must act like its positive counterpart: -2 finds
                // what 2 finds.
                Check(body == eml::GetFieldBody(node.fields, name->view(), -n));
                if (body == nullptr) break;
                ++occurrences;
            }
        }
        // Every field must be reached exactly once through the index. One "To" and two "Received"
        // fields give 1 + 2 = 3 occurrences for three fields.
        Check(occurrences == node.fields.size());

        CheckText([&](char* b, std::int64_t s) { return eml::Subject(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::Description(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::ContentID(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::Encoding(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::ContentType(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::ContentSubtype(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::CharSet(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::DispositionType(node, b, s); });
        CheckText([&](char* b, std::int64_t s) { return eml::Filename(node, b, s); });
        CheckText([&](char* b, std::int64_t s) {
            return eml::GetDispositionParameter(node, "filename", true, b, s);
        });
        CheckText([&](char* b, std::int64_t s) {
            return eml::GetContentParameter(node, "boundary", b, s);
        });
    }
    // The node's own text gives the same split (cut at a NUL, as texts are).
    eml::MimeEntityNode owned;
    owned.text.Assign(text);
    // Read before SplitHeader, which leaves owned.text as None, so the length would be lost
    // afterwards.
    const std::size_t kept = owned.text.size();
    eml::SplitHeader(owned, false);
    Check(owned.text.IsNone());
    eml::MimeEntityNode viewed;
    // Cut to the length the owned text kept, so that both splits work on the same bytes and their
    // results can be compared.
    eml::SplitHeaderText(viewed, shared.Sub(shared.view().substr(0, kept)), false);
    Check(owned.fields.size() == viewed.fields.size());
    Check(owned.body == viewed.body);
    return 0;
}
