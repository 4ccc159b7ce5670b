// The type library text, and the identifier text it carries. A refused text
// names its line and fault; an accepted one gives a library whose types are
// all found by name and by identifier, and whose descriptions keep the
// format's rules (retval last, a property put ends in an in value, class
// interfaces resolved). Every word of the input is also read as an
// identifier: one that parses formats back to the same digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/type_library.h"

using namespace eml::runtime;
using eml::runtime::fuzz::Check;

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void CheckGuidText(std::string_view word) {
    Guid g;
    if (!ParseGuid(word, &g)) return;
    Check(ParseGuid(word, nullptr));
    std::string_view bare = word.size() == 38 ? word.substr(1, 36) : word;
    const std::string formatted = FormatGuid(g, false);
    Check(formatted.size() == bare.size());
    for (std::size_t i = 0; i < bare.size(); ++i) Check(formatted[i] == Upper(bare[i]));
    Guid back;
    Check(ParseGuid(FormatGuid(g, true), &back) && back == g);
}

void CheckGuidWords(std::string_view text) {
    CheckGuidText(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = text.find_first_not_of(" \t\r\n(),=", pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n(),=", start);
        if (end == std::string_view::npos) end = text.size();
        CheckGuidText(text.substr(start, end - start));
        pos = end;
    }
}

void CheckMember(const MemberDesc& m) {
    for (std::size_t k = 0; k < m.params.size(); ++k) {
        const ParamDesc& p = m.params[k];
        Check(!p.name.empty());
        Check(!p.retval || (p.out && k + 1 == m.params.size()));
        Check(p.in || p.out);
    }
    if (m.kind == kInvokePropertyPut) Check(!m.params.empty() && !m.params.back().out);
}

void CheckLibrary(TypeLibrary* lib) {
    const LibraryDesc& d = lib->Describe();
    for (const TypeDesc& type : d.types) {
        Ref<TypeInfo> byName;
        Check(lib->GetTypeInfoOfName(type.name, byName.Put()) == kOk);
        Check(&byName->Describe() == &type);  // names are unique without case
        if (type.kind != TypeKind::kEnum) {
            Ref<TypeInfo> byGuid;
            Check(TypeInfoOf(lib, type.guid, byGuid.Put()) == kOk);
            Check(byGuid->Describe().guid == type.guid);
            Ref<TypeLibrary> back;
            Check(byGuid->GetLibrary(back.Put()) == kOk && &back->Describe() == &d);
        }
        for (const MemberDesc& m : type.members) CheckMember(m);
        for (const ImplementedDesc& i : type.interfaces) {
            Ref<TypeInfo> target;
            Check(lib->GetTypeInfoOfName(i.name, target.Put()) == kOk);
            const TypeDesc& t = target->Describe();
            Check(t.kind == TypeKind::kInterface || t.kind == TypeKind::kDispInterface);
            Check(t.guid == i.iid);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::IsolateRegistryFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckGuidWords(text);

    Ref<TypeLibrary> lib;
    std::string error;
    const Status s = ParseTypeLibrary(text, lib.Put(), &error);
    if (s != kOk) {
        Check(s == kInvalidArgument);
        Check(!lib && error.compare(0, 5, "line ") == 0);
        return 0;
    }
    Check(lib && error.empty());
    CheckLibrary(lib.get());
    return 0;
}
