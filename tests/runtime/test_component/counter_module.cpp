// The test component: one creatable, aggregatable class "ZepoTest.Counter"
// with a dual interface, an event interface and a collection, registered by
// its own DllRegisterServer from the script and type library it carries.
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "counter_api.h"
#include "runtime/connection_point.h"
#include "runtime/dispatcher.h"
#include "runtime/object_base.h"
#include "runtime/registry_script.h"
#include "runtime/resources.h"
#include "runtime/type_library.h"

using namespace eml::runtime;
using namespace counter_test;

namespace {

// Each id and kind used by the two dual interfaces recurs in kItemsBindings or kCounterBindings,
// which tie it to a C++ method, so a member added here needs a row there and a matching virtual
// method. The parameters stand in the order of the C++ signature, with "out" ones as pointers.
// Name and Enabled use one id twice, once for reading and once for writing.
constexpr char kTypeLibrary[] = R"(# The test component's type library.
library ZepoTestLib {B73D9D12-0955-4EDF-A383-92632BC32B5A} 1.0
interface ICounterItems {FB14E792-ECEC-428D-8FCC-9A53A555B609} dual
  method 0 Item(int32 nIndex, out retval variant pItem)
  propget 1 Count(out retval int32 pVal)
  hidden propget -4 _NewEnum(out retval unknown ppEnum)
end
interface ICounter {462F3C65-26F0-48E4-9641-575B7FAF83F0} dual
  method 1 Add(int32 nValue, out retval int32 pTotal)
  propget 2 Total(out retval int32 pVal)
  propget 3 Name(out retval string pVal)
  propput 3 Name(string newVal)
  propget 4 Enabled(out retval bool pVal)
  propput 4 Enabled(bool newVal)
  method 5 Fail(int32 nCode, out retval int16 pReturnVal)
  method 6 Fire(int32 nTimes)
  propget 7 Items(out retval ICounterItems ppItems)
  method 8 Describe(string bstrPrefix, optional variant vSuffix, out retval string pText)
  method 9 Twice(in out int32 pValue)
  method 10 Echo(ICounter pOther, out retval ICounter ppSame)
  method 11 Split(int32 nValue, out int32 pHalf, out retval int32 pRest)
end
dispinterface _ICounterEvents {A11FAB36-935B-480E-9165-6EFC34C1406D}
  method 1 Ticked(int32 nIndex, int32 nTotal)
end
class Counter {9463C31F-E763-403D-83A9-3A529A2E27B8}
  default interface ICounter
  default source _ICounterEvents
end
)";

// ScriptKeys supplies the text for each name between percent signs. The braces around the ids are
// written here, so the replacements must come without them. As in ATL registry scripts,
// NeverRemove protects the CLSID key, which other classes share, when this class is unregistered,
// and ForceRemove clears an old key before it is written anew.
constexpr char kRegistryScript[] = R"(Classes
{
    %VER_OBJECT_ID% = '%VER_OBJECT_NAME%'
    {
        CLSID = '{%VER_OBJECT_UID%}'
    }
    ZepoTest.Counter = '%VER_OBJECT_NAME%'
    {
        CLSID = '{%VER_OBJECT_UID%}'
        CurVer = '%VER_OBJECT_ID%'
    }
    NeverRemove CLSID
    {
        ForceRemove {%VER_OBJECT_UID%} = '%VER_OBJECT_NAME%'
        {
            ProgID = '%VER_OBJECT_ID%'
            VersionIndependentProgID = 'ZepoTest.Counter'
            ForceRemove 'Programmable'
            InprocServer32 = '%Module%'
            {
                value ThreadingModel = 'Apartment'
            }
            'TypeLib' = '{%VER_LIB_UID%}'
        }
    }
}
)";

// Counter and Items lock this in their constructors and unlock it in their destructors, so
// DllCanUnloadNow can tell whether objects still live. Its address also serves to find the module
// itself.
ModuleCounter g_module;

// The type library and dispatch tables, made on first use.
struct ModuleTypes {
    Ref<TypeLibrary> library;
    DispatchTable counter;
    DispatchTable items;
    // Holds the result of the last load step that ran. It has to be checked before library is
    // used, since a failed load can leave that reference empty.
    Status status = kFailure;
};
std::once_flag g_typesOnce;
// Set inside the call_once in Types(), so it should be reached through that function and not read
// directly.
ModuleTypes* g_types = nullptr;

