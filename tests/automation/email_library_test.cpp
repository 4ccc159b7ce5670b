// The type libraries against the public C++ header: every interface, event
// interface, enumeration and class of each, with the same members, dispatch
// ids, kinds and parameters in the same order. The header is read as text,
// so a member added to one side only fails here.
#include "automation/email_library.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/type_library.h"
#include "zepo_email_automation.h"

namespace eml::automation {
namespace {

using runtime::kVarBool;
using runtime::kVarDispatch;
using runtime::kVarInt16;
using runtime::kVarInt32;
using runtime::kVarString;
using runtime::kVarUnknown;
using runtime::kVarVariant;

// The EML_SOURCE_DIR macro leads to the source tree. A header that cannot be opened raises no
// error here: the text comes back empty, no pattern matches, and the type counts at the end of
// HeaderAndLibrariesAgree fail.
std::string HeaderText() {
    std::ifstream in(std::string(EML_SOURCE_DIR) + "/include/zepo_email_automation.h");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Folds runs of spaces and newlines into one space and trims both ends, so that a declaration
// broken over two lines reads like one on a single line. Tabs and carriage returns are kept as
// ordinary characters. "\n    String  name " becomes "String name".
std::string Squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

// A member as the header declares it, in the type library's terms.
struct HeaderParam {
    std::string name;
    std::uint16_t type = 0;
    // Set for enumerations and interfaces, empty for the built-in types; the library's typeName is
    // compared with it directly, so both sides must agree on when it is empty.
    std::string typeName;
    bool out = false;
};
struct HeaderMember {
    std::string name;
    runtime::DispatchId id = 0;
    // Stays a method unless ParseHeader finds a get_ or put_ prefix, which it then strips from the
    // name.
    runtime::InvokeKind kind = runtime::kInvokeMethod;
    std::vector<HeaderParam> params;
};
struct HeaderInterface {
    // Kept as the text between the quotes of the GuidLiteral, not as a parsed Guid, because the
    // comparison is made on text.
    std::string guid;
    std::vector<HeaderMember> members;
};

struct Header {
    std::map<std::string, HeaderInterface> interfaces;
    // The values sit in a vector because the comparison goes by position: the order of declaration
    // counts, which a map keyed by value name would lose.
    std::map<std::string, std::vector<std::pair<std::string, std::int32_t>>> enums;
    std::map<std::string, std::string> classes;  // name -> identifier text
};

// Turns one parameter declaration into library terms. "IZMimeEntities** pVal" gives the name pVal,
// out set, the type kVarDispatch and the typeName IZMimeEntities. The header has to put the stars
// next to the type, since whatever follows the last space is taken as the name.
HeaderParam ParamOf(const std::string& text, const Header& header) {
    HeaderParam p;
    std::string decl = Squeeze(text);
    std::size_t space = decl.rfind(' ');
    p.name = decl.substr(space + 1);
    std::string type = decl.substr(0, space);
    // One star is enough to make a parameter an output, so an interface passed in has to be
    // declared by a typedef or plain name for out to stay false.
    p.out = !type.empty() && type.back() == '*';
    std::string base = type;
    while (!base.empty() && base.back() == '*') base.pop_back();
    // Types that the library names by a variant type code alone; they leave typeName empty. The
    // text must match exactly, including the std:: prefix.
    static const std::map<std::string, std::uint16_t> kBase = {
        {"std::int16_t", kVarInt16}, {"std::int32_t", kVarInt32}, {"String", kVarString},
        {"VariantBool", kVarBool},   {"Variant", kVarVariant},    {"Unknown", kVarUnknown},
    };
    if (auto it = kBase.find(base); it != kBase.end()) {
        p.type = it->second;
    } else if (header.enums.count(base) != 0) {
        // An enumeration travels as a 32-bit integer but keeps its name, so swapping one
        // enumeration for another still shows up as a difference.
        p.type = kVarInt32;
        p.typeName = base;
    } else {
        // Whatever is neither built in nor a known enumeration counts as an interface. A misspelt
        // type therefore lands here too and fails later, when it is compared with the library.
        p.type = kVarDispatch;
        p.typeName = base;
    }
    return p;
}

// Enumerations have to be collected before the classes: ParamOf looks them up in header.enums, and
// one that is not there yet would be taken for an interface.
Header ParseHeader() {
    Header header;
    const std::string text = HeaderText();
    const std::regex enumBlock(R"(enum (\w+) : std::int32_t \{([^}]*)\};)");
    // A value needs an explicit decimal number and a comma after it, the last one of the block
    // included. An entry written otherwise is skipped, and the value count then differs from the
    // library's.
    const std::regex enumValue(R"((\w+) = (-?\d+),)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), enumBlock);
         it != std::sregex_iterator(); ++it) {
        auto& values = header.enums[(*it)[1]];
        // The match is copied into a named string because the regex iterator keeps iterators into
        // it; a temporary would be gone before the loop reads them.
        const std::string body = (*it)[2];
        for (auto v = std::sregex_iterator(body.begin(), body.end(), enumValue);
             v != std::sregex_iterator(); ++v)
            values.emplace_back((*v)[1], std::stoi((*v)[2]));
    }
    // Captures the name, the base, the identifier and the body. The body may not contain a closing
    // brace, so an interface with an inline function body would not match at all. The raw strings
    // use the delimiter re because the pattern itself contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    const std::regex classBlock(
        R"re(class (\w+) : public ([\w:]+) \{\s*public:\s*static constexpr Guid kIid = )re"
        R"re(GuidLiteral\("([^"]+)"\);([^}]*)\};)re");
    // The dispatch id is taken from the comment behind each pure virtual function, so that comment
    // is part of what is tested: without the number the member is not found. The parameter list
    // may span lines, since the pattern accepts anything but a closing parenthesis.
    const std::regex member(R"(virtual Status (\w+)\(([^)]*)\) = 0;\s*// (-?\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), classBlock);
         it != std::sregex_iterator(); ++it) {
        HeaderInterface& iface = header.interfaces[(*it)[1]];
        iface.guid = (*it)[3];
        // An extended interface begins with the members of the one it extends.
        if (const std::string base = (*it)[2]; base != "runtime::Dispatch") {
            // C++ requires a base class to be defined first, so a base that matches the pattern is
            // already in the map. Its members are copied, with their ids, ahead of the interface's
            // own.
            auto extended = header.interfaces.find(base);
            if (extended != header.interfaces.end()) iface.members = extended->second.members;
        }
        const std::string body = (*it)[4];
        for (auto m = std::sregex_iterator(body.begin(), body.end(), member);
             m != std::sregex_iterator(); ++m) {
            HeaderMember hm;
            hm.name = (*m)[1];
            hm.id = std::stoi((*m)[3]);
            // Both accessors of a property end up with the same name and differ in kind: get_Count
            // becomes Count as a property get, put_Count becomes Count as a property put.
            if (hm.name.rfind("get_", 0) == 0) {
                hm.kind = runtime::kInvokePropertyGet;
                hm.name.erase(0, 4);
            } else if (hm.name.rfind("put_", 0) == 0) {
                hm.kind = runtime::kInvokePropertyPut;
                hm.name.erase(0, 4);
            }
            // Splitting at each comma is enough while no parameter type contains one, as a
            // template with two arguments would. An empty list yields no parameters.
            std::stringstream params((*m)[2]);
            std::string param;
            while (std::getline(params, param, ','))
                if (!Squeeze(param).empty()) hm.params.push_back(ParamOf(param, header));
            iface.members.push_back(std::move(hm));
        }
    }
    // The captured name lacks the k in front and the ClassId behind: kZMailboxClassId is stored as
    // ZMailbox, the name the library gives the class.
    const std::regex classId(
        R"re(inline constexpr Guid k(\w+)ClassId =\s*GuidLiteral\("([^"]+)"\))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), classId);
         it != std::sregex_iterator(); ++it)
        header.classes[(*it)[1]] = (*it)[2];
    return header;
}

