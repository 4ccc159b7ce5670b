// A host's view of the runtime, written only against zepo_runtime.h and the
// test component's interface header: the component is registered into a
// temporary registry by its own DllRegisterServer, created by ProgID, called
// bound and late-bound, and its events, errors, aggregation and unloading
// are checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "counter_api.h"
#include "zepo_runtime.h"

using namespace eml::runtime;
using namespace counter_test;

namespace {

bool ModuleLoaded() {
    // RTLD_NOLOAD yields a handle only if the module is already in the process. That handle counts
    // as a use, so it is closed again; otherwise the question itself would keep the module loaded.
    void* h = dlopen(COUNTER_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// The suite registers the component once, and each test then gets a Counter of its own. Both
// members refer to that one object, so a test that wants the module unloaded must reset both.
class Host : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zepo_host_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Set before the module registers itself, so that the entries go to the temporary file and
        // CreateObject later finds them there.
        setenv("ZEPO_REGISTRY_FILE", (dir_ + "/registry.txt").c_str(), 1);
        // What an installer does: load the module and let it register itself.
        void* module = dlopen(COUNTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto reg = reinterpret_cast<RegisterServerFunction>(dlsym(module, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), kOk);
        // Closes the installer's handle, which would otherwise hold the module in memory and make
        // the unloading test fail.
        dlclose(module);
    }
    static void TearDownTestSuite() {
        unsetenv("ZEPO_REGISTRY_FILE");
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void SetUp() override {
        ASSERT_EQ(CreateObject(kCounterProgId, counter_.Put()), kOk);
        ASSERT_EQ(QueryAs(counter_.get(), dispatch_.Put()), kOk);
    }

    // Static because the suite-wide functions use it, and they run without a fixture object.
    static inline std::string dir_;
    Ref<ICounter> counter_;
    Ref<Dispatch> dispatch_;
};

TEST_F(Host, CreatedByEitherProgIdAndCalledThroughItsInterface) {
    Guid clsid;
    ASSERT_EQ(ClassIdFromProgId(kCounterIndependentProgId, &clsid), kOk);
    EXPECT_EQ(clsid, kCounterClassId);
    ASSERT_EQ(ClassIdFromProgId("zepotest.counter.1", &clsid), kOk);  // registry names ignore case
    std::string progId;
    // The way back from the class id gives the versioned name, even though the id was first found
    // through the independent one.
    ASSERT_EQ(ProgIdFromClassId(kCounterClassId, &progId), kOk);
    EXPECT_EQ(progId, kCounterProgId);
    Ref<ICounter> other;
    ASSERT_EQ(CreateObject(kCounterIndependentProgId, other.Put()), kOk);
    // Each creation makes a new object, so a total built up in one Counter does not show in
    // another.
    EXPECT_NE(other.get(), counter_.get());

    std::int32_t total = 0;
    EXPECT_EQ(counter_->Add(5, &total), kOk);
    EXPECT_EQ(counter_->Add(-2, &total), kOk);
    // The total belongs to the object and lasts between calls: 0 + 5 - 2 = 3.
    EXPECT_EQ(total, 3);
    String name = AllocString(u"Box");
    EXPECT_EQ(counter_->put_Name(name), kOk);
    // The caller keeps ownership of a string it passes in and frees it after the call. A string
    // handed back, such as text below, is the caller's to free as well.
    FreeString(name);
    String text = nullptr;
    String prefix = AllocString(u"a ");
    // The null second argument stands for the optional suffix left out, so the result is just the
    // prefix and the name.
    EXPECT_EQ(counter_->Describe(prefix, nullptr, &text), kOk);
    FreeString(prefix);
    EXPECT_EQ(StringView(text), u"a Box");
    FreeString(text);
    // One parameter carries the value in and the result out, so 21 is overwritten with 42.
    std::int32_t value = 21;
    EXPECT_EQ(counter_->Twice(&value), kOk);
    EXPECT_EQ(value, 42);
}

TEST_F(Host, ActivationFailures) {
    Ref<ICounter> none;
    Guid clsid;
    // A name that is not registered fails at the lookup already, and CreateObject passes the same
    // status on.
    EXPECT_EQ(ClassIdFromProgId("No.Such.Class", &clsid), kClassNotRegistered);
    EXPECT_EQ(CreateObject("No.Such.Class", none.Put()), kClassNotRegistered);
    EXPECT_EQ(CreateInstance(GuidLiteral("00000000-0000-0000-0000-000000000001"), nullptr,
                             ICounter::kIid, none.PutVoid()),
              kClassNotRegistered);
    // Here the class is found but does not offer the interface, which gives a different status
    // from an unknown class.
    EXPECT_EQ(CreateInstance(kCounterClassId, nullptr, ConnectionPoint::kIid, none.PutVoid()),
              kNoInterface);
    // Aggregation must ask for the unknown interface.
    EXPECT_EQ(CreateInstance(kCounterClassId, counter_.get(), ICounter::kIid, none.PutVoid()),
              kNoAggregation);
    Ref<ClassFactory> factory;
    ASSERT_EQ(GetClassObject(kCounterClassId, ClassFactory::kIid, factory.PutVoid()), kOk);
    // The class factory keeps the same rule as the runtime's CreateInstance, so going to it
    // directly does not get round it.
    EXPECT_EQ(factory->CreateInstance(counter_.get(), ICounter::kIid, none.PutVoid()),
              kNoAggregation);
    // After all the failed calls above the output is still empty, so there is nothing to release.
    EXPECT_FALSE(none);
    // The module itself answers only for its class.
    void* module = dlopen(COUNTER_MODULE_PATH, RTLD_LAZY | RTLD_NOLOAD);
    // The fixture's live counter keeps the module loaded, so a handle can be had without loading
    // it.
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<GetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
    void* out = nullptr;
    // Asked directly, the module reports kClassNotAvailable for a foreign id, where the runtime
    // reports kClassNotRegistered for an id missing from the registry.
    EXPECT_EQ(get(&ICounter::kIid, &ClassFactory::kIid, &out), kClassNotAvailable);
    EXPECT_EQ(get(&kCounterClassId, &ClassFactory::kIid, nullptr), kNullPointer);
    dlclose(module);
}

TEST_F(Host, LateBoundCallsAndProperties) {
    OwnedVariant result;
    ASSERT_EQ(CallByName(dispatch_.get(), u"Add", {5}, &result), kOk);
    EXPECT_EQ(result.type, kVarInt32);
    EXPECT_EQ(result.int32, 5);
    // Names ignore case; a numeric text converts to the declared int32.
    ASSERT_EQ(CallByName(dispatch_.get(), u"aDD", {u"7"}, &result), kOk);
    // The text "7" was added as a number to the total left by the first call: 5 + 7 = 12.
    EXPECT_EQ(result.int32, 12);
    ASSERT_EQ(GetProperty(dispatch_.get(), u"TOTAL", &result), kOk);
    EXPECT_EQ(result.int32, 12);

    ASSERT_EQ(PutProperty(dispatch_.get(), u"Name", u"Box"), kOk);
    ASSERT_EQ(GetProperty(dispatch_.get(), u"name", &result), kOk);
    EXPECT_EQ(result.type, kVarString);
    EXPECT_EQ(StringView(result.string), u"Box");
    // An int32 is passed for a boolean property on purpose: the put converts it, and the get below
    // returns a real boolean.
    ASSERT_EQ(PutProperty(dispatch_.get(), u"Enabled", std::int32_t{1}), kOk);
    ASSERT_EQ(GetProperty(dispatch_.get(), u"Enabled", &result), kOk);
    EXPECT_EQ(result.type, kVarBool);
    EXPECT_EQ(result.boolean, kVariantTrue);

    // Optional argument left out, then given.
    ASSERT_EQ(CallByName(dispatch_.get(), u"Describe", {u"my "}, &result), kOk);
    EXPECT_EQ(StringView(result.string), u"my Box");
    ASSERT_EQ(CallByName(dispatch_.get(), u"Describe", {u"my ", 2}, &result), kOk);
    // The numeric suffix is turned into text and appended: "my " + "Box" + "2".
    EXPECT_EQ(StringView(result.string), u"my Box2");

    // An object argument and an object result.
    ASSERT_EQ(CallByName(dispatch_.get(), u"Echo", {OwnedVariant(dispatch_.get())}, &result), kOk);
    ASSERT_EQ(result.type, kVarDispatch);
    // The result is the very same object and not a wrapper. The cast compares both as Dispatch
    // pointers.
    EXPECT_EQ(result.dispatch, static_cast<Dispatch*>(counter_.get()));
}

TEST_F(Host, DispatchErrors) {
    OwnedVariant result;
    struct Row {
        const char16_t* name;
        std::vector<OwnedVariant> args;
        Status status;
    };
    std::vector<Row> rows;
    rows.push_back({u"Add", {}, kBadParamCount});
    rows.push_back({u"Add", {1, 2}, kBadParamCount});
    rows.push_back({u"Add", {u"seven"}, kTypeMismatch});
    // An argument marked as missing is accepted only for an optional parameter. Add needs its
    // number, so the status is kParamNotFound and not a wrong count.
    rows.push_back({u"Add", {OwnedVariant::Missing()}, kParamNotFound});
    rows.push_back({u"Echo", {5}, kTypeMismatch});
    rows.push_back(
        {u"Echo", {OwnedVariant()}, kInvalidArgument});  // no object: the member's own answer
    rows.push_back({u"NoSuchMember", {}, kUnknownName});
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        // A late-bound call has two steps, name to id and then Invoke. If the lookup fails, its
        // status is the row's result and Invoke is skipped, as for NoSuchMember.
        DispatchId id = kDispidUnknown;
        const char16_t* names[] = {row.name};
        Status s = dispatch_->GetIdsOfNames(names, 1, &id);
        if (s == kOk) {
            CallArgs args{row.args.data(), static_cast<std::uint32_t>(row.args.size()), nullptr, 0};
            // 99 is no valid index for these short argument lists, so reading 0 later proves that
            // Invoke wrote the value.
            std::uint32_t argError = 99;
            s = dispatch_->Invoke(id, kLocaleUserDefault, kInvokeMethod, args, &result, nullptr,
                                  &argError);
            if (s == kTypeMismatch) {
                // The rows with a type mismatch pass a single argument, so the reported position
                // must be 0.
                EXPECT_EQ(argError, 0u) << "row " << r;
            }
        }
        EXPECT_EQ(s, row.status) << "row " << r;
    }
    // A member id that does not exist, and a put on a read-only property.
    CallArgs none{};
    EXPECT_EQ(
        dispatch_->Invoke(99, kLocaleUserDefault, kInvokeMethod, none, &result, nullptr, nullptr),
        kMemberNotFound);
    // Total can be read but not put, so for a put the member counts as not found.
    EXPECT_EQ(PutProperty(dispatch_.get(), u"Total", 5), kMemberNotFound);
    EXPECT_EQ(PutProperty(dispatch_.get(), u"Enabled", u"maybe"), kTypeMismatch);
    // The text is a number but lies beyond the int32 limit of 2147483647, hence kOverflow and not
    // the kTypeMismatch that "seven" gets.
    EXPECT_EQ(CallByName(dispatch_.get(), u"Add", {u"99999999999"}, &result), kOverflow);
}

TEST_F(Host, NamedAndByReferenceArguments) {
    // GetIdsOfNames also maps parameter names to positions.
    const char16_t* names[] = {u"describe", u"VSUFFIX", u"bstrPrefix", u"nothing"};
    DispatchId ids[4];
    // The first name is the member, and the others are looked up among its parameters. One unknown
    // name fails the call, yet the ids that were found are still filled in, and the unknown one is
    // marked.
    EXPECT_EQ(dispatch_->GetIdsOfNames(names, 4, ids), kUnknownName);
    EXPECT_EQ(ids[0], 8);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], kDispidUnknown);

