/*
 * Turns Python operations on automation objects into late-bound calls. A name is looked up in a
 * member description shared by all objects of an interface; the access then either invokes at once
 * or yields a bound method, and both routes end in Object::Call, which places arguments by
 * parameter position, invokes and converts the results. Invocation, creation, enumeration and
 * release let go of Python's lock before they take the process-wide call lock, and Python values
 * are converted outside that stretch. Failed statuses become Python exceptions in RaiseStatus,
 * which needs Python's lock back.
 */
#include "object.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>

#include "variants.h"

namespace zepo {

namespace {

PyObject* g_errorType = nullptr;  // zepo.Error, owned for the process's life

// True once the interpreter is shutting down, when its lock must no longer be released and
// retaken. Python has the public function from 3.13 (0x030D0000) on and the underscored one
// before.
bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 sequences,
// stay as they are. Keys and lookups must both pass through here to match.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The text passes through a Python string, so Python's lock must be held.
std::string Narrow(std::u16string_view text) {
    return py::cast<std::string>(FromUtf16(text));
}

const char* StatusText(rt::Status s) {
    switch (s) {
        case rt::kNotImplemented:
            return "Not implemented";
        case rt::kNoInterface:
            return "No such interface supported";
        case rt::kNullPointer:
            return "Invalid pointer";
        case rt::kFailure:
            return "Unspecified failure";
        case rt::kInvalidArgument:
            return "One or more arguments are invalid";
        case rt::kClassNotRegistered:
            return "Class not registered";
        case rt::kClassNotAvailable:
            return "The module cannot make objects of this class";
        case rt::kNoConnection:
            return "No such connection";
        case rt::kCannotConnect:
            return "The sink does not support the event interface";
        case rt::kElementNotFound:
            return "Element not found";
        default:
            return "The call failed";
    }
}

// The attributes are set on the instance before it is raised, so a handler sees them complete.
// PyErr_SetObject must come before the throw, because error_already_set picks up the pending
// Python error when it is constructed. SetErrorType must have run first.
[[noreturn]] void RaiseError(std::int64_t code, const std::string& description,
                             const std::string& source, rt::Status status) {
    py::object type = py::reinterpret_borrow<py::object>(g_errorType);
    py::object error = type(description);
    error.attr("code") = code;
    error.attr("description") = description;
    error.attr("source") = source;
    error.attr("status") = static_cast<std::uint32_t>(status);
    PyErr_SetObject(g_errorType, error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void RaiseBuiltin(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The description of an interface, made once per interface identifier and
// kept for the process's life (the map is never destroyed, so no release
// runs after the module that made the descriptions is gone).
std::shared_ptr<const Members> MembersOf(rt::Dispatch* dispatch) {
    // The map has no lock of its own: callers must hold Python's lock.
    static auto* cache = new std::unordered_map<std::string, std::shared_ptr<const Members>>;
    std::uint32_t count = 0;
    rt::Ref<rt::TypeInfo> info;
    if (rt::Failed(dispatch->GetTypeInfoCount(&count)) || count == 0 ||
        rt::Failed(dispatch->GetTypeInfo(0, info.Put())) || !info) {
        // This result is not cached, and its info stays null, which the rest of the code reads as
        // "no description": TypeName then gives "object" and Dir an empty list.
        return std::make_shared<Members>();  // no description: no members
    }
    const rt::TypeDesc& type = info->Describe();
    const std::string key = rt::FormatGuid(type.guid);
    auto found = cache->find(key);
    if (found != cache->end()) return found->second;
    auto members = std::make_shared<Members>();
    // The entries filled in below point into the description that info gives, so the reference has
    // to live as long as they do.
    members->info = info;
    for (const rt::MemberDesc& m : type.members) {
        // The getter and the setter of a property are separate descriptions with one name; they
        // meet in one entry here, each in its own slot.
        Members::Entry& e = members->byName[Lower(m.name)];
        const rt::MemberDesc** slot = m.kind == rt::kInvokePropertyGet   ? &e.get
                                      : m.kind == rt::kInvokePropertyPut ? &e.put
                                                                         : &e.method;
        // If a name occurs twice with the same kind, the first description wins.
        if (*slot == nullptr) *slot = &m;
    }
    cache->emplace(key, members);
    return members;
}

// A parameter that is both in and out counts as an input: it takes an argument, and its changed
// value is not among the results, since IsOutOnly rejects it.
bool IsInput(const rt::ParamDesc& p) {
    return p.in && !p.retval;
}
bool IsOutOnly(const rt::ParamDesc& p) {
    return p.out && !p.in && !p.retval;
}

// The Python argument of each parameter (a null handle where none is
// given): positional ones in the order of the inputs, keyword ones by the
// parameter's name, compared without case as automation names are.
std::vector<py::handle> MapArguments(const std::vector<rt::ParamDesc>& params,
                                     const std::string& what, const py::args& args,
                                     const py::kwargs& kwargs) {
    // Maps the n-th positional argument to a parameter position. With parameters (in a, out b, in
    // c) this becomes {0, 2}, so a call with (x, y) puts x at position 0 and y at 2, and leaves
    // position 1 null.
    std::vector<std::size_t> inputs;  // parameter positions that take an argument
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (IsInput(params[k])) inputs.push_back(k);
    }
    // Only a surplus is rejected here. Missing arguments are left to Object::Call, which knows
    // which parameters are optional.
    if (args.size() > inputs.size()) {
        RaiseBuiltin(PyExc_TypeError, what + "() takes " + std::to_string(inputs.size()) +
                                          " argument(s), " + std::to_string(args.size()) +
                                          " given");
    }
    // The handles borrow from args and kwargs, so both must outlive the returned vector.
    std::vector<py::handle> given(params.size());
    for (std::size_t i = 0; i < args.size(); ++i) given[inputs[i]] = args[i];
    for (auto item : kwargs) {
        const std::string name = Lower(py::cast<std::string>(item.first));
        auto found = std::find_if(inputs.begin(), inputs.end(),
                                  [&](std::size_t k) { return Lower(params[k].name) == name; });
        if (found == inputs.end()) {
            std::string list;
            for (std::size_t k : inputs) list += (list.empty() ? "" : ", ") + params[k].name;
            RaiseBuiltin(PyExc_TypeError,
                         what + "() has no parameter '" + py::cast<std::string>(item.first) +
                             "' (its parameters: " + (list.empty() ? "none" : list) + ")");
        }
        // A handle tests true when it is not null, so an explicit None counts as a value. The
        // check catches a parameter given by position and by keyword, and also two keywords that
        // differ only in case.
        if (given[*found]) {
            RaiseBuiltin(PyExc_TypeError,
                         what + "() got two values for '" + params[*found].name + "'");
        }
        given[*found] = item.second;
    }
    return given;
}

// Runs one invocation outside Python under the call lock.
rt::Status InvokeUnlocked(rt::Dispatch* dispatch, rt::DispatchId id, std::uint16_t kind,
                          const rt::CallArgs& args, rt::Variant* result,
                          rt::ExceptionInfo* exception, std::uint32_t* argError) {
    // Python's lock is released before waiting for the call lock, and the call lock is dropped
    // before Python's is retaken. Until then nothing here may touch a Python object, which is why
    // callers pass variants that are already converted.
    py::gil_scoped_release released;
    std::lock_guard<std::recursive_mutex> lock(CallLock());
    return dispatch->Invoke(id, rt::kLocaleUserDefault, kind, args, result, exception, argError);
}

}  // namespace

std::recursive_mutex& CallLock() {
    // Recursive, because an event handler that runs in the middle of a call may call an object on
    // the same thread and so take this lock again.
    static auto* lock = new std::recursive_mutex;  // outlives every object
    return *lock;
}

void SetErrorType(PyObject* type) {
    Py_XINCREF(type);
    g_errorType = type;
}

// Raises on every path, even for a success status, so call it only after a failure. The object's
// own error information comes first, then statuses with a matching built-in Python exception, and
// zepo.Error takes the rest.
void RaiseStatus(rt::Status status, const rt::ExceptionInfo* exception, std::string_view what) {
    const std::string where(what);
    if (status == rt::kException && exception != nullptr) {
        // Unsigned, so that the mask compares cleanly and the code is never negative: 0x800A4E21
        // has the prefix 0x800A and gives 0x4E21 = 20001, while 0x80004005 has not and is passed
        // whole as 2147500037.
        const std::uint32_t bits = static_cast<std::uint32_t>(exception->code);
        // A method failure carries its result code in the low 16 bits.
        const std::int64_t code = (bits & 0xFFFF0000u) == 0x800A0000u
                                      ? static_cast<std::int64_t>(bits & 0xFFFFu)
                                      : static_cast<std::int64_t>(bits);
        std::string description = Narrow(exception->description);
        if (description.empty()) description = where + ": " + StatusText(exception->code);
        RaiseError(code, description, Narrow(exception->source), exception->code);
    }
    // The cases need no break: RaiseBuiltin does not return.
    switch (status) {
        case rt::kUnknownName:
        case rt::kMemberNotFound:
            RaiseBuiltin(PyExc_AttributeError, where + ": no such member");
        case rt::kTypeMismatch:
            RaiseBuiltin(PyExc_TypeError, where + ": the value does not convert to its type");
        case rt::kOverflow:
            RaiseBuiltin(PyExc_OverflowError, where + ": the number does not fit its type");
        case rt::kBadParamCount:
        case rt::kParamNotFound:
            RaiseBuiltin(PyExc_TypeError, where + ": wrong arguments");
        case rt::kOutOfMemory:
            // pybind11 turns this into Python's MemoryError.
            throw std::bad_alloc();
        default:
            break;
    }
    if ((static_cast<std::uint32_t>(status) & 0xFFFF0000u) == 0x800A0000u) {
        // A method failure without error information.
        const std::int64_t code = static_cast<std::uint32_t>(status) & 0xFFFFu;
        RaiseError(code, where + ": failed with result code " + std::to_string(code), "", status);
    }
    RaiseError(static_cast<std::uint32_t>(status), where + ": " + StatusText(status), "", status);
}

const Members::Entry* Members::Find(std::string_view name) const {
    auto found = byName.find(Lower(name));
    return found == byName.end() ? nullptr : &found->second;
}

// Setters are skipped because a property's getter and setter can share an identifier and the
// callers want something that yields a value.
const rt::MemberDesc* Members::ById(rt::DispatchId id) const {
    if (!info) return nullptr;
    for (const rt::MemberDesc& m : info->Describe().members) {
        if (m.id == id && m.kind != rt::kInvokePropertyPut) return &m;
    }
    return nullptr;
}

// Takes over the caller's reference. The last release can run component code and destroy event
// sinks whose handlers need Python's lock, hence the release of that lock first. During shutdown
// neither lock is touched. Otherwise the caller must hold Python's lock on entry.
void ReleaseOutsidePython(rt::Unknown* object) {
    if (object == nullptr) return;
    if (Finalizing()) {
        object->Release();
        return;
    }
    py::gil_scoped_release released;
    std::lock_guard<std::recursive_mutex> lock(CallLock());
    object->Release();
}

// A null pointer becomes None. Otherwise Python owns the new Object and deletes it on collection,
// which runs the destructor and its release.
py::object Wrap(rt::Dispatch* dispatch) {
    if (dispatch == nullptr) return py::none();
    auto object = std::make_unique<Object>(rt::Ref<rt::Dispatch>(dispatch));
    return py::cast(object.release(), py::return_value_policy::take_ownership);
}

py::object CreateByName(const std::string& name) {
    rt::Ref<rt::Dispatch> dispatch;
    rt::Status s;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::recursive_mutex> lock(CallLock());
        rt::Guid clsid;
        // Only a braced name that parses as an identifier is taken as a class identifier; a
        // malformed one falls through and is looked up as a ProgID.
        if (!name.empty() && name.front() == '{' && rt::ParseGuid(name, &clsid)) {
            s = rt::CreateInstance(clsid, nullptr, rt::Dispatch::kIid, dispatch.PutVoid());
        } else {
            s = rt::CreateObject(name, dispatch.Put());
        }
    }
    if (s == rt::kClassNotRegistered) {
        RaiseError(static_cast<std::uint32_t>(s),
                   name + ": class not registered (zepo.register() registers the component)", "",
                   s);
    }
    if (rt::Failed(s)) RaiseStatus(s, nullptr, name);
    return Wrap(dispatch.get());
}

// --- Object ---

Object::Object(rt::Ref<rt::Dispatch> dispatch)
    : dispatch_(std::move(dispatch)), members_(MembersOf(dispatch_.get())) {}

// Detach empties the member, so its own destructor has nothing left to release while Python's lock
// is held.
Object::~Object() {
    ReleaseOutsidePython(dispatch_.Detach());
}

std::string Object::TypeName() const {
    return members_->info ? members_->info->Describe().name : std::string("object");
}

// Unknown and write-only names must raise AttributeError, since hasattr and getattr with a default
// rely on that type. A getter that exists but fails may raise zepo.Error, which hasattr does not
// swallow.
py::object Object::GetAttr(py::object self, const std::string& name) {
    const Members::Entry* e = members_->Find(name);
    if (e == nullptr) {
        RaiseBuiltin(PyExc_AttributeError,
                     "'" + TypeName() + "' object has no member '" + name + "'");
    }
    if (e->get != nullptr) {
        const auto& params = e->get->params;
        // A getter without inputs is invoked on each read. One with inputs, even if they are all
        // optional, comes back as a bound method and has to be called.
        if (std::none_of(params.begin(), params.end(), IsInput)) return Get(*e->get);
        return py::cast(BoundMethod(self, e->get));
    }
    if (e->method != nullptr) return py::cast(BoundMethod(self, e->method));
    RaiseBuiltin(PyExc_AttributeError, TypeName() + "." + name + " is write-only");
}

void Object::SetAttr(const std::string& name, py::handle value) {
    const Members::Entry* e = members_->Find(name);
    if (e == nullptr || e->put == nullptr) {
        RaiseBuiltin(PyExc_AttributeError,
                     e == nullptr ? "'" + TypeName() + "' object has no member '" + name + "'"
                                  : TypeName() + "." + name + " is read-only");
    }
    const std::string what = TypeName() + "." + e->put->name;
    rt::OwnedVariant v;
    ToVariant(value, &v, what);
    // A property put carries its value as a named argument under this reserved identifier.
    // CallArgs takes the identifier's address, so it needs storage.
    static const rt::DispatchId kPut = rt::kDispidPropertyPut;
    rt::CallArgs args{&v, 1, &kPut, 1};
    rt::ExceptionInfo exception;
    rt::Status s = InvokeUnlocked(dispatch_.get(), e->put->id, rt::kInvokePropertyPut, args,
                                  nullptr, &exception, nullptr);
    if (rt::Failed(s)) RaiseStatus(s, &exception, what);
}

// Hidden members are left out of the listing but can still be reached by name. The seen list drops
// the repeat that a property with both getter and setter would cause.
py::list Object::Dir() const {
    py::list names;
    if (!members_->info) return names;
    std::vector<std::string> seen;
    for (const rt::MemberDesc& m : members_->info->Describe().members) {
        if (m.hidden || std::find(seen.begin(), seen.end(), m.name) != seen.end()) continue;
        seen.push_back(m.name);
        names.append(m.name);
    }
    return names;
}

py::object Object::Get(const rt::MemberDesc& member) {
    return Call(member, py::args(), py::kwargs());
}

// Returns the plain result if the member has no pure out parameters, otherwise a tuple of the
// result followed by the out values in parameter order.
py::object Object::Call(const rt::MemberDesc& member, const py::args& args,
                        const py::kwargs& kwargs) {
    const std::vector<rt::ParamDesc>& params = member.params;
    const std::string what = TypeName() + "." + member.name;
    const std::vector<py::handle> given = MapArguments(params, what, args, kwargs);

    // Every argument is passed named by its parameter position, so out
    // parameters between inputs need no placeholders.
    std::vector<rt::OwnedVariant> values;
    // names and valueParam run parallel to values: entry i tells which parameter value i belongs
    // to.
    std::vector<rt::DispatchId> names;
    std::vector<std::size_t> valueParam;
    // Sized once and not resized afterwards, because the by-reference variants made below hold the
    // addresses of its elements until the call returns.
    std::vector<rt::OwnedVariant> outs(params.size());
    values.reserve(params.size());
    for (std::size_t k = 0; k < params.size(); ++k) {
        const rt::ParamDesc& p = params[k];
        // The return value has no argument slot; it arrives through result.
        if (p.retval) continue;
        if (IsOutOnly(p)) {
            rt::OwnedVariant ref;
            ref.type = rt::kVarVariant | rt::kVarByRef;
            ref.refVariant = &outs[k];
            values.push_back(std::move(ref));
        } else if (given[k]) {
            values.emplace_back();
            ToVariant(given[k], &values.back(), what + "() argument '" + p.name + "'");
        } else if (p.optional) {
            // An omitted optional parameter gets no entry at all. For parameters (a, optional b,
            // c) called with a and c, names becomes {0, 2}.
            continue;
        } else {
            RaiseBuiltin(PyExc_TypeError, what + "() missing argument '" + p.name + "'");
        }
        names.push_back(static_cast<rt::DispatchId>(k));
        valueParam.push_back(k);
    }
    rt::CallArgs call{values.data(), static_cast<std::uint32_t>(values.size()), names.data(),
                      static_cast<std::uint32_t>(names.size())};
    rt::OwnedVariant result;
    rt::ExceptionInfo exception;
    // Starts beyond any valid index, so the test after a failure stays false unless Invoke
    // reported an argument.
    std::uint32_t argError = UINT32_MAX;
    rt::Status s = InvokeUnlocked(dispatch_.get(), member.id, member.kind, call, &result,
                                  &exception, &argError);
    if (rt::Failed(s)) {
        std::string where = what;
        // argError counts passed values, not parameters. With names {0, 2}, an argError of 1 leads
        // through valueParam to parameter 2.
        if (argError < valueParam.size())
            where += "() argument '" + params[valueParam[argError]].name + "'";
        RaiseStatus(s, &exception, where);
    }
    py::object value = FromVariant(result);
    bool anyOut = std::any_of(params.begin(), params.end(), IsOutOnly);
    if (!anyOut) return value;
    // The result keeps the first place even if the member returns nothing useful, so the out
    // values stay at fixed positions.
    py::list all;
    all.append(value);
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (IsOutOnly(params[k])) all.append(FromVariant(outs[k]));
    }
    return py::tuple(all);
}

// Count is found without regard to case, like any member, and read anew on each len(); nothing is
// cached.
py::ssize_t Object::Length() {
    const Members::Entry* e = members_->Find("Count");
    if (e == nullptr || e->get == nullptr) {
        RaiseBuiltin(PyExc_TypeError, "'" + TypeName() + "' object has no Count");
    }
    return py::cast<py::ssize_t>(Get(*e->get));
}

py::object Object::Item(py::ssize_t index) {
    // The default member serves as the indexer. It is looked up before the count, so an object
    // without one reports that it is not indexable and not that Count is missing.
    const rt::MemberDesc* item = members_->ById(rt::kDispidValue);
    if (item == nullptr) {
        RaiseBuiltin(PyExc_TypeError, "'" + TypeName() + "' object is not indexable");
    }
    const py::ssize_t count = Length();
    // Negative indexes count from the end, as in Python lists: with a count of 3, -1 becomes 2,
    // while -4 becomes -1 and raises IndexError.
    if (index < 0) index += count;
    if (index < 0 || index >= count) {
        RaiseBuiltin(PyExc_IndexError, TypeName() + " index out of range");
    }
    py::args args = py::make_tuple(index);
    return Call(*item, args, py::kwargs());
}

// Each iter() invokes the enumerator member again. The result must already be wrapped as an
// EnumeratorIterator, because Python needs an object with __next__.
py::object Object::Iterate() {
    const rt::MemberDesc* e = members_->ById(rt::kDispidNewEnum);
    if (e == nullptr) RaiseBuiltin(PyExc_TypeError, "'" + TypeName() + "' object is not iterable");
    py::object it = Get(*e);
    if (!py::isinstance<EnumeratorIterator>(it)) {
        RaiseBuiltin(PyExc_TypeError, TypeName() + "._NewEnum gave no enumerator");
    }
    return it;
}

py::bytes Object::Bytes() {
    const rt::MemberDesc* value = members_->ById(rt::kDispidValue);
    // A default member that needs an input, such as a collection's indexer, cannot stand for the
    // object's content. Results other than bytes are refused, not converted.
    if (value != nullptr && std::none_of(value->params.begin(), value->params.end(), IsInput)) {
        py::object v = Get(*value);
        if (py::isinstance<py::bytes>(v)) return v;
    }
    RaiseBuiltin(PyExc_TypeError, "'" + TypeName() + "' object holds no bytes");
}

// Gives an empty dict if the object has no type description or its library cannot be had. If two
// enumerations share a member name, the later one's value stays.
py::dict Object::Constants() const {
    py::dict out;
    rt::Ref<rt::TypeLibrary> library;
    if (!members_->info || rt::Failed(members_->info->GetLibrary(library.Put()))) return out;
    for (const rt::TypeDesc& type : library->Describe().types) {
        if (type.kind != rt::TypeKind::kEnum) continue;
        for (const rt::EnumValueDesc& v : type.values) out[py::str(v.name)] = v.value;
    }
    return out;
}

// Component object rules make a query for the base interface return the same pointer for one
// object, whichever interface is asked. The reference is dropped on return, so the number
// identifies the object only while something else, such as this wrapper, keeps it alive.
std::uintptr_t Object::Identity() const {
    rt::Ref<rt::Unknown> identity;
    dispatch_->Query(rt::Unknown::kIid, identity.PutVoid());
    return reinterpret_cast<std::uintptr_t>(identity ? identity.get() : nullptr);
}

// --- BoundMethod ---

py::object BoundMethod::Call(const py::args& args, const py::kwargs& kwargs) {
    return owner_.cast<Object&>().Call(*member_, args, kwargs);
}

// Lists inputs only, by the names that Call accepts as keywords: (in a, out b, in c) shows as "(a,
// c)".
std::string BoundMethod::Signature() const {
    std::string text = member_->name + "(";
    bool first = true;
    for (const rt::ParamDesc& p : member_->params) {
        if (!IsInput(p)) continue;
        text += (first ? "" : ", ") + p.name;
        first = false;
    }
    return text + ")";
}

std::string BoundMethod::Repr() const {
    return "<bound method " + owner_.cast<Object&>().TypeName() + "." + Signature() + ">";
}

// --- EnumeratorIterator ---

EnumeratorIterator::~EnumeratorIterator() {
    // The pointer is null if the iteration ran to its end, and ReleaseOutsidePython ignores null.
    ReleaseOutsidePython(enumerator_.Detach());
}

py::object EnumeratorIterator::Next() {
    // Once the end was reached the enumerator is gone, so further calls keep raising
    // StopIteration, as Python's iterator protocol demands.
    if (!enumerator_) throw py::stop_iteration();
    rt::OwnedVariant item;
    std::uint32_t fetched = 0;
    rt::Status s;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::recursive_mutex> lock(CallLock());
        s = enumerator_->Next(1, &item, &fetched);
    }
    // A failure leaves the enumerator in place, so a later next() asks it again.
    if (rt::Failed(s)) RaiseStatus(s, nullptr, "enumeration");
    // The end shows in the fetched count, not in the status. The enumerator is released right away
    // and does not wait for Python to collect the iterator.
    if (fetched == 0) {
        ReleaseOutsidePython(enumerator_.Detach());
        throw py::stop_iteration();
    }
    return FromVariant(item);
}

}  // namespace zepo