ModuleHandle SelfModule() {
    // An address inside this shared object identifies it wherever it was loaded from, with no need
    // to know its file name.
    return ModuleOfAddress(reinterpret_cast<const void*>(&g_module));
}

// Declared early because both classes forward their dispatch calls to it, while its definition
// needs the binding tables that follow them.
ModuleTypes& Types();

// The collection owns a copy of the values, so a later Add on the counter does not change one that
// was already handed out.
class Items final : public ObjectBase<Items, ICounterItems> {
  public:
    explicit Items(std::vector<std::int32_t> values) : values_(std::move(values)) {
        // The collection may outlive the counter it came from, so it keeps the module loaded on
        // its own account.
        g_module.Lock();
    }
    ~Items() override { g_module.Unlock(); }
    void* FindInterface(const Guid& iid) noexcept {
        // ICounterItems derives from Dispatch, so one pointer serves both ids.
        if (iid == ICounterItems::kIid || iid == Dispatch::kIid)
            return static_cast<ICounterItems*>(this);
        return nullptr;
    }
    Status Item(std::int32_t index, Variant* item) override {
        if (item == nullptr) return kNullPointer;
        // The index counts from zero: with three values 0 to 2 are accepted, while -1 and 3 are
        // refused before the caller's variant is touched.
        if (index < 0 || static_cast<std::size_t>(index) >= values_.size()) return kInvalidArgument;
        // Releases what the variant held before it is overwritten, so the caller must pass one
        // that has been initialised.
        ClearVariant(item);
        item->type = kVarInt32;
        item->int32 = values_[static_cast<std::size_t>(index)];
        return kOk;
    }
    Status get_Count(std::int32_t* count) override {
        if (count == nullptr) return kNullPointer;
        *count = static_cast<std::int32_t>(values_.size());
        return kOk;
    }
    Status get__NewEnum(Unknown** out) override {
        if (out == nullptr) return kNullPointer;
        // Builds a variant for each value, and the enumerator then works on its own snapshot. The
        // int32 variants own no memory, so there is nothing to clear afterwards.
        std::vector<Variant> snapshot(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) {
            snapshot[i].type = kVarInt32;
            snapshot[i].int32 = values_[i];
        }
        return CreateVariantEnumerator(snapshot, reinterpret_cast<VariantEnumerator**>(out));
    }
    Status GetTypeInfoCount(std::uint32_t* n) override { return Types().items.GetTypeInfoCount(n); }
    Status GetTypeInfo(std::uint32_t i, TypeInfo** out) override {
        return Types().items.GetTypeInfo(i, out);
    }
    Status GetIdsOfNames(const char16_t* const* names, std::uint32_t n, DispatchId* ids) override {
        return Types().items.GetIdsOfNames(names, n, ids);
    }
    Status Invoke(DispatchId id, std::uint32_t, std::uint16_t kind, const CallArgs& args,
                  Variant* result, ExceptionInfo* ex, std::uint32_t* argError) override {
        return Types().items.Invoke(static_cast<ICounterItems*>(this), id, kind, args, result, ex,
                                    argError);
    }

  private:
    std::vector<std::int32_t> values_;
};

