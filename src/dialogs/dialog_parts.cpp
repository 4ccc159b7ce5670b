/*
 * Does the dialogs' shared work: temporary attachment files, file names, layout, list rows, menus,
 * runtime start and text for the widgets. A file's path runs from a directory made by
 * PrivateDirectory, through a name created by MakeUniqueTempFile and bytes written by
 * WriteAndClose, to an AttachmentItem that holds the path until DiscardItems deletes it. The item
 * vector and the widget's list run in parallel, so an index means the same row in both.
 * StartRuntime and ReleaseRuntime form a pair, linked by the started flag.
 */
#include "dialogs/dialog_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dialogs/dialog_resources.h"
#include "runtime/code_page.h"
#include "zepo_runtime_code_page.h"
#include "zepo_runtime_thread.h"

namespace eml::dialogs {

// Creates the directory on first use and returns the same path afterwards. On failure the path
// stays empty, which callers must check, and the next call tries again. The result ends in a
// slash, so a file name can be appended directly.
const std::string& PrivateDirectory::Path() {
    if (!path_.empty()) return path_;
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, since its meaning would change with the working directory.
    std::string pattern = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    if (pattern.back() != '/') pattern += '/';
    pattern += "zepoview-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {  // mode 0700
        path_ = buffer.data();
        path_ += '/';
    }
    return path_;
}

void PrivateDirectory::DeleteFile(const std::string& path) noexcept {
    if (!path.empty()) unlink(path.c_str());
}

void PrivateDirectory::Remove() noexcept {
    if (path_.empty()) return;
    // Only names this process made can be inside (the directory is 0700).
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            // Flag 0 removes files but not subdirectories; one of those would also make the rmdir
            // below fail.
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    }
    rmdir(path_.c_str());
    // Cleared even if rmdir failed, so a later Path() starts a new directory.
    path_.clear();
}

namespace {

int CreateNew(const std::string& path) {
    // O_EXCL makes an existing name fail with EEXIST instead of being opened, which is what
    // MakeUniqueTempFile relies on to try the next number.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

// Tries firstName, then numbered names: "a.txt" with base "a", extension ".txt" and firstNumber 1
// gives a.txt, a1.txt, a2.txt. The caller owns the returned descriptor. On -1 path is cleared,
// except for an empty directory, where it is left untouched.
int MakeUniqueTempFile(const std::string& directory, const std::string& firstName,
                       const std::string& base, const std::string& extension,
                       std::int32_t firstNumber, std::string& path) {
    if (directory.empty()) return -1;
    path = directory + firstName;
    int fd = CreateNew(path);
    // Only a taken name is worth another try; other errors, such as a full disk, end the loop at
    // once.
    for (std::int32_t n = 0; fd < 0 && errno == EEXIST && n < kMaxNumberedNames; ++n) {
        path = directory + base + std::to_string(firstNumber + n) + extension;
        fd = CreateNew(path);
    }
    if (fd < 0) path.clear();
    return fd;
}

// Takes over fd and closes it in every case. One write may accept only part of the bytes, so the
// loop goes on with the rest.
bool WriteAndClose(int fd, std::string_view bytes) noexcept {
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // close stands first so that it also runs after a failed write; its own error counts too, as
    // some write errors show up only then.
    return close(fd) == 0 && ok;
}

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range. C3 A9 gives 3 * 64 +
    // 0x29 = 0xE9 and passes; C0 80 gives 0, below the two-byte minimum of 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// The longest prefix of text of at most limit bytes that ends between characters.
std::size_t CutPoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[cut] is in range because the text is longer than limit. For "abc" followed by C3 A9 and
    // a limit of 4, text[4] is a continuation byte, so the cut moves back to 3 and drops the whole
    // character.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

std::string SafeTempName(std::string_view cleaned) {
    std::string name;
    name.reserve(cleaned.size());
    for (std::size_t i = 0; i < cleaned.size();) {
        const auto byte = static_cast<unsigned char>(cleaned[i]);
        const std::size_t length = Utf8Length(cleaned, i);
        // Bad bytes are replaced one at a time, so "a", FF, "b" becomes "a_b". The name is valid
        // UTF-8 from here on, which CutPoint needs.
        if (byte < 0x20 || byte == 0x7F || length == 0) {
            name += '_';
            ++i;
            continue;
        }
        name.append(cleaned.substr(i, length));
        i += length;
    }
    // These two name directories, so they cannot serve as a file; the caller gets an empty string
    // instead.
    if (name.empty() || name == "." || name == "..") return std::string();
    constexpr std::size_t kNameMax = 255;
    if (name.size() > kNameMax) {
        std::string base;
        std::string extension;
        SplitName(name, base, extension);
        if (extension.size() > 32) {  // no real extension: cut the whole name
            base = name;
            extension.clear();
        }
        // Shortens the base and keeps the extension: 300 bytes plus ".txt" become 251 + 4 = 255.
        // The limit of 32 above keeps this subtraction from going below zero.
        base.resize(CutPoint(base, kNameMax - extension.size()));
        name = base + extension;
    }
    return name;
}

// The last dot decides and stays with the extension, so base + extension gives the name again:
// "a.tar.gz" splits into "a.tar" and ".gz", ".profile" into "" and ".profile".
void SplitName(const std::string& name, std::string& base, std::string& extension) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = name;
        extension.clear();
        return;
    }
    base = name.substr(0, dot);
    extension = name.substr(dot);
}

