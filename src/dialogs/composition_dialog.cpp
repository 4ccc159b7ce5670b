/*
 * Shows one message in an editing window and gives back a status for how the user ended it: sent,
 * updated, cancelled or failed. ShowComposeDialog hands ownership of the parameter block to a
 * ComposeDialog, whose callbacks run the window until End closes it. Start fills the boxes and the
 * list from the host's message, and each listed item works on a copy in a private directory. Send
 * builds a separate message from the boxes and that list, and puts it in place of the host's only
 * once it has passed the checks; Update writes straight into the host's. The positions in items_
 * and in the window's list must stay equal, because selections are looked up by index.
 */
#include "dialogs/composition_dialog.h"

#include <strings.h>

#include <new>
#include <vector>

#include "codecs/encoded_words.h"
#include "compose/envelope.h"
#include "compose/outgoing_message.h"
#include "dialogs/composition_resources.h"
#include "dialogs/composition_rules.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/dialog_resources.h"
#include "dialogs/viewing_dialog.h"
#include "parser/header_fields.h"
#include "parser/mime_tree.h"
#include "platform/files.h"
#include "platform/toolkit_loader.h"
#include "transport/smtp_client.h"
#include "writer/parsed_message_writer.h"
#include "zepo_runtime_code_page.h"

namespace eml::dialogs {
namespace compose {
namespace {

// The text fields that the edit commands may act on. The attachment list is left out on purpose,
// so Cut, Paste or Undo do nothing while it has the focus.
constexpr std::int32_t kFields[] = {kToBox, kCcBox, kBccBox, kSubjectBox, kBody};
// The bits add up to 124, which is MSG_CLEAR_ALL (127) without authors (1) and reply-to (2). The
// dialog has no boxes for those two, so what the host set there survives both Send and Update.
constexpr std::int32_t kClearForSend = MSG_CLEAR_RECIPIENTS | MSG_CLEAR_HEADERS |
                                       MSG_CLEAR_ATTACHMENTS | MSG_CLEAR_MESSAGES |
                                       MSG_CLEAR_ENTITIES;
constexpr std::int32_t kSubjectRoom = 66;

bool IsField(std::int32_t id) {
    for (std::int32_t field : kFields) {
        if (field == id) return true;
    }
    return false;
}

// A string table text with %s replaced by what.
std::string Formatted(std::int32_t id, std::string_view what) {
    // Just the first "%s" is replaced and the result is not scanned again, so a file name that
    // itself contains "%s" comes through as it is. A text without the mark is returned unchanged.
    std::string text = LoadString(id);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, what);
    return text;
}

// One open compose window. It owns the parameter block, the item list and the temporary files from
// construction until Close; the toolkit keeps a plain pointer to it, so it must stay at one
// address while the window runs.
class ComposeDialog {
  public:
    ComposeDialog(const toolkit::Api* api, std::unique_ptr<CompDlgParams> params)
        : api_(api), params_(std::move(params)) {}
    // Covers the ways out that never reach End, such as a window that could not be created. After
    // End or a failed Start it does nothing.
    ~ComposeDialog() { Close(); }

    // Each lambda captures nothing, so it converts to a plain function pointer and finds the
    // dialog again through context. Callbacks that may allocate go through Guard, since an
    // exception must not travel back into the toolkit.
    toolkit::Handler MakeHandler() {
        toolkit::Handler handler{};
        handler.context = this;
        handler.start = [](void* c, toolkit::Window* w) { return Self(c)->Start(w); };
        handler.command = [](void* c, toolkit::Window*, std::int32_t command) {
            Self(c)->Guard([&](ComposeDialog& d) { d.Command(command); });
        };
        handler.timer = [](void* c, toolkit::Window*) {
            Self(c)->Guard([](ComposeDialog& d) { d.Timer(); });
        };
        handler.menuShown = [](void* c, toolkit::Window*, std::int32_t index) {
            Self(c)->Guard([&](ComposeDialog& d) { d.MenuShown(index); });
        };
        handler.contextMenu = [](void* c, toolkit::Window*, std::int32_t x, std::int32_t y) {
            Self(c)->Guard([&](ComposeDialog& d) { d.ContextMenu(x, y); });
        };
        handler.activate = [](void* c, toolkit::Window*, std::int32_t item) {
            Self(c)->Guard([&](ComposeDialog& d) { d.Activate(item); });
        };
        handler.resized = [](void* c, toolkit::Window*, std::int32_t width, std::int32_t height) {
            Self(c)->Guard([&](ComposeDialog& d) { d.Resized(width, height); });
        };
        handler.tooltip = [](void* c, std::int32_t command, char* buffer, std::int32_t size) {
            return Self(c)->Tooltip(command, buffer, size);
        };
        // Setting text from the program may land here as well as typing, which is why Start resets
        // the flag after filling. It stores one flag and cannot throw, so it needs no Guard.
        handler.changed = [](void* c, toolkit::Window*, std::int32_t) {
            Self(c)->params_->modified = true;
        };
        handler.key = [](void* c, toolkit::Window*, std::int32_t id, std::int32_t key,
                         std::int32_t modifiers) {
            // Stays 0 if the body throws, so the toolkit then treats the key as not handled.
            std::int32_t taken = 0;
            Self(c)->Guard([&](ComposeDialog& d) { taken = d.Key(id, key, modifiers); });
            return taken;
        };
        return handler;
    }

