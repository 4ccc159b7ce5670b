// The windowing toolkit as the dialogs see it: modal dialog windows built
// from a template (controls placed in dialog units, a menu bar, a toolbar,
// an icon list), and the services around them (file-save dialog, message
// box, the desktop's "open"). No toolkit header is included here: the
// toolkit lives in its own plugin, libzepotoolkit.so, which the module loads
// at the first dialog (platform/toolkit_loader.h).
//
// Texts are UTF-8. Rectangles are pixels of the dialog's client area except
// in templates (dialog units). Calls marked "GUI thread" are made only from
// inside a Handler callback; the plugin runs every dialog on its one GUI
// thread and forwards RunDialog from any other thread, blocking the caller.
#pragma once

#include <cstdint>

namespace eml::toolkit {

// Bumped whenever a structure or the function table changes shape.
inline constexpr std::uint32_t kAbiVersion = 2;

enum ControlType : std::int32_t {
    kLabel = 1,
    kLineBox = 2,  // single line, read-only, borderless, scrolls horizontally
    kBodyBox = 3,  // multi-line, read-only, word-wrapped, window colour
    kItemList = 4,
    kToolbar = 5,
    kEditLine = 6,  // single line, editable, bordered, scrolls horizontally
    kEditBody = 7,  // multi-line, editable, word-wrapped, bordered; Tab inserts a tab
};

struct ControlSpec {
    std::int32_t id;
    std::int32_t type;  // ControlType
    std::int32_t x, y, width, height;
    const char* text;
};

enum MenuKind : std::int32_t {
    kMenuPopup = 1,  // opens a submenu (text); entries up to its kMenuEnd
    kMenuEnd = 2,
    kMenuItem = 3,
    kMenuRadio = 4,  // an entry of a radio group
    kMenuSeparator = 5,
};

enum MenuFlags : std::int32_t { kMenuDisabled = 1, kMenuChecked = 2 };

struct MenuEntry {
    std::int32_t kind;  // MenuKind
    std::int32_t command;
    const char* text;      // "&" marks the mnemonic
    const char* shortcut;  // shown beside the text, not bound to a key; may be null
    std::int32_t flags;    // MenuFlags
};

// command 0 is a separator. A button without label shows its icon alone.
struct ToolButton {
    std::int32_t command;
    const char* icon;
    const char* label;
    std::int32_t enabled;
};

struct Icon {
    const char* name;
    const unsigned char* png;
    std::uint32_t size;
};

struct DialogTemplate {
    std::int32_t width, height;  // dialog units
    const ControlSpec* controls;
    std::int32_t controlCount;
    const MenuEntry* menuBar;
    std::int32_t menuBarCount;
    const ToolButton* buttons;
    std::int32_t buttonCount;
    const Icon* icons;  // every icon the dialog names, "MsgDlgIcon" and "FileIcon" among them
    std::int32_t iconCount;
    const char* windowIcon;
    std::int32_t closeCommand;  // what Escape, Alt+F4 and the close box give
};

struct Rect {
    std::int32_t x, y, width, height;
};

enum ViewMode : std::int32_t { kLargeIcons = 0, kSmallIcons = 1, kListView = 2 };
enum BoxIcon : std::int32_t {
    kBoxStop = 1,
    kBoxWarning = 2,
    kBoxInformation = 3,
    kBoxQuestion = 4
};
enum BoxAnswer : std::int32_t { kAnswerYes = 1, kAnswerNo = 2, kAnswerCancel = 3 };

// Editing in an editable control, and what can be asked of one.
enum EditAction : std::int32_t { kEditUndo = 1, kEditCut = 2, kEditCopy = 3, kEditPaste = 4 };
enum EditQuery : std::int32_t { kEditCanUndo = 1, kEditHasSelection = 2 };

// Keys forwarded to Handler::key, and their modifiers.
enum Key : std::int32_t { kKeyTab = 1, kKeyBacktab = 2, kKeyDelete = 3, kKeyBackspace = 4 };
enum KeyModifier : std::int32_t { kModShift = 1, kModControl = 2, kModAlt = 4 };

struct FileFilter {
    const char* name;     // "Text Files (*.txt)"
    const char* pattern;  // "*.txt"; "*.*" is every file
};

struct OpenFileSpec {
    const char* title;
    const FileFilter* filters;  // the first is selected
    std::int32_t filterCount;
    std::int32_t multiple;  // several files may be chosen
};

struct SaveFileSpec {
    const char* title;
    const char* filterName;  // "All Files (*.*)"
    const char* pattern;     // "*.*"
    const char* defaultName;
    const char* defaultExtension;  // without dot; null for none
};

struct Window;

// The dialog's logic, called on the GUI thread. context is passed back.
struct Handler {
    void* context;
    // Before the window shows; a result other than 1 ends the dialog at once
    // with it (no other callback follows).
    std::int32_t (*start)(void* context, Window* window);
    // A menu, toolbar or close command (closeCommand for Escape, Alt+F4 and
    // the close box). The dialog goes on until EndDialog.
    void (*command)(void* context, Window* window, std::int32_t command);
    void (*timer)(void* context, Window* window);  // every 100 ms
    void (*menuShown)(void* context, Window* window, std::int32_t menuIndex);
    void (*contextMenu)(void* context, Window* window, std::int32_t x, std::int32_t y);
    // An item opened: its index (double click), or -1 for the selected ones (Enter).
    void (*activate)(void* context, Window* window, std::int32_t item);
    void (*resized)(void* context, Window* window, std::int32_t width, std::int32_t height);
    // The tooltip of a toolbar button: length written (at most size - 1), 0 for none.
    std::int32_t (*tooltip)(void* context, std::int32_t command, char* buffer, std::int32_t size);
    // The text of an editable control changed (by the user or by SetText).
    void (*changed)(void* context, Window* window, std::int32_t id);
    // A Key pressed in an editable control or the item list, before the
    // control sees it: 1 when the handler took it, 0 to let it act.
    std::int32_t (*key)(void* context, Window* window, std::int32_t id, std::int32_t key,
                        std::int32_t modifiers);
};

struct Api {
    std::uint32_t abiVersion;
    std::uint32_t size;  // sizeof(Api) of the plugin

