// Pieces both dialogs share: the attachment list's items, the private
// directory of a dialog's temporary copies and their unique names, file
// names taken from messages, the resize rule, the choice of the list's
// popup menu, the runtime's start and release, and texts for the toolkit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/toolkit/toolkit_api.h"

namespace eml::dialogs {

// One entry of an attachment list; the list owns its items.
struct AttachmentItem {
    std::int32_t kind = 0;   // 1 file, 2 encapsulated message, 3 multipart entity
    std::int32_t index = 0;  // position in the message list it was taken from
    std::string label;       // shown under the icon
    std::string tempPath;    // the temporary file; empty when the item has none
};

inline constexpr std::int32_t kItemFile = 1;
inline constexpr std::int32_t kItemMessage = 2;
inline constexpr std::int32_t kItemMultipart = 3;

// A directory of the dialog's own for its temporary copies: made on first
// use in the system's temporary directory ($TMPDIR, else /tmp) with mode
// 0700 under an unguessable name, removed with its files by Remove (and
// by the destructor).
class PrivateDirectory {
  public:
    PrivateDirectory() = default;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory() { Remove(); }

    // The directory, ending with "/"; empty when it cannot be made.
    const std::string& Path();
    // Deletes the file at path (one of this directory's; failures ignored).
    static void DeleteFile(const std::string& path) noexcept;
    // Removes the directory (its files must be deleted first; whatever is
    // left is removed too).
    void Remove() noexcept;

  private:
    std::string path_;
};

// At most this many numbered names are tried after the first name.
inline constexpr std::int32_t kMaxNumberedNames = 100;

// MakeUniqueTempFile: creates directory + firstName, else directory + base
// + n + extension for n = firstNumber, firstNumber + 1, ..., as a new file
// (never following a link, mode 0600). Stops at an error other than an
// existing name, or after kMaxNumberedNames numbers. The open descriptor,
// with path set, or -1.
int MakeUniqueTempFile(const std::string& directory, const std::string& firstName,
                       const std::string& base, const std::string& extension,
                       std::int32_t firstNumber, std::string& path);

// Writes bytes to fd and closes it; false when not all reached the file.
bool WriteAndClose(int fd, std::string_view bytes) noexcept;

// A file name from a message made safe for the file system, after the
// message's own cleaning: control bytes and bytes that are not valid UTF-8
// become "_", and the name is cut to 255 bytes keeping its extension. Empty,
// "." and ".." give an empty result (the caller then uses its own name).
std::string SafeTempName(std::string_view cleaned);

// Splits a name at its last "." into base and extension (with the dot).
void SplitName(const std::string& name, std::string& base, std::string& extension);

// The proposed name of a save dialog: cut to 259 characters (never inside
// a UTF-8 sequence), \ / : * ? " < > | replaced by "_".
std::string SaveDialogName(std::string_view label);

// The resize rule for a client area of width x height.
struct ResizeLayout {
    toolkit::Rect toLabel;
    std::vector<toolkit::Rect> fields;  // every single-line field
    toolkit::Rect body;
    toolkit::Rect list;
};
// Stretches the fields, body and list to margin (the "To:" label's left)
// from the right border, gives the body all vertical change and keeps the
// list's height and its gap to the body, its bottom margin above the bottom
// border. The body's height may become negative: the toolkit shows it
// empty, while callers keep the value for the next change.
void ApplyResizeRule(ResizeLayout& layout, std::int32_t width, std::int32_t height) noexcept;

// The window's controls named by a dialog, for ApplyResizeRule.
struct ResizeControls {
    std::int32_t toLabel;
    std::span<const std::int32_t> fields;
    std::int32_t body;
    std::int32_t list;
};
// Applies the rule to the window: the rectangles are read from the window
// the first time (layout empty) and later taken from layout, not from what
// the toolkit kept: a body height below 0 is shown as 0 but remembered, so
// growing the window again puts the body back where it belongs.
void ResizeWindow(const toolkit::Api* api, toolkit::Window* window, const ResizeControls& controls,
                  ResizeLayout& layout, std::int32_t width, std::int32_t height);

// Appends item to items and to the window's list; dropped again (with its
// file) when the list refuses it.
void AppendListItem(const toolkit::Api* api, toolkit::Window* window,
                    std::vector<AttachmentItem>& items, AttachmentItem item, const char* icon);
// How many of the window's first count list items are selected.
std::int32_t SelectedItemCount(const toolkit::Api* api, toolkit::Window* window, std::size_t count);
// Deletes the items' files, empties the list and removes the directory.
void DiscardItems(std::vector<AttachmentItem>& items, PrivateDirectory& directory) noexcept;

// Copies text (null: nothing) into buffer of size bytes, cut to fit and
// ended with a NUL; the length copied.
std::int32_t CopyText(const char* text, char* buffer, std::int32_t size) noexcept;

// The "ListViewMenu" popup for a dialog and selection, filled with the
// list's state: "Select All" disabled on an empty list (menus 0, 2), the
// radio mark on the current view, "Save As..." as saveAsEnabled (menu 3).
std::int32_t ListMenuFor(bool composition, std::int32_t itemCount, std::int32_t selectedCount,
                         std::int32_t viewMode, bool saveAsEnabled, toolkit::MenuEntry* out,
                         std::int32_t capacity) noexcept;

// Start step 2: the runtime on the dialog's thread. kSuccess (started says
// whether Close must release it), or kFailed.
EngineStatus StartRuntime(bool& started) noexcept;
void ReleaseRuntime(bool started) noexcept;
// Replaces the runtime start for tests (null restores it); the function
// returns kSuccess with started set, or kFailed.
using RuntimeStart = EngineStatus (*)(bool& started);
void SetRuntimeStartForTests(RuntimeStart start) noexcept;

// An engine text (the default code page, CR LF line ends) as UTF-8 with
// LF line ends for the toolkit.
std::string ForWidget(std::string_view text);

}  // namespace eml::dialogs