    // The pointer leads into the parameter block and is valid only until Close frees it. Null
    // means the host gave no caption.
    const char* Caption() const {
        return params_ != nullptr && params_->caption ? params_->caption->c_str() : nullptr;
    }

    // Close of the shared pieces: the items and their files, the private
    // directory, the runtime and the block. Runs once, on every way out.
    void Close() noexcept {
        // An empty params_ is the mark that everything has been released. This makes a second call
        // harmless, for instance the destructor after End.
        if (params_ == nullptr) return;
        // The block goes last, because its runtimeInitialised flag is still needed for the line
        // before.
        DiscardItems(items_, directory_);
        ReleaseRuntime(params_->runtimeInitialised);
        params_.reset();
    }

  private:
    static ComposeDialog* Self(void* context) { return static_cast<ComposeDialog*>(context); }

    // Memory running out in a callback leaves the dialog as it was. The
    // object may be gone once the body ended the dialog.
    template <class Body>
    void Guard(Body&& body) noexcept {
        try {
            body(*this);
        } catch (...) {
        }
    }

    OutgoingMessage& Message() { return *params_->message; }

    // ---- Start and filling ----------------------------------------------

    std::int32_t Start(toolkit::Window* window) {
        // Stored before anything else, since filling the window and every later callback address
        // the controls through it.
        window_ = window;
        bool started = false;
        // If the runtime does not start, the dialog is closed at once and the window is told to
        // fail. Otherwise the flag records whether this dialog started it, and Close passes that
        // on to ReleaseRuntime.
        if (StartRuntime(started) != status::kSuccess) {
            Close();
            return status::kFailed;
        }
        params_->runtimeInitialised = started;
        try {
            Fill();
        } catch (...) {
            // What could be filled stays.
        }
        params_->modified = false;  // the filling is no change
        return status::kSuccess;
    }

    // Copies the host's message into the controls without changing its contents. The order matters
    // when memory runs out: Start keeps what was filled up to that point, so the texts come before
    // the attachments, which need file copies.
    void Fill() {
        if ((params_->options & kComposeTopmost) != 0) api_->SetTopmost(window_);
        api_->SetFocus(window_, kToBox);
        OutgoingMessage& message = Message();
        SetImportance(static_cast<std::int32_t>(ImportanceOf(message.headers)));
        SetField(kToBox, RecipientBoxText(message, RCPT_TO));
        SetField(kCcBox, RecipientBoxText(message, RCPT_CC));
        SetField(kBccBox, RecipientBoxText(message, RCPT_BCC));
        SetField(kSubjectBox, std::string(message.subject.view()));
        // Only a plain body can be edited as text, and the subtype is compared without regard to
        // case, so "Plain" counts too. A body of another subtype, such as html, leaves the box
        // empty.
        const bool plain = message.body.IsPresent() && message.bodySubtype.IsPresent() &&
                           strcasecmp(message.bodySubtype.c_str(), "plain") == 0;
        SetField(kBody, plain ? std::string(message.body.view()) : std::string());
        for (const FileAttachment& attachment : message.attachments) AddHostAttachment(attachment);
        for (ParsedMessage& inner : message.encapsulated) AddHostMessage(inner);
    }

    void SetField(std::int32_t id, const std::string& text) {
        api_->SetText(window_, id, ForWidget(text).c_str());
    }