std::string SaveDialogName(std::string_view label) {
    std::string name(label.substr(0, CutPoint(label, 259)));
    for (char& c : name) {
        // strchr also finds the terminating zero of its list, so a zero byte in the label has to
        // be excluded separately.
        if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = '_';
    }
    return name;
}

// Widths follow from the new size alone, but the body's height is changed by a difference, so
// layout must hold the result of the previous call. With margin 7, a list at y 186 of height 40
// and a new height of 333, the body grows by 333 - 7 - 226 = 100 and the list moves to 286, which
// keeps the gap between them.
void ApplyResizeRule(ResizeLayout& layout, std::int32_t width, std::int32_t height) noexcept {
    const std::int32_t margin = layout.toLabel.x;
    auto stretch = [&](toolkit::Rect& rect) { rect.width = width - rect.x - margin; };
    for (toolkit::Rect& field : layout.fields) stretch(field);
    stretch(layout.body);
    stretch(layout.list);
    // Must be read before list.y changes below, or the body would not grow or shrink.
    const std::int32_t oldListBottom = layout.list.y + layout.list.height;
    layout.body.height += height - margin - oldListBottom;
    layout.list.y = height - margin - layout.list.height;
}

void ResizeWindow(const toolkit::Api* api, toolkit::Window* window, const ResizeControls& controls,
                  ResizeLayout& layout, std::int32_t width, std::int32_t height) {
    // An empty fields vector marks the first call. The rectangles are read from the window once;
    // later calls continue from layout. Field i belongs to controls.fields[i].
    if (layout.fields.empty()) {
        api->GetControlRect(window, controls.toLabel, &layout.toLabel);
        for (std::int32_t id : controls.fields) {
            toolkit::Rect rect{};
            api->GetControlRect(window, id, &rect);
            layout.fields.push_back(rect);
        }
        api->GetControlRect(window, controls.body, &layout.body);
        api->GetControlRect(window, controls.list, &layout.list);
    }
    ApplyResizeRule(layout, width, height);
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        api->SetControlRect(window, controls.fields[i], &layout.fields[i]);
    }
    api->SetControlRect(window, controls.body, &layout.body);
    api->SetControlRect(window, controls.list, &layout.list);
}

// Adds the item to the vector and the widget or to neither. If the widget refuses the row, the
// temporary file goes too, since no item would be left to delete it.
void AppendListItem(const toolkit::Api* api, toolkit::Window* window,
                    std::vector<AttachmentItem>& items, AttachmentItem item, const char* icon) {
    items.push_back(std::move(item));
    if (api->AppendItem(window, ForWidget(items.back().label).c_str(), icon) < 0) {
        PrivateDirectory::DeleteFile(items.back().tempPath);
        items.pop_back();
    }
}

std::int32_t SelectedItemCount(const toolkit::Api* api, toolkit::Window* window,
                               std::size_t count) {
    std::int32_t selected = 0;
    for (std::size_t i = 0; i < count; ++i) {
        selected += api->IsItemSelected(window, static_cast<std::int32_t>(i));
    }
    return selected;
}

