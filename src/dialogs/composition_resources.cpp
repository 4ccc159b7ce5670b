/*
 * Keeps the dialog's layout, menu bar and toolbar as constant tables and joins them in one static
 * template, which ComposeDialogTemplate hands out by reference, so callers have nothing to
 * release. The tables refer to controls and commands only by number. What depends on the current
 * importance is worked out per call instead: icon, tooltip and popup mark each take the level, and
 * must be given the same one to agree.
 */
#include "dialogs/composition_resources.h"

#include <iterator>

#include "dialogs/dialog_resources.h"

namespace eml::dialogs::compose {
namespace {

using toolkit::ControlSpec;
using toolkit::MenuEntry;
using toolkit::ToolButton;

// Boxes and lists end at x 298 (38 + 260, 7 + 291) and the list at y 226 (186 + 40). That leaves 7
// free on the right and below in the 305 by 233 template, equal to the labels' left edge.
// ApplyResizeRule takes a label's x as the margin on those two sides, so a moved control should
// keep this.
constexpr ControlSpec kControls[] = {
    {kToLabel, toolkit::kLabel, 7, 22, 26, 13, "To:"},
    {kToBox, toolkit::kEditLine, 38, 20, 260, 13, nullptr},
    {kCcLabel, toolkit::kLabel, 7, 38, 26, 13, "Cc:"},
    {kCcBox, toolkit::kEditLine, 38, 36, 260, 13, nullptr},
    {kBccLabel, toolkit::kLabel, 7, 54, 26, 13, "Bcc:"},
    {kBccBox, toolkit::kEditLine, 38, 52, 260, 13, nullptr},
    {kSubjectLabel, toolkit::kLabel, 7, 70, 26, 13, "Subject:"},
    {kSubjectBox, toolkit::kEditLine, 38, 68, 260, 13, nullptr},
    {kBody, toolkit::kEditBody, 7, 84, 291, 99, nullptr},
    {kList, toolkit::kItemList, 7, 186, 291, 40, nullptr},
};

constexpr std::int32_t kOff = toolkit::kMenuDisabled;

// The order of the popups matters: kEditMenuIndex finds "&Edit" by its position, so a popup put
// before it shifts that number. Cut, Copy and Paste start disabled.
constexpr MenuEntry kMenu[] = {
    {toolkit::kMenuPopup, 0, "&File", nullptr, 0},
    {toolkit::kMenuItem, kCmdSend, "S&end", nullptr, 0},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdImportFile, "&Import File...", nullptr, 0},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdClose, "&Close", "Alt+F4", 0},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
    {toolkit::kMenuPopup, 0, "&Edit", nullptr, 0},
    {toolkit::kMenuItem, kCmdUndo, "&Undo", "Ctrl+Z", 0},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdCut, "Cu&t", "Ctrl+X", kOff},
    {toolkit::kMenuItem, kCmdCopy, "&Copy", "Ctrl+C", kOff},
    {toolkit::kMenuItem, kCmdPaste, "&Paste", "Ctrl+V", kOff},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdSelectAll, "Select A&ll", "Ctrl+A", 0},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
};

// Send alone has a caption; the importance button starts with the icon for level 1.
constexpr ToolButton kButtons[] = {
    {kBtnSend, "SendIcon", "Send", 1},  {0, nullptr, nullptr, 0},
    {kBtnUndo, "UndoIcon", nullptr, 1}, {kBtnCut, "CutIcon", nullptr, 1},
    {kBtnCopy, "CopyIcon", nullptr, 1}, {kBtnPaste, "PasteIcon", nullptr, 1},
    {0, nullptr, nullptr, 0},           {kBtnAttach, "AttachIcon", nullptr, 1},
    {0, nullptr, nullptr, 0},           {kBtnImportance, "NormImpIcon", nullptr, 1},
};

const toolkit::DialogTemplate kTemplate = {
    305,          233,
    kControls,    static_cast<std::int32_t>(std::size(kControls)),
    kMenu,        static_cast<std::int32_t>(std::size(kMenu)),
    kButtons,     static_cast<std::int32_t>(std::size(kButtons)),
    kIcons,       kIconCount,
    kMessageIcon, kCmdClose,
};

}  // namespace

const char* ImportanceIcon(std::int32_t level) noexcept {
    return level == 0 ? "LowImpIcon" : level == 2 ? "HighImpIcon" : "NormImpIcon";
}

std::int32_t ImportanceTooltip(std::int32_t level) noexcept {
    return level == 0 ? 16 : level == 2 ? 14 : 15;
}

const toolkit::DialogTemplate& ComposeDialogTemplate() noexcept {
    return kTemplate;
}

// The caller must provide room for three entries, as no capacity is passed. A level outside 0 to 2
// marks none of them.
std::int32_t ImportanceMenuEntries(std::int32_t level, MenuEntry* out) noexcept {
    const MenuEntry entries[] = {
        {toolkit::kMenuRadio, kCmdLow, "Low", nullptr, level == 0 ? toolkit::kMenuChecked : 0},
        {toolkit::kMenuRadio, kCmdNormal, "Normal", nullptr,
         level == 1 ? toolkit::kMenuChecked : 0},
        {toolkit::kMenuRadio, kCmdHigh, "High", nullptr, level == 2 ? toolkit::kMenuChecked : 0},
    };
    for (std::int32_t i = 0; i < 3; ++i) out[i] = entries[i];
    return 3;
}

}  // namespace eml::dialogs::compose
