// Late-bound use of the automation objects through the component runtime.
#include "automation_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace zepo_mail {

namespace rt = eml::runtime;

// Drives automation objects by member name and turns failed calls into a thrown Failure that
// carries an error line and an exit status. An Object comes from Create, which asks the runtime
// first and falls back to the module beside the program; its methods then go through the runtime
// by name. Method calls funnel through TryCall, which also treats large result codes as failures,
// while property access reports its errors directly. EventConnection ties a handler to an Object
// that must outlive it, and RegisterModule uses the same module search as the fallback.
void Fail(int status, std::string line) {
    throw Failure{status, std::move(line)};
}

// The runtime string is copied into wide before it is freed, since StringView only looks into it.
// A failed conversion is reported as bad_alloc, not as a Failure.
std::u16string Wide(std::string_view text) {
    rt::String s = nullptr;
    if (rt::Failed(rt::FromCodePage(text, &s))) throw std::bad_alloc();
    std::u16string wide(rt::StringView(s));
    rt::FreeString(s);
    return wide;
}

std::string Narrow(std::u16string_view text) {
    std::string out;
    if (rt::Failed(rt::ToCodePage(text, &out))) throw std::bad_alloc();
    return out;
}

Arg Text(std::string_view text) {
    return Arg(std::u16string_view(Wide(text)));
}

namespace {

// The cast to unsigned prints a negative status by its bit pattern: -1 gives 0xFFFFFFFF. That is
// ten characters and the terminator, which fits the buffer.
std::string Hex(rt::Status s) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(s));
    return text;
}

// The error line of a failed call: the object's description when it gave
// one, else what the runtime said.
std::string WhyFailed(std::u16string_view member, rt::Status s) {
    // Taking the description comes first, whatever the status is, and any text from the object
    // wins over the wording built here.
    std::u16string description = rt::TakeErrorDescription();
    if (!description.empty()) return Narrow(description);
    if (s == rt::kUnknownName)
        return "zepo-mail: this build of the component has no member " + Narrow(member);
    return "zepo-mail: " + Narrow(member) + " failed (status " + Hex(s) + ")";
}

// The failure code a method gave as its result (0 when it gave success, a
// dialog outcome, or no code at all).
std::int32_t FailureCode(const rt::Variant& v) {
    std::int32_t code = 0;
    if (v.type == rt::kVarInt16) code = v.int16;
    if (v.type == rt::kVarInt32) code = v.int32;
    // Codes below 20000, negative ones included, count as no failure: 19999 gives 0, 20000 gives
    // 20000. Variants of other types leave code at 0.
    return code >= 20000 ? code : 0;
}

// For "Lib.Mail.1" the dots are at 3 and 8, so substr(4, 4) gives "Mail". "Lib.Mail" has no second
// dot and gives the rest, also "Mail"; a name without dots comes back whole.
std::string ClassName(std::string_view progId) {
    // "Library.Class.Version": the middle part names the class in the type library.
    std::size_t first = progId.find('.');
    if (first == std::string_view::npos) return std::string(progId);
    std::size_t second = progId.find('.', first + 1);
    return std::string(progId.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
}

// Makes the class from the module beside the program: its type library names
// the class identifier, its DllGetClassObject the class object. The module
// stays loaded for the life of the process.
rt::Status CreateFromModule(const std::string& module, std::string_view progId,
                            rt::Dispatch** out) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. The handle is not
    // closed on any path, because the factory and the objects it makes run code inside the module.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return rt::kClassNotRegistered;
    auto get = reinterpret_cast<rt::GetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
    if (get == nullptr) return rt::kClassNotAvailable;
    rt::Ref<rt::TypeLibrary> library;
    rt::Status s = rt::LoadTypeLibrary(module.c_str(), library.Put());
    if (rt::Failed(s)) return s;
    rt::Ref<rt::TypeInfo> info;
    if (rt::Failed(library->GetTypeInfoOfName(ClassName(progId), info.Put())) ||
        info->Describe().kind != rt::TypeKind::kClass) {
        return rt::kClassNotAvailable;
    }
    // Kept in a named variable because the entry point takes the identifier by address.
    const rt::Guid clsid = info->Describe().guid;
    rt::Ref<rt::ClassFactory> factory;
    s = get(&clsid, &rt::ClassFactory::kIid, factory.PutVoid());
    if (rt::Failed(s)) return s;
    // This is the first place that out is handed on; the earlier returns leave it untouched.
    return factory->CreateInstance(nullptr, rt::Dispatch::kIid, reinterpret_cast<void**>(out));
}

}  // namespace

