// The dialogs' resources: control and command numbers, the "ViewDlg"
// template, its menu bar "ViewDlgMenu" and toolbar, the "ListViewMenu"
// popups, the string table and the icons.
#pragma once

#include <cstdint>

#include "platform/toolkit/toolkit_api.h"

namespace eml::dialogs {

// Controls of "ViewDlg".
inline constexpr std::int32_t kToolbarControl = 0;  // the toolbar's place in the toolkit
inline constexpr std::int32_t kFromLabel = 1012;
inline constexpr std::int32_t kFromBox = 1013;
inline constexpr std::int32_t kToLabel = 1005;
inline constexpr std::int32_t kToBox = 1000;
inline constexpr std::int32_t kCcLabel = 1006;
inline constexpr std::int32_t kCcBox = 1001;
inline constexpr std::int32_t kDateLabel = 1007;
inline constexpr std::int32_t kDateBox = 1002;
inline constexpr std::int32_t kSubjectLabel = 1008;
inline constexpr std::int32_t kSubjectBox = 1003;
inline constexpr std::int32_t kBodyBox = 1004;
inline constexpr std::int32_t kAttachmentList = 1017;

// Menu commands.
inline constexpr std::int32_t kCmdClose = 40004;
inline constexpr std::int32_t kCmdCut = 40005;
inline constexpr std::int32_t kCmdCopy = 40006;
inline constexpr std::int32_t kCmdPaste = 40007;
inline constexpr std::int32_t kCmdSelectAll = 40008;
inline constexpr std::int32_t kCmdUndo = 40009;
inline constexpr std::int32_t kCmdListSelectAll = 40014;
inline constexpr std::int32_t kCmdLargeIcons = 40015;
inline constexpr std::int32_t kCmdSmallIcons = 40016;
inline constexpr std::int32_t kCmdList = 40017;
inline constexpr std::int32_t kCmdOpen = 40018;
inline constexpr std::int32_t kCmdSaveAttachment = 40021;
inline constexpr std::int32_t kCmdReply = 40022;
inline constexpr std::int32_t kCmdReplyAll = 40023;
inline constexpr std::int32_t kCmdForward = 40024;
inline constexpr std::int32_t kCmdSaveMessageAs = 40025;

// Toolbar commands of "ViewDlg".
inline constexpr std::int32_t kBtnUndo = 1012;
inline constexpr std::int32_t kBtnCut = 1013;
inline constexpr std::int32_t kBtnCopy = 1014;
inline constexpr std::int32_t kBtnPaste = 1015;
inline constexpr std::int32_t kBtnReply = 1018;
inline constexpr std::int32_t kBtnReplyAll = 1019;
inline constexpr std::int32_t kBtnForward = 1020;

// Menus of the "&Edit" position in "ViewDlgMenu" (0 "&File", 1 "&Edit", 2 "&Actions").
inline constexpr std::int32_t kEditMenuIndex = 1;

// "ListViewMenu" positions.
enum ListMenu : std::int32_t {
    kCompDlgNotOnFile = 0,
    kCompDlgOnFile = 1,
    kViewDlgNotOnFile = 2,
    kViewDlgOnFile = 3,
};

// The string table: the text of number id, or null.
const char* LoadString(std::int32_t id) noexcept;

// Strings the dialogs show.
inline constexpr const char* kSaveFailedText = "Unable to save the file.";
inline constexpr const char* kErrorCaption = "Error";
inline constexpr const char* kUntitled = "Untitled";
inline constexpr const char* kUntitledMessage = "Untitled Message";
inline constexpr const char* kMultipartEntity = "Multipart Entity";
inline constexpr const char* kMessageIcon = "MsgDlgIcon";

// "ViewDlg" with its menu bar and toolbar in their initial states.
const toolkit::DialogTemplate& ViewDialogTemplate() noexcept;

// Popup position of "ListViewMenu" as toolkit entries, copied into out (at
// most capacity entries); the number of entries.
std::int32_t ListMenuEntries(ListMenu position, toolkit::MenuEntry* out,
                             std::int32_t capacity) noexcept;

extern const toolkit::Icon kIcons[];
extern const std::int32_t kIconCount;

}  // namespace eml::dialogs