    ASSERT_EQ(PutProperty(dispatch_.get(), u"Name", u"N"), kOk);
    OwnedVariant values[] = {u"-", u"<"};  // given in reverse order, by name
    // Each entry gives the parameter position for the value at the same index: "-" goes to
    // position 1, the suffix, and "<" to position 0, the prefix. With the name N that makes "<N-".
    const DispatchId named[] = {1, 0};
    CallArgs args{values, 2, named, 2};
    OwnedVariant result;
    ASSERT_EQ(
        dispatch_->Invoke(8, kLocaleUserDefault, kInvokeMethod, args, &result, nullptr, nullptr),
        kOk);
    EXPECT_EQ(StringView(result.string), u"<N-");
    // Both values claim position 0, so the call is refused instead of letting one overwrite the
    // other.
    const DispatchId twice[] = {0, 0};
    CallArgs dup{values, 2, twice, 2};
    EXPECT_EQ(
        dispatch_->Invoke(8, kLocaleUserDefault, kInvokeMethod, dup, &result, nullptr, nullptr),
        kParamNotFound);

    std::int32_t number = 4;
    Variant ref;
    // The by-reference flag is combined with the type, and the variant holds only the address. The
    // variable must therefore outlive the call, which doubles it from 4 to 8.
    ref.type = kVarInt32 | kVarByRef;
    ref.refInt32 = &number;
    CallArgs byRef{&ref, 1, nullptr, 0};
    ASSERT_EQ(
        dispatch_->Invoke(9, kLocaleUserDefault, kInvokeMethod, byRef, nullptr, nullptr, nullptr),
        kOk);
    EXPECT_EQ(number, 8);
    // A by-reference variant receives the value in the declared type.
    OwnedVariant holder(u"6");
    Variant refVar;
    refVar.type = kVarVariant | kVarByRef;
    // The text "6" is converted to a number and doubled. The 12 then replaces the text, so the
    // holder changes its type from string to int32.
    refVar.refVariant = &holder;
    CallArgs byVariant{&refVar, 1, nullptr, 0};
    ASSERT_EQ(dispatch_->Invoke(9, kLocaleUserDefault, kInvokeMethod, byVariant, nullptr, nullptr,
                                nullptr),
              kOk);
    EXPECT_EQ(holder.type, kVarInt32);
    EXPECT_EQ(holder.int32, 12);
    // An out argument is written through its reference, in the caller's type.
    OwnedVariant seven(std::int32_t{7});
    std::int16_t half = 0;
    Variant halfRef;
    halfRef.type = kVarInt16 | kVarByRef;
    halfRef.refInt16 = &half;
    // Positional arguments stand in declared order, the input first. Splitting 7 writes the half,
    // 3, through the reference and returns the remainder 1 as the result.
    Variant splitArgs[] = {seven, halfRef};
    CallArgs split{splitArgs, 2, nullptr, 0};
    ASSERT_EQ(
        dispatch_->Invoke(11, kLocaleUserDefault, kInvokeMethod, split, &result, nullptr, nullptr),
        kOk);
    EXPECT_EQ(half, 3);
    EXPECT_EQ(result.int32, 1);
    splitArgs[1] = seven;  // an out argument by value has nowhere to go
    std::uint32_t argError = 0;
    EXPECT_EQ(dispatch_->Invoke(11, kLocaleUserDefault, kInvokeMethod, split, &result, nullptr,
                                &argError),
              kTypeMismatch);
    // Positions count from zero, so 1 names the second argument. The variable started at 0, which
    // shows that Invoke set it.
    EXPECT_EQ(argError, 1u);
    // By value, an in/out argument is only read.
    OwnedVariant plain(std::int32_t{5});
    CallArgs byValue{&plain, 1, nullptr, 0};
    ASSERT_EQ(
        dispatch_->Invoke(9, kLocaleUserDefault, kInvokeMethod, byValue, nullptr, nullptr, nullptr),
        kOk);
    // The doubled value has no reference to go back through, so the caller's variant stays 5 and
    // does not become 10.
    EXPECT_EQ(plain.int32, 5);
}

