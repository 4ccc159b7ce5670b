// The extension module zepo._zepo: late-bound automation objects of the
// component from Python, over the component object runtime only (the
// objects' Dispatch interface and their type information).
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <string>

#include "events.h"
#include "object.h"

namespace zepo {

namespace {

// The file of the runtime library this extension is linked with.
std::string RuntimeLibraryPath() {
    Dl_info info{};
    // dladdr maps the address of a runtime function back to the loaded file that contains it. A
    // zero return or a null file name gives an empty string, so Python gets "" and not an
    // exception.
    if (::dladdr(reinterpret_cast<void*>(&rt::AllocString), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

// Runs a module's DllRegisterServer or DllUnregisterServer.
void RunRegistration(const std::string& path, const char* entry) {
    rt::Status s = rt::kOk;
    // Python's exception functions may run only with Python's lock held, so a failure inside the
    // block below is just noted as text here and raised after the block, once the lock is back.
    std::string failure;
    {
        // Python's lock goes before the call lock is taken, and the guards unwind in reverse.
        // Waiting for the call lock with Python's lock held could deadlock against a thread that
        // holds the call lock while an event handler of its own waits for Python.
        py::gil_scoped_release released;
        std::lock_guard<std::recursive_mutex> lock(CallLock());
        // RTLD_NOW makes an unresolved symbol fail here, not in the middle of the registration;
        // RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded later.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            // dlerror may return null, and its text may be overwritten by a later dl call, so it
            // is copied into a string at once.
            const char* why = ::dlerror();
            failure = why != nullptr ? why : "cannot load the module";
        } else {
            auto function = reinterpret_cast<rt::RegisterServerFunction>(::dlsym(module, entry));
            if (function == nullptr)
                failure = path + " has no " + entry;
            else
                s = function();
            ::dlclose(module);
        }
    }
    // A load or lookup failure leaves s at kOk, so these two checks never compete: OSError means
    // the entry point did not run, RaiseStatus that it ran and failed.
    if (!failure.empty()) {
        PyErr_SetString(PyExc_OSError, failure.c_str());
        throw py::error_already_set();
    }
    if (rt::Failed(s)) RaiseStatus(s, nullptr, std::string(entry) + " of " + path);
}

}  // namespace

}  // namespace zepo

PYBIND11_MODULE(_zepo, m) {
    using namespace zepo;
    m.doc() = "Late-bound access to the ZEPO e-mail component's automation objects.";

    PyObject* error = PyErr_NewExceptionWithDoc(
        "zepo.Error",
        "A failed call of an object: code is the result code (20001 ...) of a method that "
        "failed with method errors enabled, otherwise the runtime's status; description and "
        "source are the object's own texts; status is the runtime's status value.",
        PyExc_Exception, nullptr);
    // A null result means Python has already set an error; throwing passes that one on.
    if (error == nullptr) throw py::error_already_set();
    // SetErrorType takes a reference of its own, and the steal below gives the first one to the
    // module attribute. Raising errors therefore keeps working even if a script deletes
    // zepo.Error.
    SetErrorType(error);
    m.attr("Error") = py::reinterpret_steal<py::object>(error);

    py::class_<Object>(m, "Object",
                       "An automation object: its type library's members are its attributes.")
        .def("__getattr__",
             [](py::object self, const std::string& name) {
                 // Python calls __getattr__ only after its normal lookup has failed, so the
                 // methods defined here win over members of the same name. The Python object
                 // itself is passed, not just the C++ one, because a bound method must keep its
                 // owner alive.
                 return self.cast<Object&>().GetAttr(self, name);
             })
        .def("__setattr__", &Object::SetAttr)
        .def("__dir__", &Object::Dir)
        .def("__len__", &Object::Length)
        .def("__getitem__", &Object::Item)
        .def("__iter__", &Object::Iterate)
        .def("__bytes__", &Object::Bytes)
        .def("__bool__", [](const Object&) { return true; })
        .def("__eq__",
             [](const Object& a, py::handle b) {
                 // The type test comes first so that comparing with a foreign value gives False
                 // and not a cast error. Equality and hash both rest on Identity, so two wrappers
                 // of one object are equal and meet in the same dict slot.
                 return py::isinstance<Object>(b) && a.Identity() == b.cast<Object&>().Identity();
             })
        .def("__hash__", [](const Object& o) { return std::hash<std::uintptr_t>()(o.Identity()); })
        .def("__repr__", [](const Object& o) { return "<zepo.Object " + o.TypeName() + ">"; });

    py::class_<BoundMethod>(m, "BoundMethod", "A method of an automation object.")
        .def("__call__", &BoundMethod::Call)
        .def("__repr__", &BoundMethod::Repr)
        .def_property_readonly("signature", &BoundMethod::Signature);

    // Returning itself from __iter__ makes this a one-pass iterator; a second pass needs a new
    // iter() on the object.
    py::class_<EnumeratorIterator>(m, "Enumerator", "Iterates what an object's _NewEnum gives.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &EnumeratorIterator::Next);

    // __exit__ returns None, so an exception raised in the with block still propagates after the
    // disconnect.
    py::class_<Connection>(m, "Connection",
                           "An event handler connected to a source; close() disconnects it.")
        .def("close", &Connection::Close, "Disconnects the handler (again: nothing happens).")
        .def_property_readonly("closed", &Connection::Closed)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Connection& c, py::args) { c.Close(); })
        .def("__repr__", &Connection::Repr);

    m.def("Dispatch", &CreateByName, py::arg("progid"),
          "A new object of a registered class, by ProgID (\"ZEPOeMail.ZEPOSmtp\") or "
          "\"{CLSID}\".");
    m.def("connect", &Connect, py::arg("source"), py::arg("handler"),
          "Connects handler to the source's events: each event calls the handler's method of "
          "the same name. Returns the Connection, which disconnects when closed or collected.");
    m.def(
        "constants", [](const Object& o) { return o.Constants(); }, py::arg("obj"),
        "The enumeration members of the object's type library, by name.");
    m.def("runtime_library", &RuntimeLibraryPath,
          "The file of the object runtime library the module uses.");
    // Both registration functions load the file just for the call and differ only in the exported
    // entry point they run.
    m.def(
        "register_module",
        [](const std::string& path) { RunRegistration(path, "DllRegisterServer"); },
        py::arg("path"), "Registers the classes of a component module file.");
    m.def(
        "unregister_module",
        [](const std::string& path) { RunRegistration(path, "DllUnregisterServer"); },
        py::arg("path"), "Removes the registration of a component module file.");
}
