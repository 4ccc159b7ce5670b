// ZEPOPop3 without a server: initial values and conversions of the
// properties (late-bound by name and through the C++ interface), the
// collection it hands out, method errors, every method by name, and creation.
#include <climits>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "automation/pop3_test_util.h"

namespace eml::automation {
namespace {

using namespace eml::automation::testing;
using runtime::OwnedVariant;

// A property read late-bound: its type and its value as text.
std::string Read(IZEPOPop3* pop3, std::u16string_view name) {
    OwnedVariant value;
    // A failed read is recorded but does not stop the caller, because gtest's ASSERT macros cannot
    // be used in a function that returns a value. The text built below is then still compared.
    EXPECT_EQ(runtime::GetProperty(pop3, name, &value), runtime::kOk) << "property";
    switch (value.type) {
        case runtime::kVarString:
            // A null string gets its own text, so a getter that hands out an allocated empty
            // string reads as '' and does not pass for "(null)".
            if (value.string == nullptr) return "(null)";
            return "'" +
                   std::string(runtime::StringView(value.string).begin(),
                               runtime::StringView(value.string).end()) +
                   "'";
        case runtime::kVarInt32:
            return std::to_string(value.int32);
        case runtime::kVarBool:
            return "bool " + std::to_string(value.boolean);
        case runtime::kVarDispatch:
            return value.dispatch != nullptr ? "object" : "(no object)";
        default:
            // An unexpected type becomes its number, so the mismatch is visible in the failed
            // comparison.
            return "type " + std::to_string(value.type);
    }
}

TEST(Pop3Object, PropertiesStartWithTheirInitialValues) {
    Ref<IZEPOPop3> pop3 = NewPop3();
    const struct {
        std::u16string_view name;
        std::string value;
    } rows[] = {
        {u"ServerAddress", "(null)"},
        {u"ServerPort", "110"},
        {u"Timeout", "30"},
        {u"UserName", "(null)"},
        {u"Password", "(null)"},
        {u"RetrievedMessages", "object"},
        {u"EnableMethodErrors", "bool 0"},
        {u"DropListingCount", "0"},
        {u"DropListingSize", "0"},
        {u"MessageSize", "0"},
        {u"MessageID", "(null)"},
        {u"StopFireReceivingStatusEvent", "bool 0"},
    };
    // Each property is read through the same late-bound path a script would use, so the row also
    // fixes the type: a port delivered as another integer type would read as "type n" and not as
    // "110".
    for (const auto& row : rows) {
        EXPECT_EQ(Read(pop3.get(), row.name), row.value)
            << std::string(row.name.begin(), row.name.end());
    }
    EXPECT_EQ(CountOf(pop3.get()), 0);
}

TEST(Pop3Object, PropertiesStoreAsTheConversionsSay) {
    // ServerPort takes the absolute value first and the low 16 bits second: 70000 is 65536 + 4464,
    // so 4464 is read. INT_MIN has no positive counterpart in 32 bits and becomes 2147483647, as
    // the Timeout row shows; the low 16 bits of that are all ones, hence 65535 for the port.
    // Taking the low bits of INT_MIN directly would give 0. The two flags turn any nonzero number
    // written here into true, which reads as -1.
    const struct {
        std::u16string_view name;
        OwnedVariant written;
        std::string read;
    } rows[] = {
        {u"ServerAddress", u"pop.example", "'pop.example'"},
        {u"ServerAddress", u"", "(null)"},  // empty is none
        {u"UserName", u"ann", "'ann'"},
        {u"UserName", u"", "(null)"},
        {u"Password", u"pw", "'pw'"},
        {u"Password", u"", "(null)"},
        {u"ServerPort", std::int32_t{-110}, "110"},    // absolute value
        {u"ServerPort", std::int32_t{70000}, "4464"},  // read as its low 16 bits
        {u"ServerPort", std::int32_t{INT_MIN}, "65535"},
        {u"Timeout", std::int32_t{-45}, "45"},
        {u"Timeout", std::int32_t{INT_MIN}, "2147483647"},
        {u"StopFireReceivingStatusEvent", std::int16_t{2}, "bool -1"},  // as a boolean
        {u"EnableMethodErrors", std::int32_t{5}, "bool -1"},
    };
    for (const auto& row : rows) {
        // A new object for each row keeps a value written by an earlier row from being read back
        // here.
        Ref<IZEPOPop3> pop3 = NewPop3();
        const std::string name(row.name.begin(), row.name.end());
        ASSERT_EQ(runtime::PutProperty(pop3.get(), row.name, row.written), runtime::kOk) << name;
        EXPECT_EQ(Read(pop3.get(), row.name), row.read) << name;
    }
    // The listing properties are read-only.
    Ref<IZEPOPop3> pop3 = NewPop3();
    for (std::u16string_view name :
         {u"DropListingCount", u"DropListingSize", u"MessageSize", u"MessageID"}) {
        // Just the refusal is fixed here, not which failure status reports it.
        EXPECT_NE(runtime::PutProperty(pop3.get(), name, OwnedVariant(std::int32_t{1})),
                  runtime::kOk)
            << std::string(name.begin(), name.end());
    }
}

TEST(Pop3Object, AccessorsCheckTheirPointersAndTextsCrossInTheCodePage) {
    Ref<IZEPOPop3> pop3 = NewPop3();
    // The name holds a letter outside ASCII, so it comes back unchanged only if the conversions in
    // both directions agree on the code page.
    ASSERT_EQ(pop3->put_UserName(Bstr(u"J\u00fcrgen")), runtime::kOk);
    String name = nullptr;
    ASSERT_EQ(pop3->get_UserName(&name), runtime::kOk);
    EXPECT_EQ(Take(name).wide, u"J\u00fcrgen");
    ASSERT_EQ(pop3->put_Password(Bstr("first")), runtime::kOk);
    // The second write replaces the first one whole; nothing of "first" may remain in what is
    // read.
    ASSERT_EQ(pop3->put_Password(Bstr("second")), runtime::kOk);
    String password = nullptr;
    ASSERT_EQ(pop3->get_Password(&password), runtime::kOk);
    EXPECT_EQ(Take(password).ascii(), "second");

    // A null result pointer is answered with a status and never written through. The object is
    // otherwise usable, so the pointer is the sole reason for the failure.
    EXPECT_EQ(pop3->get_ServerAddress(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_ServerPort(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_Timeout(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_Password(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_RetrievedMessages(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_DropListingCount(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_DropListingSize(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_MessageSize(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_MessageID(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_StopFireReceivingStatusEvent(nullptr), runtime::kNullPointer);
    EXPECT_EQ(pop3->get_EnableMethodErrors(nullptr), runtime::kNullPointer);

    // One collection, a new reference each time; it outlives the object.
    Ref<IZMessages> first, second;
    ASSERT_EQ(pop3->get_RetrievedMessages(first.Put()), runtime::kOk);
    ASSERT_EQ(pop3->get_RetrievedMessages(second.Put()), runtime::kOk);
    // Equal pointers show that both calls returned the same collection, not two copies of it.
    EXPECT_EQ(first.get(), second.get());
    // The test gives up its reference to the object while first and second still hold the
    // collection. The collection must therefore not depend on its creator to answer get_Count.
    pop3.Reset();
    // Starting at -1 makes a getter that succeeds without storing anything fail the comparison
    // with 0.
    std::int32_t count = -1;
    EXPECT_EQ(first->get_Count(&count), runtime::kOk);
    EXPECT_EQ(count, 0);
}

TEST(Pop3Object, MethodErrorsRaiseTheCodeWithItsDescription) {
    Ref<IZEPOPop3> pop3 = NewPop3();
    std::int16_t r = 0;
    // With method errors off, the call itself succeeds and the failure is found only in r. No
    // error description may be left on the thread either.
    EXPECT_EQ(pop3->GetDropListing(&r), runtime::kOk);
    EXPECT_EQ(r, 20005);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"");

    ASSERT_EQ(pop3->put_EnableMethodErrors(runtime::kVariantTrue), runtime::kOk);
    // Reset so that the 20005 below must come from Login. With method errors on, the code is still
    // stored in r, in addition to the failing status.
    r = 0;
    EXPECT_EQ(pop3->Login(&r), runtime::MethodFailure(20005));
    EXPECT_EQ(r, 20005);
    EXPECT_EQ(runtime::TakeErrorDescription(), u"ZEPO Error: The function failed to continue.");

    // Late-bound, the failure arrives with its description and source.
    runtime::ExceptionInfo exception;
    runtime::DispatchId id = 0;
    const char16_t* names[] = {u"Connect"};
    // The name is resolved to its number first and Invoke is called directly, because the
    // exception record is what this part examines.
    ASSERT_EQ(pop3->GetIdsOfNames(names, 1, &id), runtime::kOk);
    EXPECT_EQ(id, 1);
    OwnedVariant out;
    // Invoke itself answers kException; the method's own failure value travels in exception.code.
    // The flag set above is still on, otherwise the call would succeed and fill in out.
    EXPECT_EQ(pop3->Invoke(id, 0, runtime::kInvokeMethod, {}, &out, &exception, nullptr),
              runtime::kException);
    EXPECT_EQ(exception.code, runtime::MethodFailure(20014));
    EXPECT_EQ(exception.description, u"ZEPO Error: One or more parameters are invalid.");
    EXPECT_EQ(exception.source, u"ZEPOeMail.ZEPOPop3.20");

    Ref<runtime::ErrorInfoSupport> support;
    ASSERT_EQ(runtime::QueryAs(pop3.get(), support.Put()), runtime::kOk);
    // Rich error information is promised for the object's own interface only; another class's
    // interface gets kFalse, which is an answer and not a failure.
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOPop3::kIid), runtime::kOk);
    EXPECT_EQ(support->SupportsErrorInfo(IZEPOSmtp::kIid), runtime::kFalse);
}

TEST(Pop3Object, EveryMethodIsReachableByName) {
    Ref<IZEPOPop3> pop3 = NewPop3();
    using Args = std::initializer_list<OwnedVariant>;
    const struct {
        std::u16string_view name;
        // An initializer_list only views its elements. Initializing rows in place, as here,
        // extends the life of those element arrays to that of rows; copying a row to somewhere
        // that outlives rows would leave args dangling.
        Args args;
        std::int16_t code;
    } rows[] = {
        {u"Connect", {}, 20014},
        {u"Disconnect", {}, 20005},
        {u"Login", {}, 20005},
        {u"SendNoop", {}, 20005},
        {u"GetDropListing", {}, 20005},
        {u"GetMessageSize", {std::int32_t{1}}, 20005},
        {u"GetMessageID", {std::int32_t{1}}, 20005},
        {u"GetMessage", {std::int32_t{1}, std::int32_t{0}}, 20005},
        {u"MarkForDelete", {std::int32_t{1}}, 20005},
        {u"UnMarkAll", {}, 20005},
    };
    for (const auto& row : rows) {
        const std::string name(row.name.begin(), row.name.end());
        OwnedVariant result;
        // Method errors are off on a new object, so even a refused method makes the call succeed.
        // The code then arrives as the return value, which proves that the name reached a method
        // accepting these arguments.
        ASSERT_EQ(runtime::CallByName(pop3.get(), row.name, row.args, &result), runtime::kOk)
            << name;
        // The type is asserted before int16 is read, since that member is meaningful only for this
        // type.
        ASSERT_EQ(result.type, runtime::kVarInt16) << name;
        EXPECT_EQ(result.int16, row.code) << name;
    }
}

TEST(Pop3Object, CreationAggregatesOnlyThroughUnknownAndNamesItsEvents) {
    EXPECT_EQ(CreatePop3Object(nullptr, IZEPOPop3::kIid, nullptr), runtime::kNullPointer);
    // The pointer starts as its own address, a value that is certainly not null, so the check
    // after the failed creation proves that it was cleared.
    void* out = &out;
    EXPECT_EQ(CreatePop3Object(nullptr, IZEPOSmtp::kIid, &out), runtime::kNoInterface);
    EXPECT_EQ(out, nullptr);

    Outer outer;
    // An object created as part of an outer one may be asked only for Unknown at first. Any other
    // interface is refused, even one the class implements.
    EXPECT_EQ(CreatePop3Object(&outer, IZEPOPop3::kIid, &out), runtime::kNoAggregation);
    ASSERT_EQ(
        CreatePop3Object(&outer, runtime::Unknown::kIid, reinterpret_cast<void**>(&outer.inner)),
        runtime::kOk);
    IZEPOPop3* pop3 = nullptr;
    // The query goes through the inner object's own Unknown, the one interface that does not
    // forward to the outer object.
    ASSERT_EQ(outer.inner->Query(IZEPOPop3::kIid, reinterpret_cast<void**>(&pop3)), runtime::kOk);
    EXPECT_EQ(outer.refs, 2u) << "the aggregated interface counts on the outer object";
    std::int32_t port = 0;
    EXPECT_EQ(pop3->get_ServerPort(&port), runtime::kOk);
    EXPECT_EQ(port, 110);
    // This release is counted on the outer object, taking it from 2 back to 1. It comes before the
    // inner release because pop3 points into the inner object.
    pop3->Release();
    EXPECT_EQ(outer.refs, 1u);
    outer.inner->Release();

    Ref<IZEPOPop3> made = NewPop3();
    runtime::Guid events;
    ASSERT_EQ(runtime::DefaultSourceInterface(made.get(), &events), runtime::kOk);
    // Hosts that ask for the default events get the extended interface, while the older one stays
    // available as a connection point of its own.
    EXPECT_EQ(events, IZEPOPop3EventsEx::kIid);
    Ref<runtime::ConnectionPointContainer> container;
    ASSERT_EQ(runtime::QueryAs(made.get(), container.Put()), runtime::kOk);
    Ref<runtime::ConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IZEPOPop3Events::kIid, point.Put()), runtime::kOk);
    EXPECT_EQ(container->FindConnectionPoint(IZEPOPop3EventsEx::kIid, point.Put()), runtime::kOk);
    EXPECT_EQ(container->FindConnectionPoint(IZEPOSmtpEvents::kIid, point.Put()),
              runtime::kNoInterface);
}

}  // namespace
}  // namespace eml::automation