// Also leaves directory ready for reuse, because Remove clears its path. Items without a temporary
// file are skipped by DeleteFile.
void DiscardItems(std::vector<AttachmentItem>& items, PrivateDirectory& directory) noexcept {
    for (const AttachmentItem& item : items) PrivateDirectory::DeleteFile(item.tempPath);
    items.clear();
    directory.Remove();
}

// size includes the terminator: "hello" with size 4 stores "hel" and returns 3. For null text or a
// size below 1 the buffer is not written at all.
std::int32_t CopyText(const char* text, char* buffer, std::int32_t size) noexcept {
    if (text == nullptr || size <= 0) return 0;
    std::int32_t length = 0;
    while (text[length] != '\0' && length < size - 1) {
        buffer[length] = text[length];
        ++length;
    }
    buffer[length] = '\0';
    return length;
}

// Picks the menu by dialog and by whether anything is selected, then adds state flags to the
// copied entries, so the shared table stays unchanged.
std::int32_t ListMenuFor(bool composition, std::int32_t itemCount, std::int32_t selectedCount,
                         std::int32_t viewMode, bool saveAsEnabled, toolkit::MenuEntry* out,
                         std::int32_t capacity) noexcept {
    const bool some = selectedCount > 0;
    const ListMenu position = composition ? (some ? kCompDlgOnFile : kCompDlgNotOnFile)
                                          : (some ? kViewDlgOnFile : kViewDlgNotOnFile);
    const std::int32_t count = ListMenuEntries(position, out, capacity);
    // A view mode that is neither small icons nor list is marked as large icons.
    const std::int32_t checked = viewMode == toolkit::kSmallIcons ? kCmdSmallIcons
                                 : viewMode == toolkit::kListView ? kCmdList
                                                                  : kCmdLargeIcons;
    for (std::int32_t i = 0; i < count; ++i) {
        toolkit::MenuEntry& entry = out[i];
        if (entry.command == kCmdListSelectAll && itemCount == 0) {
            entry.flags |= toolkit::kMenuDisabled;
        }
        if (entry.command == checked) entry.flags |= toolkit::kMenuChecked;
        if (entry.command == kCmdSaveAttachment && !saveAsEnabled) {
            entry.flags |= toolkit::kMenuDisabled;
        }
    }
    return count;
}

namespace {

EngineStatus DefaultRuntimeStart(bool& started) {
    const runtime::Status result = runtime::InitializeThread(runtime::Concurrency::kSingleThreaded);
    started = result == runtime::kOk || result == runtime::kFalse;
    // kChangedMode lets the dialog go on but leaves started false, so ReleaseRuntime will not undo
    // an initialisation that did not happen here.
    if (started || result == runtime::kChangedMode) return status::kSuccess;
    return status::kFailed;
}

std::atomic<RuntimeStart> runtimeStart{nullptr};

}  // namespace

// Resets started first, so a replacement that does not set it reports false.
EngineStatus StartRuntime(bool& started) noexcept {
    started = false;
    RuntimeStart start = runtimeStart.load();
    return start != nullptr ? start(started) : DefaultRuntimeStart(started);
}

// With a replacement set nothing is uninitialised. The replacement should therefore not change
// between StartRuntime and this call.
void ReleaseRuntime(bool started) noexcept {
    if (started && runtimeStart.load() == nullptr) runtime::UninitializeThread();
}

void SetRuntimeStartForTests(RuntimeStart start) noexcept {
    runtimeStart.store(start);
}

// The counterpart of FromWidget: "a\r\nb" becomes "a\nb", then the default code page becomes
// UTF-8. A lone CR or LF is kept. If either conversion fails, the text comes back unconverted but
// with its line ends already changed.
std::string ForWidget(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t crlf = text.find("\r\n", at);
        const std::size_t end = crlf == std::string_view::npos ? text.size() : crlf;
        lines.append(text.substr(at, end - at));
        if (crlf == std::string_view::npos) break;
        lines += '\n';
        at = crlf + 2;
    }
    std::u16string wide;
    if (runtime::CharsetToWide(lines, runtime::DefaultCodePage(), &wide) != runtime::kOk) {
        return lines;
    }
    std::string utf8;
    if (runtime::WideToCharset(wide, "UTF-8", &utf8) != runtime::kOk) return lines;
    return utf8;
}

}  // namespace eml::dialogs