    // A copy of bytes under name (or base + n + extension) in the private
    // directory; empty when none could be made.
    std::string CopyToTemp(const std::string& name, std::string_view bytes,
                           std::int32_t firstNumber = 1) {
        // The wanted name may have nothing usable left after SafeTempName, and a file cannot be
        // made without one, so a fixed name steps in. The name on disk is not what recipients see:
        // Send passes the item's label as the display name.
        std::string firstName = SafeTempName(name);
        if (firstName.empty()) firstName = "ATT.ATT";
        std::string base;
        std::string extension;
        SplitName(firstName, base, extension);
        std::string path;
        const int fd =
            MakeUniqueTempFile(directory_.Path(), firstName, base, extension, firstNumber, path);
        if (fd < 0) return std::string();
        // A half-written copy is deleted, so an item has either a complete file or an empty path.
        // Send and Open rely on that: for them an empty path means there is nothing to read.
        if (!WriteAndClose(fd, bytes)) {
            PrivateDirectory::DeleteFile(path);
            return std::string();
        }
        return path;
    }

    // A host attachment whose copy fails stays listed without a file, so
    // Send reports it instead of dropping it.
    void AddHostAttachment(const FileAttachment& attachment) {
        // The title is taken from the full path, because fileName is cut to 511 bytes. It falls
        // back to fileName when the path yields no base name.
        std::string title(platform::BaseName(attachment.path.view()));
        if (title.empty()) title = attachment.fileName.view();
        AddItem({kItemFile, -1, title, CopyToTemp(title, attachment.data)}, nullptr);
    }

    void AddHostMessage(ParsedMessage& inner) {
        std::string subject;
        // A failed lookup may have left something in subject, so it is emptied, and the untitled
        // label is used below.
        if (SubjectText(inner, subject) != 1) subject.clear();
        std::string text;
        std::string path;
        // The inner message is kept as rendered text and parsed again when it is opened or sent.
        // If rendering or writing fails, path stays empty and the item is still listed, so Send
        // stops at it instead of losing it silently.
        if (RenderMessageText(inner, text) == 1) {
            std::string made;
            const int fd = MakeUniqueTempFile(directory_.Path(), "Msg.tmp", "Msg", ".tmp", 1, made);
            if (fd >= 0 && WriteAndClose(fd, text)) {
                path = made;
            } else if (fd >= 0) {
                PrivateDirectory::DeleteFile(made);
            }
        }
        AddItem({kItemMessage, -1, subject.empty() ? kUntitledMessage : subject, path},
                kMessageIcon);
    }

    // The one way into the list: record and visible entry are appended together, which keeps their
    // positions equal.
    void AddItem(AttachmentItem item, const char* icon) {
        AppendListItem(api_, window_, items_, std::move(item), icon);
    }

    // ---- Importance -----------------------------------------------------

    void SetImportance(std::int32_t level) {
        // The icon and the menu are both derived from the level, so they are rebuilt here on each
        // change. Assigning importance_ elsewhere would leave the button showing the old level.
        importance_ = level;
        api_->SetButtonIcon(window_, kBtnImportance, ImportanceIcon(level));
        toolkit::MenuEntry entries[3];
        const std::int32_t count = ImportanceMenuEntries(level, entries);
        api_->SetButtonMenu(window_, kBtnImportance, entries, count);
    }

    void ChooseImportance(std::int32_t level) {
        // Picking the level already in force is no change and must not cause the update question
        // on closing. The flag is set before SetImportance overwrites the level it is compared
        // with.
        if (level != importance_) params_->modified = true;
        SetImportance(level);
    }

    std::int32_t Tooltip(std::int32_t command, char* buffer, std::int32_t size) const {
        std::int32_t id = 0;
        switch (command) {
            case kBtnSend:
                id = 1;
                break;
            case kBtnAttach:
                id = 2;
                break;
            case kBtnUndo:
            case kBtnCut:
            case kBtnCopy:
            case kBtnPaste:
                // The text number is computed from the button number: button 1012 gives text 10
                // and 1015 gives text 13. Renumbering these buttons would show the wrong texts.
                id = command - 1002;  // 10-13
                break;
            case kBtnImportance:
                // Depends on the current level, so the tooltip follows each change of importance.
                id = ImportanceTooltip(importance_);
                break;
            default:
                return 0;
        }
        return CopyText(LoadString(id), buffer, size);
    }

    // ---- Editing state --------------------------------------------------

    // The focused field, or 0.
    std::int32_t FocusedField() const {
        const std::int32_t focused = api_->FocusedControl(window_);
        return IsField(focused) ? focused : 0;
    }

