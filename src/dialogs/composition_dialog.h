// The composition dialog "CompDlg": the host's outgoing message in a modal
// window where the user edits recipients, subject, plain body, attachments
// and importance, then sends it through the host's SMTP client (2), writes
// the changes back into the message (3) or closes it unchanged (4).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace eml {

class OutgoingMessage;
class SmtpClient;

namespace dialogs {

inline constexpr std::uint32_t kComposeEnableUpdate = 1;
inline constexpr std::uint32_t kComposeTopmost = 2;

// The parameter block; the dialog frees it at close.
struct CompDlgParams {
    SmtpClient* client = nullptr;        // not owned: Send uses it
    OutgoingMessage* message = nullptr;  // not owned: the host's message
    std::optional<std::string> caption;  // none: no caption given
    std::uint32_t options = 0;           // kComposeEnableUpdate, kComposeTopmost
    bool reportProgress = false;         // the client has a progress hook
    bool modified = false;
    bool runtimeInitialised = false;
};

// Shows the dialog for the block, modal over owner (an X11 window id, 0 for
// none), and waits for its end: 2, 3, 4, the status of a failed send, or -5
// (Start), -102 (owner), -103 (no toolkit or no dialog). The send runs on
// the calling thread, so the client's progress hook is called there. The
// block is freed on every way out.
EngineStatus ShowComposeDialog(std::unique_ptr<CompDlgParams> params, std::uint64_t owner) noexcept;

}  // namespace dialogs
}  // namespace eml
