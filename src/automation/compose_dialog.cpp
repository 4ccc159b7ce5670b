#include "automation/compose_dialog.h"

namespace eml::automation {

EngineStatus RunComposeDialog(const ComposeDialogRequest& request) noexcept {
    // The window handle crosses the interface as a 32-bit number: an X11 window id.
    return EmlShowComposeDialog(request.client, request.message,
                                static_cast<std::uint32_t>(request.parentWindow), request.caption,
                                static_cast<std::uint32_t>(request.options), request.progress,
                                request.progressData);
}

}  // namespace eml::automation