    void SetButton(std::int32_t command, bool enabled) {
        // The timer comes through here again and again, so the toolkit is called only when the
        // state really differs.
        if (enabled != (api_->IsButtonEnabled(window_, command) != 0)) {
            api_->EnableButton(window_, command, enabled ? 1 : 0);
        }
    }

    // Brings the edit buttons in line with the focused field on each tick. Undo, Cut and Copy
    // depend on that field's state, Paste on the clipboard, and with no text field focused all
    // four are off.
    void Timer() {
        const std::int32_t field = FocusedField();
        const bool selection =
            field != 0 && api_->EditState(window_, field, toolkit::kEditHasSelection) != 0;
        SetButton(kBtnUndo, field != 0 && api_->EditState(window_, field, toolkit::kEditCanUndo));
        SetButton(kBtnCut, selection);
        SetButton(kBtnCopy, selection);
        SetButton(kBtnPaste, field != 0 && api_->ClipboardHasText() != 0);
    }

    void MenuShown(std::int32_t index) {
        // Other menus have no entries that depend on the editing state.
        if (index != kEditMenuIndex) return;
        // The entries start from a disabled state, so an early return cannot leave one enabled
        // from the last time the menu was shown. Paste follows the clipboard at first, and is
        // switched off again when no text field has the focus.
        api_->EnableMenuCommand(window_, kCmdCut, 0);
        api_->EnableMenuCommand(window_, kCmdCopy, 0);
        api_->EnableMenuCommand(window_, kCmdUndo, 0);
        api_->EnableMenuCommand(window_, kCmdPaste, api_->ClipboardHasText());
        const std::int32_t field = FocusedField();
        if (field == 0) {
            api_->EnableMenuCommand(window_, kCmdPaste, 0);
            return;
        }
        const std::int32_t selection = api_->EditState(window_, field, toolkit::kEditHasSelection);
        api_->EnableMenuCommand(window_, kCmdCut, selection);
        api_->EnableMenuCommand(window_, kCmdCopy, selection);
        api_->EnableMenuCommand(window_, kCmdUndo,
                                api_->EditState(window_, field, toolkit::kEditCanUndo));
    }

    void EditFocused(std::int32_t action) {
        if (const std::int32_t field = FocusedField()) api_->Edit(window_, field, action);
    }

    // ---- Commands and keys ----------------------------------------------

    void Command(std::int32_t command) {
        switch (command) {
            case kCmdSend:
            case kBtnSend:
                return Send();
            case kCmdClose:
                return CloseCommand();
            case kCmdUndo:
            case kBtnUndo:
                return EditFocused(toolkit::kEditUndo);
            case kCmdCut:
            case kBtnCut:
                return EditFocused(toolkit::kEditCut);
            case kCmdCopy:
            case kBtnCopy:
                return EditFocused(toolkit::kEditCopy);
            case kCmdPaste:
            case kBtnPaste:
                return EditFocused(toolkit::kEditPaste);
            case kCmdSelectAll: {
                // The raw focused control is needed here, because FocusedField would give 0 for
                // the list and its items could then not be selected as a whole.
                const std::int32_t focused = api_->FocusedControl(window_);
                if (IsField(focused)) {
                    api_->SelectAllText(window_, focused);
                } else if (focused == kList) {
                    api_->SelectAllItems(window_);
                }
                return;
            }
            case kCmdImportFile:
                return Import();
            case kCmdAttachFile:
            case kBtnAttach:
                return Attach();
            case kBtnImportance:
                params_->modified = true;
                // Steps through the three levels in a circle: 0 to 1, 1 to 2, and 2 back to 0.
                return SetImportance((importance_ + 1) % 3);
            case kCmdLow:
            case kCmdNormal:
            case kCmdHigh:
                // The three menu numbers must follow one another in this order, because the
                // distance from kCmdLow is the level: 0, 1 or 2.
                return ChooseImportance(command - kCmdLow);
            default:
                return;
        }
    }

