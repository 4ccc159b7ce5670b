/*
 * Constant tables lay out the view window, its menu bar and its toolbar, and one template object
 * ties them together for the toolkit. ViewDialogTemplate hands that object out by reference, and
 * it points into the static tables. ListMenuEntries works differently: each call assembles a popup
 * from shared entries and copies it into the caller's array, which the caller may then change.
 * LoadString maps numbers to fixed texts.
 */
#include "dialogs/dialog_resources.h"

#include <algorithm>
#include <iterator>

namespace eml::dialogs {
namespace {

using toolkit::ControlSpec;
using toolkit::MenuEntry;
using toolkit::ToolButton;

// A row gives number, type, left, top, width, height and text. The edges fit the template's 305 x
// 233: boxes end at 38 + 260 = 298 and the list at 186 + 40 = 226, leaving 7 at the right and
// bottom, equal to the left of "To:", which the resize rule uses as margin.
constexpr ControlSpec kViewControls[] = {
    {kFromLabel, toolkit::kLabel, 7, 20, 26, 13, "From:"},
    {kFromBox, toolkit::kLineBox, 38, 23, 260, 12, nullptr},
    {kToLabel, toolkit::kLabel, 7, 31, 26, 13, "To:"},
    {kToBox, toolkit::kLineBox, 38, 34, 260, 12, nullptr},
    {kCcLabel, toolkit::kLabel, 7, 42, 26, 13, "Cc:"},
    {kCcBox, toolkit::kLineBox, 38, 45, 260, 12, nullptr},
    {kDateLabel, toolkit::kLabel, 7, 53, 26, 13, "Date:"},
    {kDateBox, toolkit::kLineBox, 38, 56, 260, 12, nullptr},
    {kSubjectLabel, toolkit::kLabel, 7, 64, 26, 13, "Subject:"},
    {kSubjectBox, toolkit::kLineBox, 38, 67, 260, 12, nullptr},
    {kBodyBox, toolkit::kBodyBox, 7, 79, 291, 104, nullptr},
    {kAttachmentList, toolkit::kItemList, 7, 186, 291, 40, nullptr},
};

constexpr std::int32_t kOff = toolkit::kMenuDisabled;

// A popup runs from its popup entry to the matching end entry. The order of the popups fixes the
// index in kEditMenuIndex, so a popup inserted before "&Edit" would require a new value there.
// Items marked kOff start disabled.
constexpr MenuEntry kViewMenu[] = {
    {toolkit::kMenuPopup, 0, "&File", nullptr, 0},
    {toolkit::kMenuItem, kCmdSaveMessageAs, "Save As...", nullptr, kOff},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdClose, "&Close", "Alt+F4", 0},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
    {toolkit::kMenuPopup, 0, "&Edit", nullptr, 0},
    {toolkit::kMenuItem, kCmdUndo, "&Undo", "Ctrl+Z", kOff},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdCut, "Cu&t", "Ctrl+X", kOff},
    {toolkit::kMenuItem, kCmdCopy, "&Copy", "Ctrl+C", kOff},
    {toolkit::kMenuItem, kCmdPaste, "&Paste", "Ctrl+V", kOff},
    {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0},
    {toolkit::kMenuItem, kCmdSelectAll, "Select A&ll", "Ctrl+A", 0},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
    {toolkit::kMenuPopup, 0, "&Actions", nullptr, 0},
    {toolkit::kMenuItem, kCmdReply, "&Reply", "Ctrl+R", kOff},
    {toolkit::kMenuItem, kCmdReplyAll, "Reply to A&ll", "Ctrl+Shift+R", kOff},
    {toolkit::kMenuItem, kCmdForward, "&Forward", "Ctrl+F", kOff},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
};

// Button numbers overlap control numbers: 1012 is both kBtnUndo and kFromLabel. Which one is meant
// depends on the toolkit call that receives it.
constexpr ToolButton kViewButtons[] = {
    {kBtnReply, "ReplyIcon", "Reply", 0},       {kBtnReplyAll, "ReplyAllIcon", "Reply to All", 0},
    {kBtnForward, "ForwardIcon", "Forward", 0}, {0, nullptr, nullptr, 0},
    {kBtnUndo, "UndoIcon", nullptr, 0},         {kBtnCut, "CutIcon", nullptr, 0},
    {kBtnCopy, "CopyIcon", nullptr, 0},         {kBtnPaste, "PasteIcon", nullptr, 0},
};