TEST_F(Host, CollectionAndEnumerator) {
    for (int v : {3, 1, 4}) {
        std::int32_t total;
        counter_->Add(v, &total);
    }
    OwnedVariant items;
    ASSERT_EQ(GetProperty(dispatch_.get(), u"Items", &items), kOk);
    ASSERT_EQ(items.type, kVarDispatch);
    OwnedVariant value;
    ASSERT_EQ(GetProperty(items.dispatch, u"Count", &value), kOk);
    EXPECT_EQ(value.int32, 3);
    ASSERT_EQ(CallByName(items.dispatch, u"Item", {2}, &value), kOk);
    // Items are numbered from zero: of 3, 1, 4 the item at index 2 is 4. That makes 3 the first
    // index past the end, and a negative one is refused too.
    EXPECT_EQ(value.int32, 4);
    EXPECT_EQ(CallByName(items.dispatch, u"Item", {3}, &value), kInvalidArgument);
    EXPECT_EQ(CallByName(items.dispatch, u"Item", {-1}, &value), kInvalidArgument);

    // The enumeration member, reached by its dispatch id as hosts do.
    OwnedVariant enumUnknown;
    CallArgs none{};
    ASSERT_EQ(items.dispatch->Invoke(kDispidNewEnum, kLocaleUserDefault, kInvokePropertyGet, none,
                                     &enumUnknown, nullptr, nullptr),
              kOk);
    ASSERT_EQ(enumUnknown.type, kVarUnknown);
    Ref<VariantEnumerator> e;
    // The member returns a plain unknown interface, so the enumerator has to be asked for before
    // it can be used.
    ASSERT_EQ(QueryAs(enumUnknown.unknown, e.Put()), kOk);
    std::int32_t total;
    counter_->Add(9, &total);  // later additions are not in this snapshot
    std::vector<std::int32_t> seen;
    Variant item;
    // The fetched count may be null here because one item is asked for and the status alone tells
    // whether it came. kFalse ends the loop.
    while (e->Next(1, &item, nullptr) == kOk) {
        seen.push_back(item.int32);
        // A plain Variant does not release its content by itself, so it is cleared before Next
        // fills it again.
        ClearVariant(&item);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{3, 1, 4}));
}