    // Returns 1 for a key dealt with here and 0 to let the control handle it.
    std::int32_t Key(std::int32_t id, std::int32_t key, std::int32_t modifiers) {
        // Going back can arrive as a key of its own or as Tab with Shift held. It is therefore
        // tested before the plain Tab in the list, which would otherwise move the wrong way.
        const bool back = key == toolkit::kKeyBacktab ||
                          (key == toolkit::kKeyTab && (modifiers & toolkit::kModShift) != 0);
        if (id == kBody) {
            if (back) {
                api_->SetFocus(window_, kSubjectBox);  // the tab itself is dropped
                return 1;
            }
            if (key == toolkit::kKeyBackspace && (modifiers & toolkit::kModAlt) != 0) {
                api_->Edit(window_, kBody, toolkit::kEditUndo);
                return 1;
            }
            // A plain Tab in the body ends up here too, so it is left to the text control instead
            // of moving the focus.
            return 0;
        }
        if (id == kList) {
            if (back) {
                api_->SetFocus(window_, kBody);
            } else if (key == toolkit::kKeyTab) {
                api_->SetFocus(window_, kToBox);
            } else if (key == toolkit::kKeyDelete) {
                Remove();
            } else {
                return 0;
            }
            return 1;
        }
        return 0;
    }

    // ---- The list -------------------------------------------------------

    std::int32_t SelectedCount() const { return SelectedItemCount(api_, window_, items_.size()); }

    void ContextMenu(std::int32_t x, std::int32_t y) {
        toolkit::MenuEntry entries[16];
        const std::int32_t count =
            ListMenuFor(true, static_cast<std::int32_t>(items_.size()), SelectedCount(),
                        api_->GetViewMode(window_), false, entries, 16);
        // The menu returns the number of the chosen entry, which is carried out here directly and
        // does not pass through Command.
        switch (api_->PopupMenu(window_, entries, count, x, y)) {
            case kCmdAttachFile:
                return Attach();
            case kCmdListSelectAll:
                return api_->SelectAllItems(window_);
            case kCmdLargeIcons:
                return api_->SetViewMode(window_, toolkit::kLargeIcons);
            case kCmdSmallIcons:
                return api_->SetViewMode(window_, toolkit::kSmallIcons);
            case kCmdList:
                return api_->SetViewMode(window_, toolkit::kListView);
            case kCmdOpen:
                // A negative position means all selected items, so Open in the menu works on a
                // multiple selection.
                return Activate(-1);
            case kCmdRemove:
                return Remove();
            default:
                return;
        }
    }

    // A position of 0 or more opens that one item, and one beyond the end is ignored. A negative
    // one opens each selected item.
    void Activate(std::int32_t item) {
        if (item >= 0) {
            if (static_cast<std::size_t>(item) < items_.size()) Open(item);
            return;
        }
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (api_->IsItemSelected(window_, static_cast<std::int32_t>(i)) != 0) {
                // Each item has its own Guard, so one that runs out of memory does not keep the
                // others from opening.
                Guard([&](ComposeDialog& d) { d.Open(static_cast<std::int32_t>(i)); });
            }
        }
    }

    // A message item's file parsed again; null when it cannot be read or
    // parsed.
    static std::unique_ptr<ParsedMessage> ReadMessageItem(const AttachmentItem& item) {
        if (item.tempPath.empty()) return nullptr;
        std::string text;
        if (platform::ReadWholeFile(item.tempPath.c_str(), text) != platform::FileResult::kOk) {
            return nullptr;
        }
        // The result is a fresh object independent of the item, so the viewer can own it and the
        // list item can be removed without affecting it.
        auto message = std::make_unique<ParsedMessage>();
        if (ParseMessageText(*message, std::string_view(text)) != 1) return nullptr;
        return message;
    }

    void Open(std::int32_t position) {
        const AttachmentItem& item = items_[static_cast<std::size_t>(position)];
        if (item.kind == kItemFile) {
            // The outside program gets the private copy, not the user's original. Send reads that
            // same copy later, so changes saved there go out with the message.
            if (!item.tempPath.empty()) api_->ShellOpen(window_, item.tempPath.c_str());
            return;
        }
        if (std::unique_ptr<ParsedMessage> message = ReadMessageItem(item)) {
            OpenNestedViewDialog(api_, window_, std::move(message), 0);
        }
    }

    void Remove() {
        bool removed = false;
        // Runs from the end to the start because each removal shifts the later items down. With
        // items 1 and 3 selected, removing 3 first leaves 1 where it was; the other way round, the
        // old 3 would have become 2 and be missed.
        for (std::size_t i = items_.size(); i-- > 0;) {
            if (api_->IsItemSelected(window_, static_cast<std::int32_t>(i)) == 0) continue;
            PrivateDirectory::DeleteFile(items_[i].tempPath);
            // The record and the visible entry must go in the same step, or the positions checked
            // in the next round would belong to different items.
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            api_->RemoveItem(window_, static_cast<std::int32_t>(i));
            removed = true;
        }
        if (removed) params_->modified = true;
    }