// The fields are used without a lock, in keeping with the Apartment threading model that the
// registry script declares. Code that calls one object from several threads would need to add its
// own.
class Counter final : public ObjectBase<Counter, ICounter, ConnectionPointContainer,
                                        ClassInfoProvider, ErrorInfoSupport> {
  public:
    // outer is the controlling object when the counter is aggregated. The event source is tied to
    // the id of the event interface and to this object as its container.
    explicit Counter(Unknown* outer) : ObjectBase(outer), events_(kCounterEventsIid, this) {
        g_module.Lock();
    }
    ~Counter() override {
        FreeString(name_);
        g_module.Unlock();
    }

    // The bases are separate subobjects with their own virtual tables, so each id needs the cast
    // to its own base. Returning plain "this" through the void pointer would give the caller the
    // wrong table. Dispatch is answered through ICounter, the base that derives from it.
    void* FindInterface(const Guid& iid) noexcept {
        if (iid == ICounter::kIid || iid == Dispatch::kIid) return static_cast<ICounter*>(this);
        if (iid == ConnectionPointContainer::kIid)
            return static_cast<ConnectionPointContainer*>(this);
        if (iid == ClassInfoProvider::kIid) return static_cast<ClassInfoProvider*>(this);
        if (iid == ErrorInfoSupport::kIid) return static_cast<ErrorInfoSupport*>(this);
        return nullptr;
    }

    Status Add(std::int32_t value, std::int32_t* total) override {
        if (total == nullptr) return kNullPointer;
        try {
            // The value is recorded before the total changes, so running out of memory leaves both
            // as they were, and the exception does not cross the interface. Add(5) and then Add(7)
            // give totals of 5 and 12 and the items {5, 7}.
            added_.push_back(value);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        total_ += value;
        *total = total_;
        return kOk;
    }
    Status get_Total(std::int32_t* out) override {
        if (out == nullptr) return kNullPointer;
        *out = total_;
        return kOk;
    }
    Status get_Name(String* out) override {
        if (out == nullptr) return kNullPointer;
        *out = name_ == nullptr ? nullptr : AllocString(StringView(name_));
        // A null result is a success when no name is set; it means out of memory only when there
        // was a name to copy.
        return name_ != nullptr && *out == nullptr ? kOutOfMemory : kOk;
    }
    Status put_Name(String value) override {
        // The copy is made before the old name is freed, so a failed allocation keeps the old
        // name. An empty name is stored as null, and get_Name then returns null as well.
        String copy = StringLength(value) == 0 ? nullptr : AllocString(StringView(value));
        if (StringLength(value) != 0 && copy == nullptr) return kOutOfMemory;
        FreeString(name_);
        name_ = copy;
        return kOk;
    }
    Status get_Enabled(VariantBool* out) override {
        if (out == nullptr) return kNullPointer;
        *out = enabled_ ? kVariantTrue : kVariantFalse;
        return kOk;
    }
    Status put_Enabled(VariantBool value) override {
        // Any nonzero value counts as true, so putting 1 reads back as kVariantTrue.
        enabled_ = value != 0;
        return kOk;
    }
    Status Fail(std::int32_t code, std::int16_t* returnVal) override {
        // Only this result is cut to 16 bits: code 70000 arrives as 4464, while the message and
        // the returned status are made from the full number. Callers may pass null if they do not
        // want it.
        if (returnVal) *returnVal = static_cast<std::int16_t>(code);
        std::string text = "Counter Error: code " + std::to_string(code) + ".";
        ErrorFields fields;
        // Widening character by character is enough because the text is plain ASCII.
        fields.description.assign(text.begin(), text.end());
        fields.iid = ICounter::kIid;
        fields.source = u"ZepoTest.Counter.1";
        ErrorInfo* info = nullptr;
        // If the error object cannot be made, the call still returns its method failure, just
        // without a description. Once the object is set for the thread, the local reference is
        // given up.
        if (Succeeded(CreateErrorInfo(fields, &info))) {
            SetErrorInfo(info);
            info->Release();
        }
        return MethodFailure(code);
    }
    Status Fire(std::int32_t times) override {
        for (std::int32_t i = 1; i <= times; ++i) {
            // The order matches Ticked(nIndex, nTotal). total_ is read again on each pass, so an
            // Add made by a listener shows in the next event. With a total of 12, Fire(2) sends
            // (1, 12) and (2, 12); zero or a negative count sends nothing.
            const std::int32_t args[] = {i, total_};
            events_.Fire(1, args);
        }
        return kOk;
    }
    Status get_Items(ICounterItems** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        // Passes a copy of the values recorded so far, which fixes the content of the collection
        // at this moment.
        auto* items = new (std::nothrow) Items(added_);
        if (items == nullptr) return kOutOfMemory;
        return items->QueryAndRelease(ICounterItems::kIid, reinterpret_cast<void**>(out));
    }
    Status Describe(String prefix, Variant* suffix, String* text) override {
        if (text == nullptr) return kNullPointer;
        std::u16string out(StringView(prefix));
        out += StringView(name_);
        // An omitted optional argument can arrive as a null pointer or as a variant of type
        // kVarError; both mean that there is no suffix.
        if (suffix != nullptr && suffix->type != kVarError) {
            Variant s;
            // The conversion goes into a local variant, so the caller's suffix keeps its type.
            // With prefix "Hi ", name "Bob" and the string suffix "!" the text is "Hi Bob!".
            if (Failed(ChangeVariantType(&s, *suffix, kVarString))) return kTypeMismatch;
            out += StringView(s.string);
            ClearVariant(&s);
        }
        *text = AllocString(out);
        return *text != nullptr ? kOk : kOutOfMemory;
    }
    Status Twice(std::int32_t* value) override {
        if (value == nullptr) return kNullPointer;
        *value *= 2;
        return kOk;
    }
    Status Split(std::int32_t value, std::int32_t* half, std::int32_t* rest) override {
        // C++ division rounds toward zero and the remainder takes the sign of the value: 7 gives 3
        // and 1, -7 gives -3 and -1.
        if (half == nullptr || rest == nullptr) return kNullPointer;
        *half = value / 2;
        *rest = value % 2;
        return kOk;
    }
    Status Echo(ICounter* other, ICounter** same) override {
        if (same == nullptr) return kNullPointer;
        *same = nullptr;
        if (other == nullptr) return kInvalidArgument;
        // The result is the pointer that was passed in, with a reference added for the caller to
        // release.
        other->AddRef();
        *same = other;
        return kOk;
    }

    // Dispatch through the type library.
    Status GetTypeInfoCount(std::uint32_t* n) override {
        return Types().counter.GetTypeInfoCount(n);
    }
    Status GetTypeInfo(std::uint32_t i, TypeInfo** out) override {
        return Types().counter.GetTypeInfo(i, out);
    }
    Status GetIdsOfNames(const char16_t* const* names, std::uint32_t n, DispatchId* ids) override {
        return Types().counter.GetIdsOfNames(names, n, ids);
    }
    Status Invoke(DispatchId id, std::uint32_t, std::uint16_t kind, const CallArgs& args,
                  Variant* result, ExceptionInfo* ex, std::uint32_t* argError) override {
        return Types().counter.Invoke(static_cast<ICounter*>(this), id, kind, args, result, ex,
                                      argError);
    }

    Status EnumConnectionPoints(ConnectionPointEnumerator** out) override {
        // The class has a single event interface, so the enumerator is built over one element.
        ConnectionPoint* points[] = {&events_};
        return CreateConnectionPointEnumerator(points, out);
    }
    Status FindConnectionPoint(const Guid& iid, ConnectionPoint** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        if (!(iid == events_.Iid())) return kNoInterface;
        return events_.Query(ConnectionPoint::kIid, reinterpret_cast<void**>(out));
    }
    Status GetClassInfo(TypeInfo** out) override {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        // After a failed load the library reference may be empty, so the stored status is returned
        // before it is followed.
        if (Failed(Types().status)) return Types().status;
        return Types().library->GetTypeInfoOfGuid(kCounterClassId, out);
    }
    Status SupportsErrorInfo(const Guid& iid) override {
        // Fail stores its error information under this same interface id, so the two have to
        // agree.
        return iid == ICounter::kIid ? kOk : kFalse;
    }

  private:
    EventSource events_;
    std::int32_t total_ = 0;
    std::vector<std::int32_t> added_;
    String name_ = nullptr;
    bool enabled_ = false;
};

const MemberBinding kItemsBindings[] = {
    Bind<&ICounterItems::Item>(0, kInvokeMethod),
    Bind<&ICounterItems::get_Count>(1, kInvokePropertyGet),
    Bind<&ICounterItems::get__NewEnum>(-4, kInvokePropertyGet),
};

// Ids 3 and 4 each stand in two rows, so a row is identified by id and kind together. The ids and
// kinds are those of the ICounter block in kTypeLibrary.
const MemberBinding kCounterBindings[] = {
    Bind<&ICounter::Add>(1, kInvokeMethod),
    Bind<&ICounter::get_Total>(2, kInvokePropertyGet),
    Bind<&ICounter::get_Name>(3, kInvokePropertyGet),
    Bind<&ICounter::put_Name>(3, kInvokePropertyPut),
    Bind<&ICounter::get_Enabled>(4, kInvokePropertyGet),
    Bind<&ICounter::put_Enabled>(4, kInvokePropertyPut),
    Bind<&ICounter::Fail>(5, kInvokeMethod),
    Bind<&ICounter::Fire>(6, kInvokeMethod),
    Bind<&ICounter::get_Items>(7, kInvokePropertyGet),
    Bind<&ICounter::Describe>(8, kInvokeMethod),
    Bind<&ICounter::Twice>(9, kInvokeMethod),
    Bind<&ICounter::Echo>(10, kInvokeMethod),
    Bind<&ICounter::Split>(11, kInvokeMethod),
};

ModuleTypes& Types() {
    // The first caller loads the library and fills both tables while other threads wait. Each step
    // runs only if the one before it succeeded, so status keeps the first failure, and a failed
    // load is not tried again.
    std::call_once(g_typesOnce, [] {
        static ModuleTypes types;
        // Set before anything is loaded, so the reference returned below is valid even when
        // loading fails.
        g_types = &types;
        types.status = LoadModuleTypeLibrary(SelfModule(), types.library.Put());
        if (Failed(types.status)) return;
        Ref<TypeInfo> counter, items;
        types.status = types.library->GetTypeInfoOfGuid(ICounter::kIid, counter.Put());
        if (Succeeded(types.status))
            types.status = types.library->GetTypeInfoOfGuid(ICounterItems::kIid, items.Put());
        if (Succeeded(types.status))
            types.status = types.counter.Init(counter.get(), kCounterBindings);
        if (Succeeded(types.status)) types.status = types.items.Init(items.get(), kItemsBindings);
    });
    return *g_types;
}

Status CreateCounter(Unknown* outer, const Guid& iid, void** out) {
    // A counter without its dispatch tables could not answer calls by name, so creation fails here
    // with the reason for the failed load.
    if (Failed(Types().status)) return Types().status;
    auto* counter = new (std::nothrow) Counter(outer);
    if (counter == nullptr) return kOutOfMemory;
    return counter->QueryAndRelease(iid, out);
}

// The module path is put between apostrophes in the script, where a single one would end the
// string. "/tmp/it's" becomes "/tmp/it''s".
std::string DoubledApostrophes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

Replacements ScriptKeys() {
    return {
        {"VER_OBJECT_ID", kCounterProgId},
        {"VER_OBJECT_UID", FormatGuid(kCounterClassId, false)},
        {"VER_OBJECT_NAME", "Counter Class"},
        {"VER_LIB_UID", FormatGuid(kLibraryId, false)},
        {"Module", DoubledApostrophes(ModulePath(SelfModule()))},
    };
}

// The sizes leave out the terminating zero of the literals. Type and number are the lookup key:
// DllRegisterServer asks for "REGISTRY" with 101.
const ResourceEntry kResources[] = {
    {"REGISTRY", 101, kRegistryScript, sizeof kRegistryScript - 1},
    {"TYPELIB", 1, kTypeLibrary, sizeof kTypeLibrary - 1},
};

const Guid kCategories[] = {kCategorySafeForScripting, kCategorySafeForInitializing};

}  // namespace