    // Any thread: shows a modal dialog and waits for its end. owner is an X11
    // window id or 0 (centred on the screen). Returns the dialog's result,
    // -102 for an owner that is no window, -103 when no dialog can be made.
    std::int32_t (*RunDialog)(const DialogTemplate* dialog, const char* caption,
                              std::uint64_t owner, const Handler* handler);

    // GUI thread. A dialog modal to opener with opener's owner, shown without
    // waiting: its Handler runs until its own EndDialog. 1, or -103.
    std::int32_t (*OpenNested)(Window* opener, const DialogTemplate* dialog, const char* caption,
                               const Handler* handler);
    void (*EndDialog)(Window* window, std::int32_t result);

    void (*SetText)(Window* window, std::int32_t id, const char* text);
    void (*SetFocus)(Window* window, std::int32_t id);
    std::int32_t (*FocusedControl)(Window* window);  // id, or 0
    std::int32_t (*HasSelectedText)(Window* window, std::int32_t id);
    void (*CopySelection)(Window* window, std::int32_t id);
    void (*SelectAllText)(Window* window, std::int32_t id);
    void (*EnableMenuCommand)(Window* window, std::int32_t command, std::int32_t enabled);
    void (*EnableButton)(Window* window, std::int32_t command, std::int32_t enabled);
    std::int32_t (*IsButtonEnabled)(Window* window, std::int32_t command);
    void (*GetControlRect)(Window* window, std::int32_t id, Rect* rect);
    void (*SetControlRect)(Window* window, std::int32_t id, const Rect* rect);

    // The item list. icon names a template icon; null takes the icon of the
    // label's file type. Appending returns the new item's index, or -1.
    std::int32_t (*AppendItem)(Window* window, const char* label, const char* icon);
    void (*RemoveItem)(Window* window, std::int32_t index);
    std::int32_t (*ItemCount)(Window* window);
    std::int32_t (*IsItemSelected)(Window* window, std::int32_t index);
    void (*SelectAllItems)(Window* window);
    void (*SetViewMode)(Window* window, std::int32_t mode);
    std::int32_t (*GetViewMode)(Window* window);

    // A popup menu at (x, y) of the list: the chosen command, 0 for none.
    std::int32_t (*PopupMenu)(Window* window, const MenuEntry* entries, std::int32_t count,
                              std::int32_t x, std::int32_t y);
    // 1 with the chosen path (UTF-8, NUL-terminated) when it fits in size, else 0.
    std::int32_t (*SaveFileDialog)(Window* window, const SaveFileSpec* spec, char* path,
                                   std::int32_t size);
    void (*MessageBox)(Window* window, const char* text, const char* caption, std::int32_t icon);
    void (*ShellOpen)(Window* window, const char* path);

    // GUI thread: runs work(context) on the host thread that waits for this
    // dialog (or for the dialog that opened it) and returns when it is done,
    // other events going on meanwhile; so what the host sees of it (its
    // callbacks, its events) happens on the host's own thread. 1, or 0
    // without such a thread (work not run).
    std::int32_t (*RunOnCaller)(Window* window, void (*work)(void*), void* context);

    // Any thread but the GUI thread, with no dialog open: ends the GUI thread.
    void (*Shutdown)();

    // The text of a line box or body (UTF-8, LF line ends) by the two-call
    // rule: with size at least length + 1 it is copied and the length is
    // returned, else length + 1 is returned and nothing written.
    std::int32_t (*GetText)(Window* window, std::int32_t id, char* buffer, std::int32_t size);
    void (*Edit)(Window* window, std::int32_t id, std::int32_t action);              // EditAction
    std::int32_t (*EditState)(Window* window, std::int32_t id, std::int32_t query);  // EditQuery
    std::int32_t (*ClipboardHasText)();
    // The item becomes the only selected one and the current one; the list
    // gets the focus.
    void (*SelectOnlyItem)(Window* window, std::int32_t index);
    // Before the window shows: it stays above all other windows.
    void (*SetTopmost)(Window* window);
    void (*HideDialog)(Window* window);
    // A message box with Yes, No and Cancel (Escape is Cancel): a BoxAnswer.
    std::int32_t (*Ask)(Window* window, const char* text, const char* caption, std::int32_t icon);
    // A file-open dialog for existing files; each chosen path (UTF-8 as the
    // file system spells it) goes to each, in order. The number chosen, 0
    // when cancelled.
    std::int32_t (*OpenFileDialog)(Window* window, const OpenFileSpec* spec,
                                   void (*each)(void* context, const char* path), void* context);
    void (*SetButtonIcon)(Window* window, std::int32_t command, const char* icon);
    // Gives a toolbar button a drop-down arrow that opens these entries below
    // it (replacing earlier ones); a chosen entry comes as a command.
    void (*SetButtonMenu)(Window* window, std::int32_t command, const MenuEntry* entries,
                          std::int32_t count);
};

// The plugin's one export: its function table when it was built for
// abiVersion, else null.
using EntryFunction = const Api* (*)(std::uint32_t abiVersion);
inline constexpr const char* kEntryName = "ZepoToolkitEntry";
inline constexpr const char* kPluginFile = "libzepotoolkit.so";

}  // namespace eml::toolkit
