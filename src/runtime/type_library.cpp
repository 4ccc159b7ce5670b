// Parsing of the type library text and the TypeLibrary / TypeInfo objects
// that hand its descriptions to hosts and to the generic dispatcher.
#include "runtime/type_library.h"

#include <charconv>
#include <new>
#include <vector>

#include "runtime/object_base.h"
#include "zepo_runtime_variant.h"

namespace eml::runtime {

namespace {

// Turns type library text into a LibraryDesc and serves it through shared objects.
// ParseTypeLibrary runs a Parser, which cuts each line into tokens and hands them to a handler
// chosen by the type that is open at that point; after the last line, Resolve links the names used
// to the types they mean. The finished description moves into a LoadedLibrary and does not change
// afterwards, so a LoadedTypeInfo needs only the library and an index. Lookups and duplicate
// checks share SameName, which ignores ASCII case.
char LowerAscii(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

// ---- Objects ----------------------------------------------------------------

class LoadedLibrary final : public ObjectBase<LoadedLibrary, TypeLibrary> {
  public:
    explicit LoadedLibrary(LibraryDesc desc) : desc_(std::move(desc)) {}
    void* FindInterface(const Guid& iid) noexcept {
        return iid == TypeLibrary::kIid ? static_cast<TypeLibrary*>(this) : nullptr;
    }
    const LibraryDesc& Describe() override { return desc_; }
    Status GetTypeInfoOfGuid(const Guid& guid, TypeInfo** out) override;
    Status GetTypeInfoOfName(std::string_view name, TypeInfo** out) override;
    Status InfoAt(std::size_t index, TypeInfo** out) noexcept;

  private:
    LibraryDesc desc_;
};

// A view of one entry in the library's types. It holds a Ref to the library because Describe
// returns a reference into the library's own storage, not a copy.
class LoadedTypeInfo final : public ObjectBase<LoadedTypeInfo, TypeInfo> {
  public:
    LoadedTypeInfo(LoadedLibrary* library, std::size_t index) : library_(library), index_(index) {}
    void* FindInterface(const Guid& iid) noexcept {
        return iid == TypeInfo::kIid ? static_cast<TypeInfo*>(this) : nullptr;
    }
    const TypeDesc& Describe() override { return library_->Describe().types[index_]; }
    Status GetLibrary(TypeLibrary** out) override {
        return library_->Query(TypeLibrary::kIid, reinterpret_cast<void**>(out));
    }

  private:
    Ref<LoadedLibrary> library_;
    std::size_t index_;
};

// index must be below desc_.types.size(); nothing checks it here, and both callers take it from
// their loops. Each call builds a new object, so two TypeInfo pointers for the same type can
// differ.
Status LoadedLibrary::InfoAt(std::size_t index, TypeInfo** out) noexcept {
    auto* info = new (std::nothrow) LoadedTypeInfo(this, index);
    if (info == nullptr) return kOutOfMemory;
    return info->QueryAndRelease(TypeInfo::kIid, reinterpret_cast<void**>(out));
}

Status LoadedLibrary::GetTypeInfoOfGuid(const Guid& guid, TypeInfo** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    for (std::size_t i = 0; i < desc_.types.size(); ++i) {
        // Enums carry no identifier in the text, so their guid must not take part in the match.
        // The first match in text order wins.
        if (desc_.types[i].kind != TypeKind::kEnum && desc_.types[i].guid == guid)
            return InfoAt(i, out);
    }
    return kElementNotFound;
}

Status LoadedLibrary::GetTypeInfoOfName(std::string_view name, TypeInfo** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    for (std::size_t i = 0; i < desc_.types.size(); ++i) {
        if (SameName(desc_.types[i].name, name)) return InfoAt(i, out);
    }
    return kElementNotFound;
}

// ---- Parser -----------------------------------------------------------------

// Splits one line into words and the punctuation ( ) , =.
std::vector<std::string_view> Tokens(std::string_view line) {
    // The views point into line and are valid only as long as its text. As an example, "propget 2
    // Name(out retval string pVal)" gives nine tokens: propget, 2, Name, (, out, retval, string,
    // pVal and the closing parenthesis.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        if (c == '(' || c == ')' || c == ',' || c == '=') {
            out.push_back(line.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '(' && line[i] != ')' && line[i] != ',' && line[i] != '=' &&
               line[i] != '#')
            ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Succeeds only when the whole word is a number in range: "-4" passes, while "12x", "+1" and an
// empty word fail.
bool ParseInt(std::string_view word, std::int32_t* out) {
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), *out);
    return ec == std::errc() && ptr == word.data() + word.size();
}

struct BaseType {
    std::string_view word;
    std::uint16_t type;
};
// Param searches this table before it takes a word for a type name, so these words win over a
// library type of the same name. They match by exact case, unlike type names.
constexpr BaseType kBaseTypes[] = {
    {"int16", kVarInt16},       {"int32", kVarInt32},     {"uint8", kVarUInt8},
    {"bool", kVarBool},         {"string", kVarString},   {"variant", kVarVariant},
    {"dispatch", kVarDispatch}, {"unknown", kVarUnknown}, {"error", kVarError},
};

class Parser {
  public:
    explicit Parser(std::string* error) : error_(error) {}
    bool Run(std::string_view text, LibraryDesc* lib);

