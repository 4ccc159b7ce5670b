// Type library text: what it describes, and the faults it is refused for.
#include <gtest/gtest.h>

#include "runtime/type_library.h"

namespace eml::runtime {
namespace {

// The tests index into the description by position, so the order of the blocks and member lines
// matters. COLOR becomes types[0], and the five member lines of IThing become members[0] to
// members[4]. A line added in the middle shifts the indexes used below.
constexpr char kLibrary[] = R"(library DemoLib {B73D9D12-0955-4EDF-A383-92632BC32B5A} 2.0
# a comment line
enum COLOR
  COLOR_RED = 1
  COLOR_BLUE = -2
end
interface IThing {462F3C65-26F0-48E4-9641-575B7FAF83F0} dual
  method 1 Paint(COLOR nColor, optional variant vWhere, out retval int16 pReturnVal)
  propget 2 Peer(out retval IThing ppPeer)
  propput 3 Label(string newVal)
  propget 3 Label(out retval string pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end
dispinterface _IThingEvents {A11FAB36-935B-480E-9165-6EFC34C1406D}
  method 1 Changed(int32 nHow)
end
class Thing {9463C31F-E763-403D-83A9-3A529A2E27B8}
  default interface IThing
  default source _IThingEvents
end
)";

TEST(TypeLibrary, DescribesInterfacesEnumsAndClasses) {
    Ref<TypeLibrary> lib;
    std::string error;
    // ASSERT rather than EXPECT, because lib is dereferenced on the next line and would be null
    // after a refusal.
    ASSERT_EQ(ParseTypeLibrary(kLibrary, lib.Put(), &error), kOk) << error;
    const LibraryDesc& d = lib->Describe();
    EXPECT_EQ(d.name, "DemoLib");
    EXPECT_EQ(d.major, 2);
    EXPECT_EQ(d.minor, 0);
    // One entry per block: the enumeration, the interface, the dispatch interface and the class.
    // The line starting with # adds nothing.
    ASSERT_EQ(d.types.size(), 4u);
    EXPECT_EQ(d.types[0].kind, TypeKind::kEnum);
    ASSERT_EQ(d.types[0].values.size(), 2u);
    EXPECT_EQ(d.types[0].values[1].value, -2);

    Ref<TypeInfo> thing;
    // The text declares the name as IThing, so this lookup also shows that case does not matter.
    ASSERT_EQ(lib->GetTypeInfoOfName("ithing", thing.Put()), kOk);
    const TypeDesc& t = thing->Describe();
    EXPECT_EQ(t.kind, TypeKind::kInterface);
    // The put and the get of Label share dispatch id 3 but stay two members, which makes five and
    // not four.
    ASSERT_EQ(t.members.size(), 5u);
    const MemberDesc& paint = t.members[0];
    ASSERT_EQ(paint.params.size(), 3u);
    EXPECT_EQ(paint.params[0].type, kVarInt32);  // an enumeration travels as int32
    EXPECT_EQ(paint.params[0].typeName, "COLOR");
    EXPECT_TRUE(paint.params[1].optional);
    // Writing "out" drops the default direction, so a return value must not also count as an
    // input.
    EXPECT_TRUE(paint.params[2].retval && paint.params[2].out && !paint.params[2].in);
    // Peer names IThing, a dual interface of the same text, and such a parameter travels as a
    // dispatch pointer.
    EXPECT_EQ(t.members[1].params[0].type, kVarDispatch);
    EXPECT_TRUE(t.members[4].hidden);
    EXPECT_EQ(t.members[4].id, kDispidNewEnum);

    Ref<TypeInfo> cls;
    ASSERT_EQ(
        lib->GetTypeInfoOfGuid(GuidLiteral("9463C31F-E763-403D-83A9-3A529A2E27B8"), cls.Put()),
        kOk);
    const TypeDesc& c = cls->Describe();
    ASSERT_EQ(c.interfaces.size(), 2u);
    EXPECT_TRUE(c.interfaces[1].isSource && c.interfaces[1].isDefault);
    // The class line gives just the name _IThingEvents; the parser has to resolve it to the GUID
    // of that block.
    EXPECT_EQ(c.interfaces[1].iid, GuidLiteral("A11FAB36-935B-480E-9165-6EFC34C1406D"));

    Ref<TypeLibrary> back;
    ASSERT_EQ(cls->GetLibrary(back.Put()), kOk);
    // Addresses are compared, not contents: a type must lead back to the very library it came
    // from, not to an equal copy.
    EXPECT_EQ(&back->Describe(), &lib->Describe());
    Ref<TypeInfo> none;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(Guid{}, none.Put()), kElementNotFound);
}

TEST(TypeLibrary, RefusesMalformedText) {
    const std::string head = "library L {B73D9D12-0955-4EDF-A383-92632BC32B5A} 1.0\n";
    const std::string iface = "interface I {462F3C65-26F0-48E4-9641-575B7FAF83F0}\n";
    // The error field holds a piece of the message, not the whole of it. Rows for faults that are
    // not tied to one line here, such as a missing end or an unknown type, leave the line number
    // out.
    struct Row {
        std::string text;
        const char* error;
    } rows[] = {
        {"", "expected library"},
        {"enum E\nend\n", "expected library"},
        {"library L {bad} 1.0\n", "line 1: bad library line"},
        {"library L {B73D9D12-0955-4EDF-A383-92632BC32B5A} 1\n", "line 1: bad library version"},
        {head + "enum E\n A = x\nend\n", "line 3: expected NAME = value"},
        {head + "enum E\n", "missing end"},
        {head + iface + " method x M()\nend\n", "line 3: bad dispatch id"},
        {head + iface + " method 1 M(out retval int32 a, int32 b)\nend\n",
         "line 3: retval must be last"},
        {head + iface + " method 1 M()\n method 1 N()\nend\n", "line 4: duplicate dispatch id"},
        {head + iface + " method 1 M()\n propget 2 M(out retval int32 v)\nend\n",
         "line 4: one name, one dispatch id"},
        {head + iface + " propput 1 P(out int32 v)\nend\n",
         "line 3: property put needs an in value last"},
        {head + iface + " method 1 M(Nowhere n)\nend\n", "unknown type Nowhere"},
        {head + iface + " method 1 M(sideways int32 n)\nend\n",
         "line 3: unknown parameter attribute"},
        {head + iface + " method 1 M(int32 n,)\nend\n", "line 3: trailing comma"},
        {head + "class C {9463C31F-E763-403D-83A9-3A529A2E27B8}\n default interface Missing\nend\n",
         "unknown interface Missing"},
        {head + "enum E\nend\nenum e\nend\n", "line 4: duplicate type name"},
    };
    for (const Row& row : rows) {
        Ref<TypeLibrary> lib;
        std::string error;
        // The status is the same for each row, so the message below is what tells one fault from
        // another.
        EXPECT_EQ(ParseTypeLibrary(row.text, lib.Put(), &error), kInvalidArgument) << row.text;
        EXPECT_NE(error.find(row.error), std::string::npos) << row.text << " gave: " << error;
        // A refused text must not leave a half-built library behind.
        EXPECT_FALSE(lib);
    }
}

TEST(TypeLibrary, NamesCompareWithoutCase) {
    EXPECT_TRUE(SameName(u"sErVeRaDdReSs", "ServerAddress"));
    // One letter short: a prefix is not a match.
    EXPECT_FALSE(SameName(u"ServerAddres", "ServerAddress"));
    // The same letter, once as one UTF-16 unit and once as two UTF-8 bytes. The comparison is
    // expected to refuse it, so names outside ASCII cannot be relied on to match.
    EXPECT_FALSE(SameName(u"\u00C4", "\xC3\x84"));
    EXPECT_TRUE(SameName("REGISTRY", "registry"));
}

}  // namespace
}  // namespace eml::runtime