TEST_F(Host, TypeInformationForLateBindingHosts) {
    std::uint32_t count = 0;
    ASSERT_EQ(dispatch_->GetTypeInfoCount(&count), kOk);
    EXPECT_EQ(count, 1u);
    Ref<TypeInfo> info;
    ASSERT_EQ(dispatch_->GetTypeInfo(0, info.Put()), kOk);
    // This reference and the member pointer taken from it below point into the type information,
    // so info must stay alive while they are used.
    const TypeDesc& type = info->Describe();
    EXPECT_EQ(type.name, "ICounter");
    EXPECT_EQ(type.guid, ICounter::kIid);
    const MemberDesc* add = nullptr;
    int nameMembers = 0;
    for (const MemberDesc& m : type.members) {
        if (m.name == "Add") add = &m;
        if (m.name == "Name") ++nameMembers;
    }
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind, kInvokeMethod);
    ASSERT_EQ(add->params.size(), 2u);
    EXPECT_EQ(add->params[0].name, "nValue");
    EXPECT_EQ(add->params[0].type, kVarInt32);
    // The description lists the return value as a parameter, so Add has two entries here although
    // a late-bound caller passes one argument.
    EXPECT_TRUE(add->params[1].retval);
    EXPECT_EQ(nameMembers, 2);  // property get and put
    Ref<TypeLibrary> lib;
    ASSERT_EQ(info->GetLibrary(lib.Put()), kOk);
    EXPECT_EQ(lib->Describe().guid, kLibraryId);
}