extern "C" {

// Default visibility and C linkage keep this and the entry points below findable by their plain
// names once the module is loaded.
__attribute__((visibility("default"))) const ResourceEntry* ZepoResourceTable(std::size_t* count) {
    *count = sizeof kResources / sizeof kResources[0];
    return kResources;
}

__attribute__((visibility("default"))) Status DllGetClassObject(const Guid* clsid, const Guid* iid,
                                                                void** out) {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    if (clsid == nullptr || iid == nullptr) return kInvalidArgument;
    // The module offers one class; any other id is turned away after the caller's pointer has been
    // set to null.
    if (!(*clsid == kCounterClassId)) return kClassNotAvailable;
    return FunctionClassFactory::Create(&CreateCounter, &g_module, *iid, out);
}

__attribute__((visibility("default"))) Status DllCanUnloadNow() {
    return g_module.CanUnloadNow();
}

// Writes the script's keys, then the categories, then the type library, and stops at the first
// failure. Steps already done are not undone.
__attribute__((visibility("default"))) Status DllRegisterServer() {
    std::string_view script;
    if (!FindResource(SelfModule(), "REGISTRY", 101, &script)) return kFailure;
    Status s = ApplyRegistryScript(script, ScriptKeys(), ScriptMode::kRegister);
    if (Failed(s)) return s;
    s = RegisterClassCategories(kCounterClassId, kCategories);
    if (Failed(s)) return s;
    Ref<TypeLibrary> library;
    s = LoadModuleTypeLibrary(SelfModule(), library.Put());
    if (Failed(s)) return s;
    std::string path = ModulePath(SelfModule());
    // The last argument is the module's directory: "/opt/x/counter.so" gives "/opt/x".
    return RegisterTypeLibrary(library.get(), path, path.substr(0, path.rfind('/')));
}

// Each part is attempted whatever became of the others, and their results are not reported, so a
// partly registered component can still be cleared. The 1 and 0 are the version in the library
// line of kTypeLibrary.
__attribute__((visibility("default"))) Status DllUnregisterServer() {
    std::string_view script;
    if (FindResource(SelfModule(), "REGISTRY", 101, &script))
        ApplyRegistryScript(script, ScriptKeys(), ScriptMode::kUnregister);
    UnregisterClassCategories(kCounterClassId, kCategories);
    UnregisterTypeLibrary(kLibraryId, 1, 0);
    return kOk;
}

}  // extern "C"