Object Object::Create(std::string_view progId) {
    rt::Ref<rt::Dispatch> d;
    rt::Status s = rt::CreateInstance(progId, nullptr, rt::Dispatch::kIid, d.PutVoid());
    // Only "not registered" leads to the fallback. The fallback replaces s, so the two checks
    // below judge whichever attempt came last; a module that cannot be loaded gives
    // kClassNotRegistered again and ends in the general message with its status.
    if (s == rt::kClassNotRegistered) {
        const std::string module = ModuleBesideProgram();
        if (module.empty()) {
            Fail(kExitFailed, "zepo-mail: " + std::string(progId) +
                                  " is not registered and no component module is beside the "
                                  "program (run 'zepo-mail register')");
        }
        s = CreateFromModule(module, progId, d.Put());
    }
    if (s == rt::kClassNotAvailable) {
        Fail(kExitFailed,
             "zepo-mail: this build of the component cannot make " + std::string(progId) + " yet");
    }
    if (rt::Failed(s)) {
        Fail(kExitFailed,
             "zepo-mail: cannot create " + std::string(progId) + " (status " + Hex(s) + ")");
    }
    Object object(std::move(d));
    // Goes through Put, so an object that refuses this property makes Create fail as well.
    object.Put(u"EnableMethodErrors", true);
    return object;
}

rt::Status Object::TryCall(std::u16string_view name, std::initializer_list<Arg> args, Arg* result,
                           std::string* why) {
    Arg ignored;
    // The result is needed even when the caller passes null, because a failure code may be hidden
    // in it.
    Arg* into = result != nullptr ? result : &ignored;
    rt::Status s = rt::CallByName(d_.get(), name, args, into);
    // A call can succeed for the runtime and still return, say, 20005. Converting that to a status
    // before the text is built lets both kinds of failure share the lines below.
    if (rt::Succeeded(s) && FailureCode(*into) != 0) s = rt::MethodFailure(FailureCode(*into));
    if (rt::Failed(s) && why != nullptr) *why = WhyFailed(name, s);
    // With no one to receive the text it is still taken, so that it cannot be mistaken for the
    // reason of a later failure.
    if (rt::Failed(s) && why == nullptr) rt::TakeErrorDescription();
    return s;
}

Arg Object::Call(std::u16string_view name, std::initializer_list<Arg> args) {
    Arg result;
    std::string why;
    if (rt::Failed(TryCall(name, args, &result, &why))) Fail(kExitFailed, why);
    return result;
}

// Unlike TryCall, this does not look for failure codes: a property value of 20000 or more is
// ordinary data.
Arg Object::Get(std::u16string_view name) {
    Arg result;
    rt::Status s = rt::GetProperty(d_.get(), name, &result);
    if (rt::Failed(s)) Fail(kExitFailed, WhyFailed(name, s));
    return result;
}

std::string Object::GetText(std::u16string_view name) {
    Arg v = Get(name);
    // Empty and null values read as an empty string and skip the conversion; GetNumber has no such
    // shortcut and leaves them to ChangeVariantType.
    if (v.type == rt::kVarEmpty || v.type == rt::kVarNull) return {};
    if (rt::Failed(rt::ChangeVariantType(&v, v, rt::kVarString))) {
        Fail(kExitFailed, "zepo-mail: " + Narrow(name) + " is not a text");
    }
    return Narrow(rt::StringView(v.string));
}

std::int32_t Object::GetNumber(std::u16string_view name) {
    Arg v = Get(name);
    if (rt::Failed(rt::ChangeVariantType(&v, v, rt::kVarInt32))) {
        Fail(kExitFailed, "zepo-mail: " + Narrow(name) + " is not a number");
    }
    return v.int32;
}