TEST_F(Host, ErrorInformationAfterAFailedCall) {
    Ref<ErrorInfoSupport> support;
    ASSERT_EQ(QueryAs(counter_.get(), support.Put()), kOk);
    EXPECT_EQ(support->SupportsErrorInfo(ICounter::kIid), kOk);
    // kFalse is a success status, so the exact value is compared; a check with Succeeded could not
    // tell this answer from a yes.
    EXPECT_EQ(support->SupportsErrorInfo(Dispatch::kIid), kFalse);

    // Bound call: the status, the result parameter, then the information.
    std::int16_t code = 0;
    EXPECT_EQ(counter_->Fail(20005, &code), MethodFailure(20005));
    EXPECT_EQ(static_cast<std::uint32_t>(MethodFailure(20005)), 0x800A4E25u);
    // The out parameter is filled in even though the call returns a failure.
    EXPECT_EQ(code, 20005);
    Ref<ErrorInfo> info;
    // The information is fetched before any further call on the object, since a later call may
    // replace or clear it.
    ASSERT_EQ(GetErrorInfo(info.Put()), kOk);
    String text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), kOk);
    EXPECT_EQ(StringView(text), u"Counter Error: code 20005.");
    FreeString(text);
    Guid iid;
    info->GetGuid(&iid);
    EXPECT_EQ(iid, ICounter::kIid);

    // Late bound: the member's failure comes back, its description too.
    EXPECT_EQ(CallByName(dispatch_.get(), u"Fail", {20014}), MethodFailure(20014));
    EXPECT_EQ(TakeErrorDescription(), u"Counter Error: code 20014.");
    // Taking the description also removes it, so a second reading finds nothing.
    EXPECT_EQ(TakeErrorDescription(), u"");

    // Raw Invoke reports the exception in its ExceptionInfo.
    OwnedVariant arg(std::int32_t{20001});
    CallArgs args{&arg, 1, nullptr, 0};
    ExceptionInfo ex;
    // Invoke itself answers kException and puts the member's own status in ex.code. CallByName,
    // used above, unpacks this and returns the member's status directly.
    EXPECT_EQ(dispatch_->Invoke(5, kLocaleUserDefault, kInvokeMethod, args, nullptr, &ex, nullptr),
              kException);
    EXPECT_EQ(ex.code, MethodFailure(20001));
    EXPECT_EQ(ex.description, u"Counter Error: code 20001.");
    EXPECT_EQ(ex.source, u"ZepoTest.Counter.1");

    // Information left from before does not describe a later successful call.
    Ref<ErrorInfo> stale;
    ErrorFields fields;
    fields.description = u"stale";
    ASSERT_EQ(CreateErrorInfo(fields, stale.Put()), kOk);
    // Puts the information in place as if an earlier call had failed. The successful Add must
    // leave none of it behind.
    SetErrorInfo(stale.get());
    OwnedVariant result;
    ASSERT_EQ(CallByName(dispatch_.get(), u"Add", {1}, &result), kOk);
    EXPECT_EQ(TakeErrorDescription(), u"");
}