// The header's name of a type library interface: event interfaces drop
// their leading underscore.
std::string HeaderName(const std::string& name) {
    return name.rfind('_', 0) == 0 ? name.substr(1) : name;
}

// Compares by position, so two members that swap places fail even if both are otherwise right. The
// size checks are assertions because the loops index both vectors with one counter; a failed one
// leaves this function, not the whole test.
void ExpectSameMembers(const runtime::TypeDesc& type, const HeaderInterface& iface) {
    ASSERT_EQ(type.members.size(), iface.members.size()) << type.name;
    for (std::size_t i = 0; i < type.members.size(); ++i) {
        const runtime::MemberDesc& m = type.members[i];
        const HeaderMember& h = iface.members[i];
        SCOPED_TRACE(type.name + "." + m.name);
        EXPECT_EQ(m.name, h.name);
        EXPECT_EQ(m.id, h.id);
        EXPECT_EQ(m.kind, h.kind);
        ASSERT_EQ(m.params.size(), h.params.size());
        for (std::size_t k = 0; k < m.params.size(); ++k) {
            const runtime::ParamDesc& p = m.params[k];
            const HeaderParam& hp = h.params[k];
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.name, hp.name);
            EXPECT_EQ(p.type, hp.type);
            EXPECT_EQ(p.typeName, hp.typeName);
            // A variant travels as a Variant* whatever its direction.
            if (p.type != kVarVariant) {
                EXPECT_EQ(p.out, hp.out);
            }
            // Checked in one direction: a return value must be a pointer in the header, while an
            // output parameter need not be a return value. Unlike the check above, it covers
            // variants as well.
            if (p.retval) {
                EXPECT_TRUE(hp.out);
            }
        }
    }
}