Object Object::GetObject(std::u16string_view name) {
    Arg v = Get(name);
    if (v.type != rt::kVarDispatch || v.dispatch == nullptr) {
        Fail(kExitFailed, "zepo-mail: " + Narrow(name) + " is not an object");
    }
    // v still refers to the object and goes away on return, so the new Ref must hold a reference
    // of its own.
    return Object(rt::Ref<rt::Dispatch>(v.dispatch));
}

void Object::Put(std::u16string_view name, const Arg& value) {
    rt::Status s = rt::PutProperty(d_.get(), name, value);
    if (rt::Failed(s)) Fail(kExitFailed, WhyFailed(name, s));
}

// The index is passed on unchanged, so its base is whatever the collection uses.
Object Object::Item(std::int32_t i) {
    Arg v = Call(u"Item", {i});
    if (v.type != rt::kVarDispatch || v.dispatch == nullptr) {
        Fail(kExitFailed, "zepo-mail: Item is not an object");
    }
    return Object(rt::Ref<rt::Dispatch>(v.dispatch));
}

EventConnection::EventConnection(Object& source, Handler handler) : source_(source) {
    // Each step runs only if the one before succeeded, so s holds the first error. When Fail
    // throws, the destructor does not run, but the members already built, sink_ among them, are
    // destroyed.
    rt::Status s = rt::DefaultSourceInterface(source.get(), &iid_);
    if (rt::Succeeded(s)) s = rt::CreateEventSink(iid_, std::move(handler), sink_.Put());
    if (rt::Succeeded(s)) s = rt::ConnectEvents(source.get(), iid_, sink_.get(), &cookie_);
    if (rt::Failed(s)) {
        Fail(kExitFailed,
             "zepo-mail: cannot connect to the object's events (status " + Hex(s) + ")");
    }
    connected_ = true;
}

EventConnection::~EventConnection() {
    // Runs before the members are destroyed, so sink_ is still held while the source lets go of
    // it. source_ is a reference, which is why the Object has to be alive here.
    if (connected_) rt::DisconnectEvents(source_.get(), iid_, cookie_);
}

std::string ModuleBesideProgram() {
    namespace fs = std::filesystem;
    std::error_code error;
    // Resolving the link gives the real program's folder, even when it was started through a
    // symbolic link elsewhere.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const fs::path dir = self.parent_path();
    // Folder order outranks name order: an unversioned file in the program's own folder is chosen
    // before a versioned one in ../lib. If EML_HOST_LIBDIR is an absolute path, the / operator
    // drops dir and uses it alone.
    const std::vector<fs::path> folders = {dir, dir / ".." / "lib", dir / EML_HOST_LIBDIR};
    const std::vector<std::string> names = {"libzepoemail.so." EML_HOST_ABI_VERSION,
                                            "libzepoemail.so"};
    for (const fs::path& folder : folders) {
        for (const std::string& name : names) {
            const fs::path candidate = folder / name;
            if (fs::is_regular_file(candidate, error)) {
                // Removes the ".." and follows links. On an error the path is empty, which callers
                // take as no module found.
                return fs::weakly_canonical(candidate, error).string();
            }
        }
    }
    return {};
}

std::string RegisterModule(bool unregister) {
    const std::string module = ModuleBesideProgram();
    if (module.empty()) Fail(kExitFailed, "zepo-mail: no component module beside the program");
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Fail(kExitFailed, "zepo-mail: cannot load " + module);
    // The same name is used for the lookup and for the message when the module lacks it.
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<rt::RegisterServerFunction>(::dlsym(handle, entry));
    if (fn == nullptr) {
        Fail(kExitFailed, "zepo-mail: " + module + " has no " + entry);
    }
    rt::Status s = fn();
    if (rt::Failed(s)) {
        Fail(kExitFailed, std::string("zepo-mail: ") +
                              (unregister ? "unregistering " : "registering ") + module +
                              " failed (status " + Hex(s) + ")");
    }
    // The path goes back to the caller only after the entry point succeeded; each failure above
    // has already thrown.
    return module;
}

}  // namespace zepo_mail
