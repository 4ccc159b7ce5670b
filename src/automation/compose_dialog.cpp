#include "automation/compose_dialog.h"

namespace eml::automation {

// The component has no composition dialog yet: it cannot be created.
EngineStatus RunComposeDialog(const ComposeDialogRequest&) noexcept {
    return status::kCreateDialogFailed;
}

}  // namespace eml::automation
