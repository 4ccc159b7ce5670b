// Per-thread error information: the object that describes the last failed
// call on this thread, set by the callee and taken by the caller.
#include <new>

#include "runtime/object_base.h"
#include "zepo_runtime_error_info.h"

namespace eml::runtime {

namespace {

class ErrorObject final : public ObjectBase<ErrorObject, ErrorInfo> {
  public:
    explicit ErrorObject(const ErrorFields& f) : fields_(f) {}
    void* FindInterface(const Guid& iid) noexcept {
        return iid == ErrorInfo::kIid ? static_cast<ErrorInfo*>(this) : nullptr;
    }
    Status GetGuid(Guid* iid) override {
        if (iid == nullptr) return kNullPointer;
        *iid = fields_.iid;
        return kOk;
    }
    Status GetSource(String* out) override { return Text(fields_.source, out); }
    Status GetDescription(String* out) override { return Text(fields_.description, out); }
    Status GetHelpFile(String* out) override { return Text(fields_.helpFile, out); }
    Status GetHelpContext(std::uint32_t* out) override {
        if (out == nullptr) return kNullPointer;
        *out = fields_.helpContext;
        return kOk;
    }

  private:
    // An empty field reads as a null string.
    static Status Text(const std::u16string& text, String* out) {
        if (out == nullptr) return kNullPointer;
        *out = nullptr;
        if (text.empty()) return kOk;
        *out = AllocString(text);
        return *out != nullptr ? kOk : kOutOfMemory;
    }
    ErrorFields fields_;
};

// The thread's slot releases what it holds when the thread ends.
struct Slot {
    ErrorInfo* info = nullptr;
    ~Slot() {
        if (info) info->Release();
    }
};
thread_local Slot t_slot;

}  // namespace

Status CreateErrorInfo(const ErrorFields& fields, ErrorInfo** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = nullptr;
    try {
        auto* object = new ErrorObject(fields);
        return object->QueryAndRelease(ErrorInfo::kIid, reinterpret_cast<void**>(out));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status SetErrorInfo(ErrorInfo* info) noexcept {
    if (info) info->AddRef();
    ErrorInfo* old = t_slot.info;
    t_slot.info = info;
    if (old) old->Release();
    return kOk;
}

Status GetErrorInfo(ErrorInfo** out) noexcept {
    if (out == nullptr) return kNullPointer;
    *out = t_slot.info;
    t_slot.info = nullptr;
    return *out != nullptr ? kOk : kFalse;
}

}  // namespace eml::runtime
