// The C interface's composition dialog entry point.

#include <new>

#include "dialogs/composition_dialog.h"
#include "engine/engine_handle.h"
#include "engine/smtp_access.h"
#include "zepo_email.h"

using namespace eml;

extern "C" {

EmlStatus EmlShowComposeDialog(EmlSmtpClient* client, EmlHandle* message, uint32_t ownerWindow,
                               const char* caption, uint32_t options, EmlSendProgress progress,
                               intptr_t userData) {
    // The client is resolved first, then the message must be an outgoing one. Both checks run
    // before any allocation or hook, so a bad handle leaves the client as it was.
    SmtpClient* core = SmtpClientOf(client);
    if (core == nullptr) return status::kInvalidHandle;
    const EngineStatus checked = CheckHandle(message, KindBit(kKindOutgoing));
    if (checked != status::kSuccess) return checked;
    std::unique_ptr<dialogs::CompDlgParams> params;
    // The block and the caption copy can both throw, and no exception may cross the C interface.
    try {
        params = std::make_unique<dialogs::CompDlgParams>();
        if (caption != nullptr) params->caption = std::string(caption);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    params->client = core;
    params->message = static_cast<OutgoingMessage*>(message->object);
    params->options = options;
    // Set only after the last early return, so each hook set here reaches the reset below. Without
    // a callback reportProgress stays false.
    if (progress != nullptr) {
        SetSendHook(client, progress, userData);
        params->reportProgress = true;
    }
    const EngineStatus result = dialogs::ShowComposeDialog(std::move(params), ownerWindow);
    SetSendHook(client, nullptr, 0);  // always: no hook outlives the dialog
    return result;
}

}  // extern "C"