// "ListViewMenu": its four popups, each closed by an end entry.
constexpr MenuEntry kViewSubmenu[] = {
    {toolkit::kMenuPopup, 0, "View", nullptr, 0},
    {toolkit::kMenuRadio, kCmdLargeIcons, "Large Icons", nullptr, 0},
    {toolkit::kMenuRadio, kCmdSmallIcons, "Small Icons", nullptr, 0},
    {toolkit::kMenuRadio, kCmdList, "List", nullptr, 0},
    {toolkit::kMenuEnd, 0, nullptr, nullptr, 0},
};
constexpr MenuEntry kSeparator = {toolkit::kMenuSeparator, 0, nullptr, nullptr, 0};
constexpr MenuEntry kOpen = {toolkit::kMenuItem, kCmdOpen, "Open", nullptr, 0};
constexpr MenuEntry kAttachFile = {toolkit::kMenuItem, 40013, "Attach File...", nullptr, 0};
constexpr MenuEntry kRemove = {toolkit::kMenuItem, 40019, "Remove", nullptr, 0};
constexpr MenuEntry kSelectAll = {toolkit::kMenuItem, kCmdListSelectAll, "Select All", nullptr, 0};
constexpr MenuEntry kSaveAs = {toolkit::kMenuItem, kCmdSaveAttachment, "Save As...", nullptr, 0};

// The counts come from the arrays, so a new row needs no edit here. kIconCount is only declared in
// the header, which is why this object is const and not constexpr.
const toolkit::DialogTemplate kViewTemplate = {
    305,           233,
    kViewControls, static_cast<std::int32_t>(std::size(kViewControls)),
    kViewMenu,     static_cast<std::int32_t>(std::size(kViewMenu)),
    kViewButtons,  static_cast<std::int32_t>(std::size(kViewButtons)),
    kIcons,        kIconCount,
    kMessageIcon,  kCmdClose,
};

}  // namespace

// The result is a literal that nobody frees. Texts 6 and 7 contain a %s for the caller to fill in.
const char* LoadString(std::int32_t id) noexcept {
    switch (id) {
        case 1:
            return "Send";
        case 2:
            return "Attach File";
        case 5:
            return "There must be at least one valid address in the To, Cc, or Bcc box.";
        case 6:
            return "An invalid recipient address is specified in the %s box.";
        case 7:
            return "Unable to attach the file (%s).";
        case 9:
            return "Do you want to update message?";
        case 14:
            return "Importance: High";
        case 15:
            return "Importance: Normal";
        case 16:
            return "Importance: Low";
        case 17:
            return "Unable to import file.";
        case 10:
            return "Undo";
        case 11:
            return "Cut";
        case 12:
            return "Copy";
        case 13:
            return "Paste";
        case 18:
            return "Reply";
        case 19:
            return "Reply to All";
        case 20:
            return "Forward";
        default:
            return nullptr;
    }
}

const toolkit::DialogTemplate& ViewDialogTemplate() noexcept {
    return kViewTemplate;
}

std::int32_t ListMenuEntries(ListMenu position, MenuEntry* out, std::int32_t capacity) noexcept {
    // Sixteen places hold the longest menu: kCompDlgOnFile adds 5 entries, then come "Select All"
    // and a separator, then the 5 of the View submenu, 12 in all. The lambda add checks no bound,
    // so a longer menu needs a larger array.
    MenuEntry entries[16];
    std::int32_t count = 0;
    auto add = [&](const MenuEntry& entry) { entries[count++] = entry; };
    switch (position) {
        case kCompDlgNotOnFile:
            add(kAttachFile);
            add(kSeparator);
            break;
        case kCompDlgOnFile:
            add(kOpen);
            add(kSeparator);
            add(kAttachFile);
            add(kRemove);
            add(kSeparator);
            break;
        case kViewDlgNotOnFile:
            break;
        case kViewDlgOnFile:
            add(kOpen);
            add(kSaveAs);
            add(kSeparator);
            break;
    }
    add(kSelectAll);
    add(kSeparator);
    for (const MenuEntry& entry : kViewSubmenu) add(entry);
    // A capacity below count cuts the menu at its tail, where the View submenu and its end entry
    // are.
    const std::int32_t copied = std::min(count, capacity);
    std::copy(entries, entries + copied, out);
    return copied;
}

}  // namespace eml::dialogs
