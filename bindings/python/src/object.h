// A late-bound automation object as Python sees it: its members, read from
// the object's type information, are attributes (properties read and
// written, methods called with positional or keyword arguments); objects
// with Count, a default member and _NewEnum are sized, indexable and
// iterable sequences.
//
// Every call into the component runs with the Python lock released and the
// one call lock held (recursive: event handlers run inside calls and may
// call back), so threads of a script never enter the objects at once.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zepo_runtime.h"

namespace zepo {

namespace py = pybind11;
namespace rt = eml::runtime;

std::recursive_mutex& CallLock();

// Raises the Python error for a failed status: zepo.Error for failures of
// the member (with the exception's code, description and source), a
// TypeError or AttributeError for dispatch errors.
[[noreturn]] void RaiseStatus(rt::Status status, const rt::ExceptionInfo* exception,
                              std::string_view what);
void SetErrorType(PyObject* type);

// The members of one interface by name (compared without case).
struct Members {
    struct Entry {
        const rt::MemberDesc* get = nullptr;
        const rt::MemberDesc* put = nullptr;
        const rt::MemberDesc* method = nullptr;
    };
    rt::Ref<rt::TypeInfo> info;  // keeps the descriptions alive
    std::unordered_map<std::string, Entry> byName;
    const Entry* Find(std::string_view name) const;
    const rt::MemberDesc* ById(rt::DispatchId id) const;
};

class Object {
  public:
    explicit Object(rt::Ref<rt::Dispatch> dispatch);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    rt::Dispatch* dispatch() const { return dispatch_.get(); }
    const Members& members() const { return *members_; }
    std::string TypeName() const;

    py::object GetAttr(py::object self, const std::string& name);
    void SetAttr(const std::string& name, py::handle value);
    py::list Dir() const;
    // Calls a member with Python arguments; the member's result, or with
    // out parameters a tuple of the result and them.
    py::object Call(const rt::MemberDesc& member, const py::args& args, const py::kwargs& kwargs);
    py::ssize_t Length();
    py::object Item(py::ssize_t index);
    py::object Iterate();
    py::bytes Bytes();
    py::dict Constants() const;
    std::uintptr_t Identity() const;

  private:
    py::object Get(const rt::MemberDesc& member);

    rt::Ref<rt::Dispatch> dispatch_;
    std::shared_ptr<const Members> members_;
};

// A method of an object, bound to it: what `obj.Name` gives for a method.
class BoundMethod {
  public:
    BoundMethod(py::object owner, const rt::MemberDesc* member)
        : owner_(std::move(owner)), member_(member) {}
    py::object Call(const py::args& args, const py::kwargs& kwargs);
    std::string Repr() const;
    std::string Signature() const;

  private:
    py::object owner_;  // the Python Object, which keeps the description alive
    const rt::MemberDesc* member_;
};

// Iterates an enumerator of variants (what _NewEnum hands out).
class EnumeratorIterator {
  public:
    explicit EnumeratorIterator(rt::Ref<rt::VariantEnumerator> e) : enumerator_(std::move(e)) {}
    ~EnumeratorIterator();
    EnumeratorIterator(EnumeratorIterator&&) = default;
    EnumeratorIterator(const EnumeratorIterator&) = delete;
    EnumeratorIterator& operator=(const EnumeratorIterator&) = delete;
    py::object Next();

  private:
    rt::Ref<rt::VariantEnumerator> enumerator_;
};

// Releases an interface with the Python lock released and the call lock
// held: a last release may talk to a server (QUIT).
void ReleaseOutsidePython(rt::Unknown* object);

// Wraps an interface as a Python Object (None for nullptr).
py::object Wrap(rt::Dispatch* dispatch);

// A new object of a registered class, by ProgID or "{CLSID}".
py::object CreateByName(const std::string& name);

}  // namespace zepo