TEST_F(Host, EventsReachEverySinkInAdviseOrder) {
    Guid source;
    ASSERT_EQ(DefaultSourceInterface(counter_.get(), &source), kOk);
    EXPECT_EQ(source, kCounterEventsIid);

    std::vector<std::string> log;
    auto sinkNamed = [&log](const char* name) {
        Ref<Dispatch> sink;
        EXPECT_EQ(CreateEventSink(
                      kCounterEventsIid,
                      [&log, name](DispatchId id, std::span<const Variant> args) {
                          // A line reads as sink name, event id, then the arguments, so "first:1 2
                          // 10" is event 1 at sink first with the values 2 and 10. One shared log
                          // shows the order across sinks.
                          std::string line = std::string(name) + ":" + std::to_string(id);
                          for (const Variant& v : args) {
                              EXPECT_EQ(v.type, kVarInt32);
                              line += " " + std::to_string(v.int32);
                          }
                          log.push_back(line);
                      },
                      sink.Put()),
                  kOk);
        return sink;
    };
    Ref<Dispatch> first = sinkNamed("first"), second = sinkNamed("second");
    std::uint32_t cookieA = 0, cookieB = 0;
    ASSERT_EQ(ConnectEvents(counter_.get(), source, first.get(), &cookieA), kOk);
    ASSERT_EQ(ConnectEvents(counter_.get(), source, second.get(), &cookieB), kOk);
    EXPECT_NE(cookieA, cookieB);
    std::int32_t total;
    counter_->Add(10, &total);
    ASSERT_EQ(counter_->Fire(2), kOk);
    // Both sinks get the first event before either gets the second. The arguments are the running
    // number of the event and the total, 10.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1 1 10", "second:1 1 10", "first:1 2 10",
                                             "second:1 2 10"}));

    Ref<ConnectionPointContainer> container;
    ASSERT_EQ(QueryAs(counter_.get(), container.Put()), kOk);
    Ref<ConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(source, point.Put()), kOk);
    Ref<ConnectionPoint> wrong;
    EXPECT_EQ(container->FindConnectionPoint(ICounter::kIid, wrong.Put()), kNoInterface);
    Ref<ConnectionEnumerator> connections;
    ASSERT_EQ(point->EnumConnections(connections.Put()), kOk);
    Connection got[3];
    std::uint32_t fetched = 0;
    // Three were asked for and only two exist, so the status is kFalse and fetched tells how many
    // entries are valid.
    EXPECT_EQ(connections->Next(3, got, &fetched), kFalse);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cookie, cookieA);
    EXPECT_EQ(got[1].cookie, cookieB);
    // Each listed connection carries a reference to its sink that the caller must give back, as
    // the plain struct does not do it.
    for (std::uint32_t i = 0; i < fetched; ++i) got[i].sink->Release();

    // A sink without the event interface is refused; unknown cookies too.
    Ref<VariantEnumerator> notASink;
    // An empty enumerator serves as an object that is real but does not answer to the event
    // interface.
    ASSERT_EQ(CreateVariantEnumerator({}, notASink.Put()), kOk);
    std::uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(notASink.get(), &cookie), kCannotConnect);
    EXPECT_EQ(point->Unadvise(12345), kNoConnection);

    log.clear();
    ASSERT_EQ(DisconnectEvents(counter_.get(), source, cookieA), kOk);
    ASSERT_EQ(CallByName(dispatch_.get(), u"Fire", {1}), kOk);  // fired from a late-bound call too
    EXPECT_EQ(log, (std::vector<std::string>{"second:1 1 10"}));
    // A cookie is good for one disconnection; using it again finds no connection.
    EXPECT_EQ(DisconnectEvents(counter_.get(), source, cookieA), kNoConnection);
}