    // ---- Files ----------------------------------------------------------

    static void CollectPath(void* context, const char* path) {
        // Called from inside the file dialog, so an exception is stopped here before it can reach
        // the toolkit.
        try {
            static_cast<std::vector<std::string>*>(context)->emplace_back(path);
        } catch (...) {
        }
    }

    // Every path the file dialog returns is attached; a file that cannot be
    // copied stays listed without a copy, and Send reports it.
    void Attach() {
        const toolkit::FileFilter filters[] = {{"All Files (*.*)", "*.*"}};
        const toolkit::OpenFileSpec spec{"Attach File", filters, 1, 1};
        std::vector<std::string> paths;
        if (api_->OpenFileDialog(window_, &spec, &CollectPath, &paths) <= 0) return;
        for (const std::string& path : paths) {
            const std::string title(platform::BaseName(path));
            std::string bytes;
            std::string copy;
            // The file is copied at once, so moving or deleting the original before sending does
            // no harm.
            if (platform::ReadWholeFile(path.c_str(), bytes) == platform::FileResult::kOk) {
                copy = CopyToTemp(title, bytes);
            }
            AddItem({kItemFile, -1, title, copy}, nullptr);
            // Set for each file, not after the loop, so the flag is right even if a later file
            // runs out of memory.
            params_->modified = true;
        }
    }

    // Regular files only, read through the file layer (a FIFO or a device
    // is refused rather than waited for).
    void Import() {
        const toolkit::FileFilter filters[] = {{"Text Files (*.txt)", "*.txt"},
                                               {"All Files (*.*)", "*.*"}};
        const toolkit::OpenFileSpec spec{"Import File", filters, 2, 0};
        std::vector<std::string> paths;
        if (api_->OpenFileDialog(window_, &spec, &CollectPath, &paths) <= 0 || paths.empty()) {
            return;
        }
        std::string bytes;
        if (platform::ReadWholeFile(paths.front().c_str(), bytes) != platform::FileResult::kOk) {
            api_->MessageBox(window_, LoadString(17), kErrorCaption, toolkit::kBoxStop);
            return;
        }
        // The text reaches the control as a zero-terminated string, so it is cut at the first zero
        // byte explicitly: the bytes "ab", zero, "cd" become "ab".
        const std::size_t nul = bytes.find('\0');
        if (nul != std::string::npos) bytes.resize(nul);
        // The imported text replaces the whole body; it is not inserted at the cursor.
        SetField(kBody, bytes);
        params_->modified = true;
    }

    // ---- Send, Close and Update -----------------------------------------

    std::string FieldText(std::int32_t id) const {
        // The first call asks for the room needed, terminating zero included, and the second
        // returns the length without it. For "abc" that is 4 and then 3. A second result outside 0
        // to 3 would give an empty text instead of a wrong length.
        const std::int32_t needed = api_->GetText(window_, id, nullptr, 0);
        if (needed <= 1) return std::string();
        std::string text(static_cast<std::size_t>(needed), '\0');
        const std::int32_t length = api_->GetText(window_, id, text.data(), needed);
        text.resize(length >= 0 && length < needed ? static_cast<std::size_t>(length) : 0);
        return FromWidget(text);
    }

    // Clears what the dialog writes: recipients, extra fields, attachments,
    // encapsulated messages and entities; subject and body none.
    static void ClearForDialog(OutgoingMessage& message) {
        // The operations that follow append to the message, so without this step recipients,
        // attachments and the X-Priority field would pile up beside the old ones.
        message.ClearContents(kClearForSend);
        message.SetSubject(nullptr);
        message.SetTextualBody(nullptr, "plain", "US-ASCII", BODY_ENC_AUTO);
    }

    // The boxes into message by the box rule: 0, or (strict) the first box
    // with a token that does not hold exactly one "@".
    std::int32_t ReadBoxes(OutgoingMessage& message, bool strict) const {
        const std::int32_t boxes[] = {kToBox, kCcBox, kBccBox};
        const std::int32_t kinds[] = {RCPT_TO, RCPT_CC, RCPT_BCC};
        for (int b = 0; b < 3; ++b) {
            const std::string text = FieldText(boxes[b]);
            // The tokens are views into text, so text has to live as long as the loop. Each one is
            // copied into address because a view has no terminating zero.
            for (std::string_view token : RecipientTokens(text)) {
                if (!IsRecipientToken(token)) {
                    if (strict) return boxes[b];
                    continue;
                }
                const std::string address(token);
                message.AddRecipient(MailboxView{address.c_str(), nullptr}, kinds[b]);
            }
        }
        return 0;
    }

