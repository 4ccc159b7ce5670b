// The composition dialog's resources: its control and command numbers, the
// "CompDlg" template with its menu bar "CompDlgMenu" and toolbar, and the
// "ImportanceMenu" popup. Strings and icons are the dialogs' shared ones
// (dialog_resources.h).
#pragma once

#include <cstdint>

#include "platform/toolkit/toolkit_api.h"

namespace eml::dialogs::compose {

// Controls of "CompDlg".
inline constexpr std::int32_t kToBox = 1000;
inline constexpr std::int32_t kCcBox = 1001;
inline constexpr std::int32_t kBccBox = 1002;
inline constexpr std::int32_t kSubjectBox = 1003;
inline constexpr std::int32_t kBody = 1004;
inline constexpr std::int32_t kToLabel = 1005;
inline constexpr std::int32_t kCcLabel = 1006;
inline constexpr std::int32_t kBccLabel = 1007;
inline constexpr std::int32_t kSubjectLabel = 1008;
inline constexpr std::int32_t kList = 1017;

// Menu commands.
inline constexpr std::int32_t kCmdSend = 40002;
inline constexpr std::int32_t kCmdClose = 40004;
inline constexpr std::int32_t kCmdCut = 40005;
inline constexpr std::int32_t kCmdCopy = 40006;
inline constexpr std::int32_t kCmdPaste = 40007;
inline constexpr std::int32_t kCmdSelectAll = 40008;
inline constexpr std::int32_t kCmdUndo = 40009;
inline constexpr std::int32_t kCmdLow = 40010;
inline constexpr std::int32_t kCmdNormal = 40011;
inline constexpr std::int32_t kCmdHigh = 40012;
inline constexpr std::int32_t kCmdAttachFile = 40013;
inline constexpr std::int32_t kCmdRemove = 40019;
inline constexpr std::int32_t kCmdImportFile = 40020;

// Toolbar commands.
inline constexpr std::int32_t kBtnSend = 1010;
inline constexpr std::int32_t kBtnAttach = 1011;
inline constexpr std::int32_t kBtnUndo = 1012;
inline constexpr std::int32_t kBtnCut = 1013;
inline constexpr std::int32_t kBtnCopy = 1014;
inline constexpr std::int32_t kBtnPaste = 1015;
inline constexpr std::int32_t kBtnImportance = 1016;

// Menus of "CompDlgMenu": 0 "&File", 1 "&Edit".
inline constexpr std::int32_t kEditMenuIndex = 1;

// Icons of the importance button, by level (0 Low, 1 Normal, 2 High), and
// the string table numbers of its tooltips.
const char* ImportanceIcon(std::int32_t level) noexcept;
std::int32_t ImportanceTooltip(std::int32_t level) noexcept;

// "CompDlg" with its menu bar and toolbar in their initial states.
const toolkit::DialogTemplate& ComposeDialogTemplate() noexcept;

// "ImportanceMenu" with the radio mark on level, copied into out (3 entries).
std::int32_t ImportanceMenuEntries(std::int32_t level, toolkit::MenuEntry* out) noexcept;

}  // namespace eml::dialogs::compose
