// What the composition dialog needs of a host's SMTP client beyond the C
// interface: the core client behind it, and its progress hook installed for
// as long as the dialog runs.
#pragma once

#include "zepo_email.h"

namespace eml {

class SmtpClient;

// The core client, or null when client is no SMTP client the engine handed out.
SmtpClient* SmtpClientOf(EmlSmtpClient* client) noexcept;

// Installs progress with its user data as the client's send hook (it then
// reports every send made with progress); null progress removes it.
void SetSendHook(EmlSmtpClient* client, EmlSendProgress progress, intptr_t userData) noexcept;

}  // namespace eml