// Checks one library against the header; returns the names it covered.
void ExpectLibraryMatches(runtime::TypeLibrary* library, const Header& header,
                          std::map<std::string, int>* seen) {
    // A failed assertion in the loop ends the check of this library, so the types after it stay
    // uncounted in seen and are reported as missing too.
    for (const runtime::TypeDesc& type : library->Describe().types) {
        SCOPED_TRACE(type.name);
        switch (type.kind) {
            case runtime::TypeKind::kEnum: {
                auto it = header.enums.find(type.name);
                ASSERT_NE(it, header.enums.end());
                ASSERT_EQ(it->second.size(), type.values.size());
                for (std::size_t i = 0; i < type.values.size(); ++i) {
                    EXPECT_EQ(it->second[i].first, type.values[i].name);
                    EXPECT_EQ(it->second[i].second, type.values[i].value);
                }
                ++(*seen)["enum " + type.name];
                break;
            }
            case runtime::TypeKind::kInterface:
            case runtime::TypeKind::kDispInterface: {
                // The name without the underscore is also the key in seen, so an event interface
                // is counted under the name the header uses.
                auto it = header.interfaces.find(HeaderName(type.name));
                ASSERT_NE(it, header.interfaces.end());
                // Identifiers are compared as text, so the header has to spell its literal exactly
                // as FormatGuid writes it.
                EXPECT_EQ(it->second.guid, runtime::FormatGuid(type.guid, false));
                ExpectSameMembers(type, it->second);
                ++(*seen)["interface " + HeaderName(type.name)];
                break;
            }
            case runtime::TypeKind::kClass: {
                auto it = header.classes.find(type.name);
                ASSERT_NE(it, header.classes.end());
                EXPECT_EQ(it->second, runtime::FormatGuid(type.guid, false));
                ++(*seen)["class " + type.name];
                break;
            }
        }
    }
}

TEST(EmailLibrary, BothLibrariesParseWithTheirIdentities) {
    runtime::Ref<runtime::TypeLibrary> email, variant;
    ASSERT_EQ(EmailLibrary(email.Put()), runtime::kOk);
    ASSERT_EQ(VariantLibrary(variant.Put()), runtime::kOk);
    EXPECT_EQ(email->Describe().name, "ZPEmlLib");
    EXPECT_EQ(email->Describe().guid, kLibraryId);
    EXPECT_EQ(email->Describe().major, kLibraryMajor);
    EXPECT_EQ(email->Describe().minor, kLibraryMinor);
    EXPECT_EQ(variant->Describe().guid, kVariantLibraryId);
    // Every text parses on its own too, with no complaint.
    std::string error;
    runtime::Ref<runtime::TypeLibrary> again;
    EXPECT_EQ(runtime::ParseTypeLibrary(EmailLibraryText(), again.Put(), &error), runtime::kOk)
        << error;
}

