// The composition dialog as ZEPOSmtp.ShowSendDialog runs it: the object has
// made an unconnected client (server, port, time-out and credentials set)
// and applied its properties to the message; the dialog fills its fields
// from the message, lets the user edit and send it through the client, and
// reports progress through the send callback.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "zepo_email.h"

namespace eml::automation {

struct ComposeDialogRequest {
    EmlSmtpClient* client;
    EmlHandle* message;  // kind 1
    std::int32_t parentWindow;
    const char* caption;   // none: the dialog's own caption
    std::int32_t options;  // COMPDLGOPTIONS
    EmlSendProgress progress;
    intptr_t progressData;
};

// 2 sent, 3 updated, 4 cancelled, or the failure: -102 for a parent window
// that is not one, -103 when the dialog cannot be created, or the status of
// the send.
EngineStatus RunComposeDialog(const ComposeDialogRequest& request) noexcept;

}  // namespace eml::automation
