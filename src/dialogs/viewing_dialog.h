// The viewing dialog "ViewDlg": a parsed message, or one MIME entity as a
// message, in a modal read-only window with its attachment list; Reply,
// Reply to All and Forward end it as results (5, 6, 7), Close with 8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/toolkit/toolkit_api.h"

namespace eml {

struct ParsedMessage;
struct MimeEntityNode;

namespace dialogs {

inline constexpr std::uint32_t kEnableReply = 1;
inline constexpr std::uint32_t kEnableReplyAll = 2;
inline constexpr std::uint32_t kEnableForward = 4;
inline constexpr std::uint32_t kEnableSaveAs = 8;

// The parameter block; the dialog frees it (and an owned message) at close.
struct ViewDlgParams {
    ViewDlgParams() = default;
    ViewDlgParams(const ViewDlgParams&) = delete;
    ViewDlgParams& operator=(const ViewDlgParams&) = delete;
    ~ViewDlgParams();

    ParsedMessage* message = nullptr;
    std::optional<std::string> caption;  // none: no caption given
    std::uint32_t options = 0;
    bool ownsMessage = false;
    bool runtimeInitialised = false;
};

// Shows the dialog for the block, modal over owner (an X11 window id, 0 for
// none), and waits for its end: 5-8, or -5 (Start), -102 (owner), -103 (no
// toolkit or no dialog). The block is freed on every way out.
EngineStatus ShowViewDialog(std::unique_ptr<ViewDlgParams> params, std::uint64_t owner) noexcept;

// What the C interface and the automation objects call. message stays the
// caller's (it must not change while the dialog runs); an entity is shown
// through a message of the dialog's own built from a copy of it. caption
// may be null (none). -1 when memory runs out before the dialog shows.
EngineStatus ShowMessageViewDialog(ParsedMessage& message, std::uint64_t owner, const char* caption,
                                   std::uint32_t options) noexcept;
EngineStatus ShowEntityViewDialog(const MimeEntityNode& entity, std::uint64_t owner,
                                  const char* caption, std::uint32_t options) noexcept;

// GUI thread, from another dialog's handler: a nested viewing dialog over
// opener for message, which it owns, captioned with its subject (or
// "Untitled"), shown without waiting. One that cannot be made is dropped
// with its message.
void OpenNestedViewDialog(const toolkit::Api* api, toolkit::Window* opener,
                          std::unique_ptr<ParsedMessage> message, std::uint32_t options) noexcept;

}  // namespace dialogs
}  // namespace eml
