#include "engine/engine_handle.h"

#include "compose/outgoing_message.h"
#include "parser/mime_tree.h"

namespace eml {

EngineHandle* NewHandle(void* object, std::int32_t kind) noexcept {
    auto* handle = new (std::nothrow) EngineHandle{};
    if (handle == nullptr) return nullptr;
    handle->object = object;
    handle->kind = kind;
    return handle;
}

void DestroyHandle(EngineHandle* handle) noexcept {
    if (handle == nullptr) return;
    switch (handle->kind) {
        case kKindOutgoing:
            delete static_cast<OutgoingMessage*>(handle->object);
            break;
        case kKindParsed:
            delete static_cast<ParsedMessage*>(handle->object);
            break;
        case kKindEntity:
            delete static_cast<MimeEntityNode*>(handle->object);
            break;
        default:  // an unknown kind destroys nothing
            break;
    }
    delete handle;
}

EngineStatus CheckHandle(const EngineHandle* handle, unsigned kindBits) noexcept {
    if (handle == nullptr || handle->object == nullptr) return status::kInvalidHandle;
    if (handle->kind < 0 || handle->kind > 30 || (kindBits & KindBit(handle->kind)) == 0) {
        return status::kInvalidHandle;
    }
    return status::kSuccess;
}

}  // namespace eml