// A host that does not know the event interface lists the source's points.
TEST_F(Host, ConnectionPointsAreListed) {
    Ref<ConnectionPointContainer> container;
    ASSERT_EQ(QueryAs(counter_.get(), container.Put()), kOk);
    Ref<ConnectionPointEnumerator> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), kOk);
    ConnectionPoint* got[2] = {};
    // Preset to a value Next cannot return here, so the 1 checked below was really written.
    std::uint32_t fetched = 9;
    EXPECT_EQ(points->Next(2, got, &fetched), kFalse);
    ASSERT_EQ(fetched, 1u);
    Guid iid;
    EXPECT_EQ(got[0]->GetInterface(&iid), kOk);
    EXPECT_EQ(iid, kCounterEventsIid);
    Ref<ConnectionPoint> found;
    ASSERT_EQ(container->FindConnectionPoint(kCounterEventsIid, found.Put()), kOk);
    // Listing and searching lead to the same object. Each gives its own reference, so got[0] is
    // released by hand while found releases itself.
    EXPECT_EQ(found.get(), got[0]);
    got[0]->Release();
    // A clone starts where the original stands; Reset and Skip move it.
    Ref<ConnectionPointEnumerator> clone;
    ASSERT_EQ(points->Clone(clone.Put()), kOk);
    // The original already stands at the end, and so does its clone: nothing is fetched until
    // Reset.
    EXPECT_EQ(clone->Next(1, got, &fetched), kFalse);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(clone->Reset(), kOk);
    EXPECT_EQ(clone->Skip(1), kOk);
    // With a single point, the first Skip uses it up and the second has nothing left to pass.
    EXPECT_EQ(clone->Skip(1), kFalse);
    EXPECT_EQ(points->Reset(), kOk);
    EXPECT_EQ(points->Next(1, got, nullptr), kOk);
    got[0]->Release();
    EXPECT_EQ(container->EnumConnectionPoints(nullptr), kNullPointer);
}

TEST_F(Host, ThreadsActivateAtOnce) {
    // The fixture's references would keep the module in memory, so they go before it can be
    // unloaded.
    counter_.Reset();
    dispatch_.Reset();
    FreeUnusedModules();  // start unloaded, so that the threads race to load
    std::vector<std::thread> threads;
    // One slot per thread, created before any thread starts: no two threads write the same
    // element, and the vector does not grow meanwhile, so no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i) {
                Ref<ICounter> c;
                std::int32_t total = 0;
                // The order matters, as Add may be called only if c was created. A total other
                // than i would mean that the new Counter did not start from zero.
                if (Failed(CreateObject(kCounterProgId, c.Put())) || Failed(c->Add(i, &total)) ||
                    total != i)
                    ++failures[t];
            }
        });
    }
    // All threads must have finished before the slots are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// An outer object that aggregates a Counter: it answers ICounter through the