    // Subject as typed; refused as a field body, as B encoded words in the
    // code page's charset. Body in the code page's charset when it is not
    // 7-bit.
    void WriteTexts(OutgoingMessage& message) const {
        const std::string subject = FieldText(kSubjectBox);
        // An empty box leaves the subject as none. A refused SetSubject has already cleared the
        // subject, so if encoding fails as well, the message has none.
        if (!subject.empty() && !message.SetSubject(subject.c_str())) {
            EncodedText encoded;
            const std::string charset = runtime::DefaultCodePage();
            if (EncodeHeaderText(encoded, subject.c_str(), charset.c_str(), WordEncoding::kB,
                                 kSubjectRoom) == 1) {
                message.SetSubject(encoded.c_str());
            }
        }
        const std::string body = FieldText(kBody);
        // With the automatic encoding a 7-bit body is stored as 7bit and other bodies as base64.
        message.SetTextualBody(body.c_str(), "plain", BodyCharset(body).c_str(), BODY_ENC_AUTO);
    }

    // The list into message: the position of the first item that cannot be
    // added, or -1.
    std::int32_t WriteItems(OutgoingMessage& message, bool strict) const {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const AttachmentItem& item = items_[i];
            bool added = false;
            if (item.kind == kItemFile) {
                // The label becomes the display name, so recipients see the original title even
                // when the temporary file had to get another name.
                added = !item.tempPath.empty() &&
                        message.AddAttachment(item.tempPath.c_str(), ATTACH_ENC_BASE64,
                                              item.label.c_str(), nullptr);
            } else if (std::unique_ptr<ParsedMessage> inner = ReadMessageItem(item)) {
                added = message.AddEncapsulatedMessage(*inner);
            }
            if (!added && strict) return static_cast<std::int32_t>(i);
        }
        return -1;
    }

    // Box 0 means the problem belongs to no text field. Otherwise the field is focused and its
    // text selected first, so the user can retype it once the box is dismissed.
    void Refuse(std::int32_t box, const std::string& text) {
        if (box != 0) {
            api_->SetFocus(window_, box);
            api_->SelectAllText(window_, box);
        }
        api_->MessageBox(window_, text.c_str(), kErrorCaption, toolkit::kBoxWarning);
    }

    void Send() {
        // All the work is done on a copy. A refusal at any check below leaves the host's message
        // untouched and the dialog open for correction.
        OutgoingMessage copy;
        if (!copy.CopyFrom(Message())) return;
        ClearForDialog(copy);
        if (const std::int32_t box = ReadBoxes(copy, true)) {
            const char* name = box == kToBox ? "To" : box == kCcBox ? "Cc" : "Bcc";
            return Refuse(box, Formatted(6, name));
        }
        // Empty boxes hold no bad token and pass the step above, so a message without recipients
        // has to be caught separately.
        if (RecipientCount(copy) == 0) return Refuse(kToBox, LoadString(5));
        WriteTexts(copy);
        const std::int32_t failed = WriteItems(copy, true);
        if (failed >= 0) {
            // Selects just the item at fault, so the user can see which one the warning means.
            api_->SelectOnlyItem(window_, failed);
            return Refuse(0, Formatted(7, items_[static_cast<std::size_t>(failed)].label));
        }
        copy.AddHeader("X-Priority", PriorityText(static_cast<Importance>(importance_)));
        // From here on there is no way back: the host's message is replaced, and the dialog ends
        // whether the transfer succeeds or not.
        Message() = std::move(copy);
        api_->HideDialog(window_);
        // The transfer runs on the host's thread, so its progress hook (and
        // the host's events behind it) are called there.
        if (api_->RunOnCaller(window_, &Transfer, this) == 0) Transfer(this);
        // The client's status is read while the arguments are being worked out, before End closes
        // the dialog and frees the block that leads to the client.
        End(sent_ == 1 ? status::kMessageSent : params_->client->Status());
    }