  private:
    bool Fail(const char* what) {
        if (error_ != nullptr) *error_ = "line " + std::to_string(line_) + ": " + what;
        return false;
    }
    bool Library(const std::vector<std::string_view>& t, LibraryDesc* lib);
    bool TypeHeader(const std::vector<std::string_view>& t, LibraryDesc* lib);
    bool Member(const std::vector<std::string_view>& t, TypeDesc* type);
    bool Param(const std::vector<std::string_view>& t, std::size_t begin, std::size_t end,
               ParamDesc* p);
    bool EnumValue(const std::vector<std::string_view>& t, TypeDesc* type);
    bool Implemented(const std::vector<std::string_view>& t, TypeDesc* type);
    bool Resolve(LibraryDesc* lib);

    std::string* error_;
    int line_ = 0;
    std::ptrdiff_t open_ = -1;  // index of the type being read
    bool haveLibrary_ = false;
};

bool Parser::Run(std::string_view text, LibraryDesc* lib) {
    std::size_t pos = 0;
    // The <= lets text that ends in a newline give one last empty line, which is skipped. The loop
    // ends because the last line moves pos to text.size() + 1.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_;
        std::vector<std::string_view> t = Tokens(line);
        if (t.empty()) continue;
        bool ok;
        // Fetched again for each line because push_back in TypeHeader can move the elements of
        // types; for the same reason open_ is an index and not a pointer.
        TypeDesc* open = open_ >= 0 ? &lib->types[static_cast<std::size_t>(open_)] : nullptr;
        if (t[0] == "library")
            ok = Library(t, lib);
        else if (!haveLibrary_)
            return Fail("expected library");
        else if (open == nullptr)
            ok = TypeHeader(t, lib);
        else if (t[0] == "end" && t.size() == 1) {
            // The size test above leaves room for an enum value named end: "end = 3" has three
            // tokens and goes on to EnumValue.
            open_ = -1;
            ok = true;
        } else if (open->kind == TypeKind::kEnum)
            ok = EnumValue(t, open);
        else if (open->kind == TypeKind::kClass)
            ok = Implemented(t, open);
        else
            ok = Member(t, open);
        if (!ok) return false;
    }
    if (!haveLibrary_) return Fail("expected library");
    if (open_ >= 0) return Fail("missing end");
    return Resolve(lib);
}

bool Parser::Library(const std::vector<std::string_view>& t, LibraryDesc* lib) {
    if (haveLibrary_ || t.size() != 4 || !ParseGuid(t[2], &lib->guid))
        return Fail("bad library line");
    // "2.0" splits at index 1 into major 2 and minor 0. "1.2.3" fails, because ParseInt would have
    // to consume all of "2.3".
    std::size_t dot = t[3].find('.');
    std::int32_t major = 0, minor = 0;
    if (dot == std::string_view::npos || !ParseInt(t[3].substr(0, dot), &major) ||
        !ParseInt(t[3].substr(dot + 1), &minor) || major < 0 || major > 0xFFFF || minor < 0 ||
        minor > 0xFFFF)
        return Fail("bad library version");
    lib->name = t[1];
    lib->major = static_cast<std::uint16_t>(major);
    lib->minor = static_cast<std::uint16_t>(minor);
    haveLibrary_ = true;
    return true;
}

bool Parser::TypeHeader(const std::vector<std::string_view>& t, LibraryDesc* lib) {
    TypeDesc type;
    if (t[0] == "enum" && t.size() == 2) {
        type.kind = TypeKind::kEnum;
    } else if (t[0] == "interface" && (t.size() == 3 || (t.size() == 4 && t[3] == "dual"))) {
        type.kind = TypeKind::kInterface;
    } else if (t[0] == "dispinterface" && t.size() == 3) {
        type.kind = TypeKind::kDispInterface;
    } else if (t[0] == "class" && t.size() == 3) {
        type.kind = TypeKind::kClass;
    } else {
        return Fail("expected enum, interface, dispinterface or class");
    }
    if (type.kind != TypeKind::kEnum && !ParseGuid(t[2], &type.guid)) return Fail("bad identifier");
    type.name = t[1];
    // All kinds of type share one set of names, since Resolve and GetTypeInfoOfName look a type up
    // by name alone.
    for (const TypeDesc& other : lib->types) {
        if (SameName(other.name, type.name)) return Fail("duplicate type name");
    }
    lib->types.push_back(std::move(type));
    open_ = static_cast<std::ptrdiff_t>(lib->types.size() - 1);
    return true;
}

// Reads the tokens from begin up to, but not including, end. The last two are the type and the
// name, and those before them are attributes: in "out retval int32 pTotal" the loop takes out and
// retval and stops at int32.
bool Parser::Param(const std::vector<std::string_view>& t, std::size_t begin, std::size_t end,
                   ParamDesc* p) {
    if (end - begin < 2) return Fail("parameter needs a type and a name");
    p->in = false;
    bool sawIn = false;
    std::size_t i = begin;
    for (; i + 2 < end; ++i) {
        if (t[i] == "in")
            sawIn = true;
        else if (t[i] == "out")
            p->out = true;
        else if (t[i] == "retval")
            p->retval = p->out = true;
        else if (t[i] == "optional")
            p->optional = true;
        else
            return Fail("unknown parameter attribute");
    }
    // With no attribute a parameter is in. out or retval alone turns that off, so a parameter that
    // goes both ways must spell out in as well.
    p->in = sawIn || !p->out;
    p->name = t[end - 1];
    std::string_view type = t[end - 2];
    for (const BaseType& b : kBaseTypes) {
        if (b.word == type) {
            p->type = b.type;
            return true;
        }
    }
    p->typeName = type;  // resolved once every type is known
    return true;
}

bool Parser::Member(const std::vector<std::string_view>& t, TypeDesc* type) {
    MemberDesc m;
    std::size_t i = 0;
    if (t[i] == "hidden") {
        m.hidden = true;
        ++i;
    }
    // Makes the reads up to t[i + 3] stay in range; a line with nothing but hidden also fails
    // here.
    if (i + 4 > t.size()) return Fail("bad member line");
    if (t[i] == "method")
        m.kind = kInvokeMethod;
    else if (t[i] == "propget")
        m.kind = kInvokePropertyGet;
    else if (t[i] == "propput")
        m.kind = kInvokePropertyPut;
    else
        return Fail("expected method, propget or propput");
    if (!ParseInt(t[i + 1], &m.id)) return Fail("bad dispatch id");
    m.name = t[i + 2];
    if (t[i + 3] != "(" || t.back() != ")") return Fail("expected parameter list");
    // p and close bound the tokens between the parentheses. For "method 1 Foo()" both are 4, so
    // the loop does not run and the list stays empty.
    std::size_t p = i + 4, close = t.size() - 1;
    while (p < close) {
        std::size_t q = p;
        while (q < close && t[q] != ",") ++q;
        ParamDesc param;
        if (!Param(t, p, q, &param)) return false;
        m.params.push_back(std::move(param));
        p = q + 1;
        // In "(int32 a,)" p lands on the closing parenthesis after the comma. An empty slot
        // between two commas is refused by Param instead, as it has fewer than two tokens.
        if (q < close && p == close) return Fail("trailing comma");
    }
    for (std::size_t k = 0; k < m.params.size(); ++k) {
        if (m.params[k].retval && k + 1 != m.params.size()) return Fail("retval must be last");
    }
    if (m.kind == kInvokePropertyPut && (m.params.empty() || m.params.back().out))
        return Fail("property put needs an in value last");
    // A propget and a propput may share id 2 because their kinds differ, but then they must share
    // the name too. The inequality below catches both one name with two ids and one id with two
    // names.
    for (const MemberDesc& other : type->members) {
        if (other.id == m.id && other.kind == m.kind) return Fail("duplicate dispatch id");
        if (SameName(other.name, m.name) != (other.id == m.id))
            return Fail("one name, one dispatch id");
    }
    type->members.push_back(std::move(m));
    return true;
}

bool Parser::EnumValue(const std::vector<std::string_view>& t, TypeDesc* type) {
    EnumValueDesc v;
    if (t.size() != 3 || t[1] != "=" || !ParseInt(t[2], &v.value))
        return Fail("expected NAME = value");
    v.name = t[0];
    type->values.push_back(std::move(v));
    return true;
}

bool Parser::Implemented(const std::vector<std::string_view>& t, TypeDesc* type) {
    ImplementedDesc d;
    std::size_t i = 0;
    if (i < t.size() && t[i] == "default") {
        d.isDefault = true;
        ++i;
    }
    if (i < t.size() && t[i] == "source") {
        d.isSource = true;
        ++i;
    } else if (i < t.size() && t[i] == "interface") {
        ++i;
    } else
        return Fail("expected interface or source");
    // Exactly one token must remain. This also stops a line that ends after the keyword, where
    // t[i] would be out of range.
    if (i + 1 != t.size()) return Fail("expected an interface name");
    d.name = t[i];
    type->interfaces.push_back(std::move(d));
    return true;
}

// Runs after the last line, so a member can name a type declared further down. It changes fields
// but adds nothing to types, so the pointers from find stay valid.
bool Parser::Resolve(LibraryDesc* lib) {
    auto find = [&](std::string_view name) -> const TypeDesc* {
        for (const TypeDesc& type : lib->types) {
            if (SameName(type.name, name)) return &type;
        }
        return nullptr;
    };
    for (TypeDesc& type : lib->types) {
        for (MemberDesc& m : type.members) {
            for (ParamDesc& p : m.params) {
                if (p.typeName.empty()) continue;
                const TypeDesc* ref = find(p.typeName);
                if (ref == nullptr || ref->kind == TypeKind::kClass) {
                    line_ = 0;
                    return Fail(("unknown type " + p.typeName).c_str());
                }
                // typeName is kept, so the description still tells which enum or interface was
                // meant.
                p.type = ref->kind == TypeKind::kEnum ? kVarInt32 : kVarDispatch;
            }
        }
        for (ImplementedDesc& d : type.interfaces) {
            const TypeDesc* ref = find(d.name);
            if (ref == nullptr ||
                (ref->kind != TypeKind::kInterface && ref->kind != TypeKind::kDispInterface)) {
                line_ = 0;
                return Fail(("unknown interface " + d.name).c_str());
            }
            d.iid = ref->guid;
        }
    }
    return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts keep bytes above 0x7F from becoming negative values; such bytes must match
        // exactly.
        if (LowerAscii(static_cast<unsigned char>(a[i])) !=
            LowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool SameName(std::u16string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Units above 0x7F are refused before LowerAscii, whose cast to char would drop their high
        // bits: 0x0161 would otherwise match 'a'.
        if (a[i] > 0x7F || LowerAscii(a[i]) != LowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

Status ParseTypeLibrary(std::string_view text, TypeLibrary** out, std::string* error) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    // The function is noexcept, so a bad_alloc from the strings, the vectors or new has to become
    // a status here; escaping, it would end the program.
    try {
        LibraryDesc lib;
        Parser parser(error);
        if (!parser.Run(text, &lib)) return kInvalidArgument;
        auto* loaded = new LoadedLibrary(std::move(lib));
        return loaded->QueryAndRelease(TypeLibrary::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status TypeInfoOf(TypeLibrary* library, const Guid& guid, TypeInfo** out) noexcept {
    if (library == nullptr) return kNullPointer;
    // GetTypeInfoOfGuid is not noexcept, so its bad_alloc is turned into a status before it can
    // leave this noexcept function.
    try {
        return library->GetTypeInfoOfGuid(guid, out);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime
