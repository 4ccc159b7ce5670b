/*
 * Converts single values in both directions between Python and automation variants, picking the
 * form by the value's type at run time. ToVariant tries the Python types in a fixed order and
 * fills a variant that starts out empty, while FromVariant first resolves by-reference forms and
 * then switches on the type tag. Text goes both ways through the UTF-16 helpers, and objects
 * coming out are handed to Wrap or to an iterator. Failures surface as Python exceptions.
 */
#include "variants.h"

#include <climits>
#include <cstring>

#include "object.h"

namespace zepo {

std::u16string ToUtf16(py::handle text) {
    // Naming the byte order keeps the encoder from putting a byte order mark in front. A character
    // beyond the basic plane takes 4 bytes, so it becomes two units in the result.
    PyObject* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass");
    if (encoded == nullptr) throw py::error_already_set();
    py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(bytes.ptr(), &data, &size);
    std::u16string out(static_cast<std::size_t>(size) / 2, u'\0');
    std::memcpy(out.data(), data, out.size() * 2);
    return out;
}

py::str FromUtf16(std::u16string_view text) {
    // A fixed order also keeps a leading U+FEFF as part of the text; with 0 the decoder would take
    // it for a byte order mark and drop it.
    int order = -1;  // little-endian, as the string is in memory
    PyObject* s =
        PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                              static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &order);
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

void ToVariant(py::handle value, rt::OwnedVariant* out, const std::string& what) {
    if (value.is_none()) return;  // empty: a missing text or no object
    // Must come before the integer test: Python's bool is a subclass of int, so PyLong_Check
    // accepts True as well and would turn it into a number.
    if (PyBool_Check(value.ptr())) {
        *out = rt::OwnedVariant(value.ptr() == Py_True);
        return;
    }
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // -1 is also a valid number, so only a pending Python error marks a failure here. An
        // overflow returns -1 too, but without an error set.
        if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
        // Both tests are needed: 2**31 fits in a long long and fails the range test, while 2**64
        // comes back as n = -1, which is in range, with overflow = 1.
        if (overflow != 0 || n < INT32_MIN || n > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError,
                            (what + ": the number does not fit in 32 bits").c_str());
            throw py::error_already_set();
        }
        *out = rt::OwnedVariant(static_cast<std::int32_t>(n));
        return;
    }
    if (PyUnicode_Check(value.ptr())) {
        std::u16string text = ToUtf16(value);
        rt::String s = rt::AllocString(text);
        if (s == nullptr) throw std::bad_alloc();
        // The tag and pointer are set only after the allocation succeeded, so a throw above leaves
        // the variant empty.
        out->type = rt::kVarString;
        out->string = s;
        return;
    }
    if (py::isinstance<Object>(value)) {
        *out = rt::OwnedVariant(value.cast<Object&>().dispatch());
        return;
    }
    if (PyObject_CheckBuffer(value.ptr())) {
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
        // Only a flat block of bytes has an automation form.
        if (info.itemsize != 1 || info.ndim > 1 || (info.ndim == 1 && info.strides[0] != 1)) {
            throw py::type_error(what + ": only a contiguous block of bytes can be passed");
        }
        const auto* data = static_cast<const std::uint8_t*>(info.ptr);
        const std::size_t size = static_cast<std::size_t>(info.size * info.itemsize);
        rt::ByteArray* bytes = nullptr;
        rt::Status s = rt::CreateByteArray({data, size}, &bytes);
        if (s == rt::kOutOfMemory) throw std::bad_alloc();
        if (rt::Failed(s)) throw py::value_error(what + ": the byte block is too large");
        out->type = rt::kVarByteArray;
        out->bytes = bytes;
        return;
    }
    throw py::type_error(what + ": a " + std::string(py::str(value.get_type().attr("__name__"))) +
                         " has no automation form (use str, int, bool, bytes, None or an object)");
}

py::object FromVariant(const rt::Variant& in) {
    const rt::Variant* v = &in;
    // Follows one level to the inner variant. If that is itself by reference, or the pointer is
    // null, the next test takes it.
    if (v->type == (rt::kVarVariant | rt::kVarByRef) && v->refVariant != nullptr) {
        v = v->refVariant;
    }
    // Asks the runtime for the same type without the by-reference bit, so kVarInt32 | kVarByRef
    // becomes a plain kVarInt32 and the second pass reaches the switch. The Python value is built
    // before plain is destroyed.
    if ((v->type & rt::kVarByRef) != 0) {
        rt::OwnedVariant plain;
        if (rt::Failed(rt::ChangeVariantType(&plain, *v, v->type & ~rt::kVarByRef))) {
            throw py::type_error("a by-reference value of an unknown form");
        }
        return FromVariant(plain);
    }
    switch (v->type) {
        case rt::kVarEmpty:
        case rt::kVarNull:
        case rt::kVarError:  // a missing optional value
            return py::none();
        case rt::kVarInt16:
            return py::int_(v->int16);
        case rt::kVarInt32:
            return py::int_(v->int32);
        case rt::kVarUInt8:
            return py::int_(v->uint8);
        case rt::kVarBool:
            // Anything but kVariantFalse counts as true, whichever nonzero pattern a component
            // stores.
            return py::bool_(v->boolean != rt::kVariantFalse);
        case rt::kVarString:
            // A null string is the empty text.
            return FromUtf16(rt::StringView(v->string));
        case rt::kVarByteArray:
            if (v->bytes == nullptr || v->bytes->count == 0) return py::bytes();
            return py::bytes(reinterpret_cast<const char*>(v->bytes->data), v->bytes->count);
        case rt::kVarDispatch:
            return Wrap(v->dispatch);
        case rt::kVarUnknown: {
            if (v->unknown == nullptr) return py::none();
            // An enumerator (what _NewEnum gives) iterates, whatever else it is.
            rt::VariantEnumerator* e = nullptr;
            if (rt::Succeeded(rt::QueryAs(v->unknown, &e))) {
                // Adopt takes over the reference that QueryAs handed out, without adding another.
                // The iterator can't be copied, so it is moved into the Python object.
                return py::cast(EnumeratorIterator(rt::Ref<rt::VariantEnumerator>::Adopt(e)));
            }
            rt::Ref<rt::Dispatch> dispatch;
            if (rt::Succeeded(rt::QueryAs(v->unknown, dispatch.Put()))) return Wrap(dispatch.get());
            throw py::type_error("an object without late-bound access");
        }
        default:
            throw py::type_error("a value of automation type " + std::to_string(v->type) +
                                 " has no Python form");
    }
}

}  // namespace zepo