// One map counts the types of both libraries. A type that is in neither reads as 0, because the
// lookup inserts a zero, and one that is in both reads as 2; either differs from the expected 1.
TEST(EmailLibrary, HeaderAndLibrariesAgree) {
    const Header header = ParseHeader();
    runtime::Ref<runtime::TypeLibrary> email, variant;
    ASSERT_EQ(EmailLibrary(email.Put()), runtime::kOk);
    ASSERT_EQ(VariantLibrary(variant.Put()), runtime::kOk);
    std::map<std::string, int> seen;
    ExpectLibraryMatches(email.get(), header, &seen);
    ExpectLibraryMatches(variant.get(), header, &seen);
    // Nothing of the header is missing from the libraries, nothing is doubled.
    for (const auto& [name, e] : header.enums) EXPECT_EQ(seen["enum " + name], 1) << name;
    for (const auto& [name, i] : header.interfaces) EXPECT_EQ(seen["interface " + name], 1) << name;
    for (const auto& [name, c] : header.classes) EXPECT_EQ(seen["class " + name], 1) << name;
    // The parse of the header found what it must (a broken pattern finds nothing).
    EXPECT_EQ(header.enums.size(), 12u);
    // These totals are fixed numbers, so adding an interface to the header and the library also
    // means raising the count here.
    EXPECT_EQ(header.interfaces.size(), 19u);
    EXPECT_EQ(header.classes.size(), 11u);
}

// What the library says beyond the members: the classes' default and source
// interfaces, and which members are hidden.
TEST(EmailLibrary, ClassesNameTheirDefaultAndSourceInterfaces) {
    runtime::Ref<runtime::TypeLibrary> email;
    ASSERT_EQ(EmailLibrary(email.Put()), runtime::kOk);
    struct Row {
        Guid clsid;
        Guid defaultIid;
        Guid sourceIid;       // zero: none
        Guid otherSourceIid;  // zero: none
    };
    // Each row repeats the identifiers in C++ constants, so the library is checked against the
    // values a client compiles with.
    const Row rows[] = {
        {kZEPOSmtpClassId, IZEPOSmtpEx::kIid, IZEPOSmtpEventsEx::kIid, IZEPOSmtpEvents::kIid},
        {kZEPOPop3ClassId, IZEPOPop3Ex::kIid, IZEPOPop3EventsEx::kIid, IZEPOPop3Events::kIid},
        {kZEPOMessageClassId, IZEPOMessage::kIid, {}, {}},
        {kZMimeEntityClassId, IZMimeEntity::kIid, {}, {}},
        {kZMailboxClassId, IZMailbox::kIid, {}, {}},
        {kZHeaderFieldClassId, IZHeaderField::kIid, {}, {}},
        {kZMailboxesClassId, IZMailboxes::kIid, {}, {}},
        {kZHeaderFieldsClassId, IZHeaderFields::kIid, {}, {}},
        {kZMimeEntitiesClassId, IZMimeEntities::kIid, {}, {}},
        {kZMessagesClassId, IZMessages::kIid, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(runtime::FormatGuid(row.clsid));
        runtime::Ref<runtime::TypeInfo> info;
        ASSERT_EQ(email->GetTypeInfoOfGuid(row.clsid, info.Put()), runtime::kOk);
        const runtime::TypeDesc& type = info->Describe();
        ASSERT_EQ(type.kind, runtime::TypeKind::kClass);
        // A class without events lists its default interface alone. One with events lists three,
        // in a fixed order: the default, the default source and the other source, as the checks by
        // index below expect.
        ASSERT_EQ(type.interfaces.size(), row.sourceIid == Guid{} ? 1u : 3u);
        EXPECT_EQ(type.interfaces[0].iid, row.defaultIid);
        EXPECT_TRUE(type.interfaces[0].isDefault && !type.interfaces[0].isSource);
        if (type.interfaces.size() == 3) {
            EXPECT_EQ(type.interfaces[1].iid, row.sourceIid);
            EXPECT_TRUE(type.interfaces[1].isDefault && type.interfaces[1].isSource);
            // The event alone stays reachable by its identifier.
            EXPECT_EQ(type.interfaces[2].iid, row.otherSourceIid);
            EXPECT_TRUE(!type.interfaces[2].isDefault && type.interfaces[2].isSource);
        }
    }
    for (const runtime::TypeDesc& type : email->Describe().types) {
        // Hidden must hold for the enumerator member and for no other, so both a missing and a
        // stray hidden attribute fail.
        for (const runtime::MemberDesc& m : type.members)
            EXPECT_EQ(m.hidden, m.id == runtime::kDispidNewEnum) << type.name << "." << m.name;
    }
}

}  // namespace
}  // namespace eml::automation