// inner object and keeps one count for both.
class Outer final : public Unknown {
  public:
    // The outer object answers for the identity itself and passes ICounter on to the inner one, so
    // inner must be set before ICounter is asked for. Any other interface gives null and
    // kNoInterface.
    Status Query(const Guid& iid, void** out) override {
        if (iid == Unknown::kIid) {
            AddRef();
            *out = static_cast<Unknown*>(this);
            return kOk;
        }
        if (iid == ICounter::kIid) return inner->Query(iid, out);
        *out = nullptr;
        return kNoInterface;
    }
    std::uint32_t AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the test keeps this object on the stack and reads
    // refs directly. The initial 1 stands for the test's own hold.
    std::uint32_t Release() override { return --refs; }
    Unknown* inner = nullptr;
    std::uint32_t refs = 1;
};

TEST_F(Host, Aggregation) {
    Outer outer;
    // Asking for the unknown interface is required when an outer object is given. The pointer goes
    // straight into outer.inner, which has to be released by hand.
    ASSERT_EQ(CreateInstance(kCounterClassId, &outer, Unknown::kIid,
                             reinterpret_cast<void**>(&outer.inner)),
              kOk);
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_EQ(outer.refs, 1u);  // creating the inner object holds no reference on the outer one

    ICounter* counter = nullptr;
    ASSERT_EQ(outer.Query(ICounter::kIid, reinterpret_cast<void**>(&counter)), kOk);
    EXPECT_EQ(outer.refs, 2u);  // the inner interface counts on the outer object
    Unknown* identity = nullptr;
    ASSERT_EQ(counter->Query(Unknown::kIid, reinterpret_cast<void**>(&identity)), kOk);
    EXPECT_EQ(identity, static_cast<Unknown*>(&outer));  // its identity is the outer one
    // The identity is the outer object, so this gives back the reference that its Query added.
    identity->Release();
    std::int32_t total = 0;
    EXPECT_EQ(counter->Add(3, &total), kOk);
    EXPECT_EQ(total, 3);
    counter->Release();
    EXPECT_EQ(outer.refs, 1u);
    // Must happen before outer goes out of scope, since the inner object relies on the outer one
    // while it lives.
    outer.inner->Release();  // the outer object drops the inner one
}

TEST_F(Host, ModuleUnloadsOnlyWhenUnused) {
    // With the fixture's references gone, only what this test holds can keep the module loaded.
    counter_.Reset();
    dispatch_.Reset();
    Ref<ICounter> live;
    ASSERT_EQ(CreateObject(kCounterProgId, live.Put()), kOk);
    Ref<TypeInfo> info;
    ASSERT_EQ(live->GetTypeInfo(0, info.Put()), kOk);
    FreeUnusedModules();
    EXPECT_TRUE(ModuleLoaded());  // a live object keeps it

    Ref<ClassFactory> factory;
    ASSERT_EQ(GetClassObject(kCounterClassId, ClassFactory::kIid, factory.PutVoid()), kOk);
    ASSERT_EQ(factory->LockServer(true), kOk);
    live.Reset();
    // Both the object and the factory are released here, so the lock is the only thing left that
    // can hold the module.
    factory.Reset();
    FreeUnusedModules();
    EXPECT_TRUE(ModuleLoaded());  // so does a server lock

    // The unlock goes through a newly fetched factory: the lock counts for the module and not for
    // the factory object that set it.
    ASSERT_EQ(GetClassObject(kCounterClassId, ClassFactory::kIid, factory.PutVoid()), kOk);
    ASSERT_EQ(factory->LockServer(false), kOk);
    // The factory is itself in use until released, so this must come before the attempt to unload.
    factory.Reset();
    FreeUnusedModules();
    EXPECT_FALSE(ModuleLoaded());
    // Type information outlives the module: the runtime owns it.
    EXPECT_EQ(info->Describe().name, "ICounter");

    // Activation loads it again.
    ASSERT_EQ(CreateObject(kCounterProgId, live.Put()), kOk);
    EXPECT_TRUE(ModuleLoaded());
}

}  // namespace