    static void Transfer(void* context) {
        auto* self = static_cast<ComposeDialog*>(context);
        SmtpClient& client = *self->params_->client;
        // Logging in is asked for only when the client has a user name that is not empty.
        const bool login = client.UserName().IsPresent() && !client.UserName().empty();
        try {
            self->sent_ = client.ConnectAndSend(*self->params_->message, login, true,
                                                self->params_->reportProgress);
        } catch (...) {
            // The exception must not leave this function, which may be running on another thread.
            // It is noted in noMemory_, and End turns that into the final result.
            self->sent_ = 0;
            self->noMemory_ = true;
        }
    }

    void CloseCommand() {
        // The question is asked only if something changed and the host allows updates; otherwise
        // closing counts as cancelling straight away.
        if (params_->modified && (params_->options & kComposeEnableUpdate) != 0) {
            switch (api_->Ask(window_, LoadString(9), "Message Update", toolkit::kBoxQuestion)) {
                case toolkit::kAnswerYes:
                    return Update();
                case toolkit::kAnswerNo:
                    // Leaves the switch and ends as cancelled below, so the host's message keeps
                    // its old contents.
                    break;
                default:
                    return;  // Cancel keeps the dialog
            }
        }
        End(status::kComposeCanceled);
    }

    // On the host's message itself, with no checks.
    void Update() {
        OutgoingMessage& message = Message();
        // The old contents must go first, and they go for good: unlike Send, there is no copy to
        // fall back on. Bad recipient tokens and unreadable items are then skipped without a
        // warning.
        ClearForDialog(message);
        ReadBoxes(message, false);
        WriteTexts(message);
        WriteItems(message, false);
        message.AddHeader("X-Priority", PriorityText(static_cast<Importance>(importance_)));
        End(status::kMessageUpdated);
    }

    // Close, then the end: the object belongs to the waiting caller, who may
    // free it as soon as EndDialog has run, so nothing is touched after.
    void End(std::int32_t result) {
        // Running out of memory during the transfer outranks the status passed in, which would
        // come from a client that was interrupted.
        if (noMemory_) result = status::kNoMemory;
        // Both are copied to locals because the last call may let the caller free this object
        // while EndDialog is still returning.
        toolkit::Window* window = window_;
        const toolkit::Api* api = api_;
        Close();
        api->EndDialog(window, result);
    }

    // ---- Resizing -------------------------------------------------------

    void Resized(std::int32_t width, std::int32_t height) {
        // The four single-line fields are passed as one group, while the body and the list are
        // passed separately.
        static constexpr std::int32_t fields[] = {kToBox, kCcBox, kBccBox, kSubjectBox};
        ResizeWindow(api_, window_, {kToLabel, fields, kBody, kList}, layout_, width, height);
    }

    const toolkit::Api* api_;
    toolkit::Window* window_ = nullptr;
    // Null once Close has run.
    std::unique_ptr<CompDlgParams> params_;
    // Entry i here is entry i of the window's list.
    std::vector<AttachmentItem> items_;
    PrivateDirectory directory_;
    ResizeLayout layout_;
    // 0 is low, 1 normal and 2 high. Start replaces this value with the level found in the
    // message's header fields.
    std::int32_t importance_ = 1;
    // Result of the transfer, written by Transfer and read by Send after it; 1 means sent.
    int sent_ = 0;
    bool noMemory_ = false;
};

}  // namespace
}  // namespace compose

// Takes over params and returns the final status once the window has ended. A missing message or
// client is refused before the toolkit is loaded, as the dialog uses both without checking them
// again.
EngineStatus ShowComposeDialog(std::unique_ptr<CompDlgParams> params,
                               std::uint64_t owner) noexcept {
    try {
        if (params == nullptr || params->message == nullptr || params->client == nullptr) {
            return status::kFailed;
        }
        const toolkit::Api* api = LoadToolkit();
        if (api == nullptr) return status::kCreateDialogFailed;
        // The dialog lives on this stack frame and the handler points to it, so both must outlast
        // RunDialog. Its destructor cleans up if the window never started.
        compose::ComposeDialog dialog(api, std::move(params));
        const toolkit::Handler handler = dialog.MakeHandler();
        const char* caption = dialog.Caption();
        // An own copy of the caption, converted for the window, so it no longer depends on the
        // parameter block, which Close may free while RunDialog is still running.
        const std::string shown = caption == nullptr ? std::string() : ForWidget(caption);
        return api->RunDialog(&compose::ComposeDialogTemplate(), shown.c_str(), owner, &handler);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
}

}  // namespace eml::dialogs
