// The C interface's viewing dialog entry point.

#include <new>

#include "dialogs/viewing_dialog.h"
#include "engine/engine_handle.h"
#include "parser/mime_tree.h"
#include "zepo_email.h"

using namespace eml;

extern "C" {

// Shows the message or MIME entity behind a host handle and returns the dialog's result.
// CheckHandle runs first and admits these two kinds alone, so an object pointer that is not a
// parsed message must be an entity and the second cast holds.
EmlStatus EmlShowViewDialog(EmlHandle* handle, uint32_t ownerWindow, const char* caption,
                            uint32_t options) {
    const EngineStatus checked = CheckHandle(handle, KindBit(kKindParsed) | KindBit(kKindEntity));
    if (checked != status::kSuccess) return checked;
    if (handle->kind == kKindParsed) {
        return dialogs::ShowMessageViewDialog(*static_cast<ParsedMessage*>(handle->object),
                                              ownerWindow, caption, options);
    }
    return dialogs::ShowEntityViewDialog(*static_cast<MimeEntityNode*>(handle->object), ownerWindow,
                                         caption, options);
}

}  // extern "C"
