/*
 * A dialog that displays a parsed message: it fills the header boxes, the body and a list of
 * attachments, then answers the toolkit's callbacks until a command ends it. The public functions
 * pack their arguments into a ViewDlgParams block, and ShowViewDialog runs a ViewDialog on its own
 * stack with it. Opening a contained message or multipart entity creates a further ViewDialog on
 * the heap through OpenNestedViewDialog. Start must come first, since it stores the window and
 * starts the runtime. Close gives everything back and runs before the toolkit is told that the
 * dialog has ended.
 */
#include "dialogs/viewing_dialog.h"

#include <strings.h>

#include <new>
#include <vector>

#include "codecs/base64.h"
#include "dialogs/dialog_parts.h"
#include "dialogs/dialog_resources.h"
#include "engine/parsed_text_out.h"
#include "parser/address_lists.h"
#include "parser/header_fields.h"
#include "parser/header_parameters.h"
#include "parser/mime_tree.h"
#include "parser/textual_body.h"
#include "platform/toolkit_loader.h"
#include "writer/parsed_message_writer.h"

namespace eml::dialogs {

// message is a plain pointer because it may be borrowed: ShowMessageViewDialog points it at the
// caller's object, while the nested and entity paths hand over a message of their own and set
// ownsMessage.
ViewDlgParams::~ViewDlgParams() {
    if (ownsMessage) delete message;
}

namespace {

constexpr std::int32_t kAddressFrom = 1;
constexpr std::int32_t kAddressTo = 4;
constexpr std::int32_t kAddressCc = 5;
constexpr std::int32_t kDateShown = 8 | 16;  // DATE_INCLUDE_SECONDS | DATE_INCLUDE_TIMEZONE
constexpr std::int32_t kPreferPlain = 1;
// The text boxes that Copy and Select All act on. The attachment list is left out, so Command
// handles it separately.
constexpr std::int32_t kBoxes[] = {kFromBox, kToBox, kCcBox, kDateBox, kSubjectBox, kBodyBox};

bool IsBox(std::int32_t id) {
    for (std::int32_t box : kBoxes) {
        if (box == id) return true;
    }
    return false;
}

// Display name " (" address ")", or the address alone.
void AppendMailbox(std::string& out, const Mailbox& mailbox) {
    if (!mailbox.displayName.empty()) {
        out += mailbox.displayName.view();
        out += " (";
        out += mailbox.address.view();
        out += ')';
    } else {
        out += mailbox.address.view();
    }
}

void AppendSeparated(std::string& out, const MailArray<Mailbox>& mailboxes) {
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        if (i > 0) out += "; ";
        AppendMailbox(out, mailboxes[i]);
    }
}

// A list's plain mailboxes, then (withGroups) its groups: members, or the
// name of a group without members.
std::string AddressText(ParsedMessage& message, std::int32_t kind, bool withGroups) {
    std::string out;
    MailArray<Mailbox> plain;
    CopyMailboxes(message, kind, false, plain);
    AppendSeparated(out, plain);
    if (!withGroups) return out;
    const std::int32_t groups = GroupCount(message, kind);
    // The separator goes in only when both parts have entries. Plain mailboxes A and B followed by
    // a memberless group named Team give "A; B; Team", while Team alone gives "Team".
    if (groups > 0 && !plain.empty()) out += "; ";
    for (std::int32_t g = 0; g < groups; ++g) {
        if (g > 0) out += "; ";
        MailArray<Mailbox> members;
        if (GroupMembersAt(message, g, kind, members) > 0) {
            AppendSeparated(out, members);
        } else if (const MailString* name = GroupName(message, g, kind)) {
            out += name->view();
        }
    }
    return out;
}

std::string DateText(ParsedMessage& message) {
    // The first call, without a buffer, only asks for the size. A result of 1 or less means there
    // is no text to show. Otherwise a buffer of that size is filled and then cut to the length the
    // second call reports, so no padding bytes reach the box.
    const std::int32_t needed = Date(message, kDateShown, nullptr, 0);
    if (needed <= 1) return std::string();
    std::string text(static_cast<std::size_t>(needed), '\0');
    const std::int32_t length = Date(message, kDateShown, text.data(), needed);
    if (length < 0) return std::string();
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string SubjectOf(MimeEntityNode& message) {
    std::string subject;
    // Whatever a failed query left behind is cleared, so callers can test for an empty subject and
    // choose their own substitute.
    if (SubjectText(message, subject) != 1) subject.clear();
    return subject;
}

// A message of the dialog's own from a copy of entity, its lists emptied
// and its header parsed again without splitting; null when memory runs out.
std::unique_ptr<ParsedMessage> MessageFromEntity(const MimeEntityNode& entity) {
    auto message = std::make_unique<ParsedMessage>();
    // Only the MimeEntityNode part is assigned; the members that ParsedMessage adds keep their
    // freshly constructed values until ParseMessage fills them.
    static_cast<MimeEntityNode&>(*message) = entity;
    // Only lack of memory counts as failure. After any other parse error the message is still
    // returned, so a damaged entity can be shown as far as it was understood.
    if (ParseMessage(*message, false) != 1 && message->status == status::kNoMemory) return nullptr;
    return message;
}

// True only when the parts can be read without decoding the body first. A multipart entity marked
// base64, for example, gives false and is listed as a file instead.
bool IsMultipartEntity(const MimeEntityNode& entity) {
    const ContentKind kind = GetContentKind(entity);
    if (kind != ContentKind::kMultipart && kind != ContentKind::kAlternative &&
        kind != ContentKind::kDigest) {
        return false;
    }
    const TransferEncoding encoding = GetTransferEncoding(entity);
    return encoding == TransferEncoding::k7bit || encoding == TransferEncoding::k8bit ||
           encoding == TransferEncoding::kBinary;
}

// One open dialog. The toolkit holds a plain pointer to it as callback context, so it must neither
// move nor die while its window can still call back. A top-level dialog lives on the stack of
// ShowViewDialog; a nested one lives on the heap and deletes itself in End.
class ViewDialog {
  public:
    ViewDialog(const toolkit::Api* api, std::unique_ptr<ViewDlgParams> params, bool nested)
        : api_(api), params_(std::move(params)), nested_(nested) {}
    ~ViewDialog() { Close(); }

    // The lambdas capture nothing and so convert to plain function pointers; the object travels in
    // context, and Self casts it back. Tooltip needs no object and ignores the context.
    toolkit::Handler MakeHandler() {
        toolkit::Handler handler{};
        handler.context = this;
        handler.start = [](void* c, toolkit::Window* w) { return Self(c)->Start(w); };
        handler.command = [](void* c, toolkit::Window*, std::int32_t command) {
            Self(c)->Command(command);
        };
        handler.timer = [](void* c, toolkit::Window*) { Self(c)->Timer(); };
        handler.menuShown = [](void* c, toolkit::Window*, std::int32_t index) {
            Self(c)->MenuShown(index);
        };
        handler.contextMenu = [](void* c, toolkit::Window*, std::int32_t x, std::int32_t y) {
            Self(c)->ContextMenu(x, y);
        };
        handler.activate = [](void* c, toolkit::Window*, std::int32_t item) {
            Self(c)->Activate(item);
        };
        handler.resized = [](void* c, toolkit::Window*, std::int32_t width, std::int32_t height) {
            Self(c)->Resized(width, height);
        };
        handler.tooltip = [](void*, std::int32_t command, char* buffer, std::int32_t size) {
            return Tooltip(command, buffer, size);
        };
        return handler;
    }

    const char* Caption() const {
        // The pointer refers to text inside params_ and is null once Close has run, so callers
        // convert it to their own string before the window opens.
        return params_ != nullptr && params_->caption ? params_->caption->c_str() : nullptr;
    }

    // Close of the shared pieces: timer and icons go with the window; the
    // items and their files, the directory, an owned message, the caption,
    // the runtime and the block. Runs once, on every way out.
    void Close() noexcept {
        // A null params_ marks a closed dialog. End calls Close explicitly and the destructor
        // calls it again, and that second call stops here.
        if (params_ == nullptr) return;
        DiscardItems(items_, directory_);
        // This reads the flag from the block, so it has to come before the reset that frees the
        // block.
        ReleaseRuntime(params_->runtimeInitialised);
        params_.reset();
    }

  private:
    static ViewDialog* Self(void* context) { return static_cast<ViewDialog*>(context); }

    // The offsets turn button numbers into string numbers: kBtnReply gives 1018 - 1000 = 18,
    // "Reply", and kBtnUndo gives 1012 - 1002 = 10, "Undo".
    static std::int32_t Tooltip(std::int32_t command, char* buffer, std::int32_t size) {
        // Toolbar commands name their string table entries.
        const std::int32_t id = command >= kBtnReply ? command - 1000 : command - 1002;
        return CopyText(LoadString(id), buffer, size);
    }

    std::int32_t Start(toolkit::Window* window) {
        window_ = window;
        bool started = false;
        if (StartRuntime(started) != status::kSuccess) {
            Close();  // nothing of the dialog may stay behind
            return status::kFailed;
        }
        // Recorded before Fill, so that Close releases the runtime even if filling is cut short.
        params_->runtimeInitialised = started;
        try {
            Fill();
        } catch (const std::bad_alloc&) {
            // What could be filled stays; the dialog shows the rest empty.
        }
        return status::kSuccess;
    }

    void Fill() {
        const std::uint32_t options = params_->options;
        // Menu item and button for the same action are set from the same option bit, so the two
        // agree. Save As has a menu item only.
        api_->EnableMenuCommand(window_, kCmdSaveMessageAs, (options & kEnableSaveAs) != 0);
        api_->EnableMenuCommand(window_, kCmdReply, (options & kEnableReply) != 0);
        api_->EnableMenuCommand(window_, kCmdReplyAll, (options & kEnableReplyAll) != 0);
        api_->EnableMenuCommand(window_, kCmdForward, (options & kEnableForward) != 0);
        api_->EnableButton(window_, kBtnReply, (options & kEnableReply) != 0);
        api_->EnableButton(window_, kBtnReplyAll, (options & kEnableReplyAll) != 0);
        api_->EnableButton(window_, kBtnForward, (options & kEnableForward) != 0);

        ParsedMessage& message = *params_->message;
        SetBox(kFromBox, AddressText(message, kAddressFrom, false));
        SetBox(kToBox, AddressText(message, kAddressTo, true));
        SetBox(kCcBox, AddressText(message, kAddressCc, true));
        SetBox(kDateBox, DateText(message));
        SetBox(kSubjectBox, SubjectOf(message));
        std::string format;
        std::string body;
        // The body is shown only if the format of the chosen text is "plain" in any letter case.
        // With another format, such as "html", the box stays empty instead of showing markup.
        if (TextualText(message, kPreferPlain, nullptr, TextualPart::kFormat, format) == 1 &&
            strcasecmp(format.c_str(), "plain") == 0) {
            TextualText(message, kPreferPlain, nullptr, TextualPart::kBody, body);
        }
        SetBox(kBodyBox, body);
        api_->SetFocus(window_, kBodyBox);
        // The list comes last because it decodes attachments and writes files. If memory runs out
        // there, the headers and the body are already on screen.
        FillList(message);
    }

    void SetBox(std::int32_t id, const std::string& text) {
        // The converted string is a temporary that lives until the end of this statement, which
        // covers the SetText call.
        api_->SetText(window_, id, ForWidget(text).c_str());
    }

    void FillList(ParsedMessage& message) {
        const std::int32_t attachments = AttachmentCount(message);
        for (std::int32_t i = 0; i < attachments; ++i) {
            const MimeEntityNode* entity = AttachmentAt(message, i);
            // A skipped entry makes list positions and message positions drift apart, so each item
            // stores i as its index. If attachment 0 is skipped, attachment 1 becomes the first
            // list item but keeps index 1.
            if (entity == nullptr) continue;
            if (IsMultipartEntity(*entity)) {
                AddItem({kItemMultipart, i, kMultipartEntity, {}}, kMessageIcon);
            } else {
                AddFileItem(*entity, i);
            }
        }
        const std::int32_t encapsulated = EncapsulatedCount(message);
        for (std::int32_t j = 0; j < encapsulated; ++j) {
            // This message serves only to find the subject for the label and is dropped after each
            // round; Open parses the body again when the user asks for it. An entry that cannot be
            // fetched still gets an item, labelled kUntitledMessage.
            ParsedMessage inner;
            std::string subject;
            const MimeEntityNode* entity = EncapsulatedAt(message, j);
            if (entity != nullptr) {
                SplitHeaderText(inner, entity->body, true);
                ParseMessage(inner, false);
                subject = SubjectOf(inner);
            }
            AddItem({kItemMessage, j, subject.empty() ? kUntitledMessage : subject, {}},
                    kMessageIcon);
        }
    }

    // A file item: its decoded bytes in a new file of the private
    // directory, under the attachment's cleaned name or the ATT names.
    void AddFileItem(const MimeEntityNode& original, std::int32_t index) {
        MimeEntityNode entity = original;  // the queries keep what they derive
        std::string cleaned;
        std::string raw;
        // The name is fetched twice: the cleaned form leads to the file name on disk, the raw form
        // decides whether the attachment counts as named and becomes its label.
        DispositionParameterText(entity, "filename", true, cleaned);
        DispositionParameterText(entity, "filename", false, raw);
        const std::string safe = SafeTempName(cleaned);
        std::string firstName = "ATT1.ATT";
        std::string base = "ATT";
        std::string extension = ".ATT";
        std::int32_t firstNumber = 2;
        const bool named = !raw.empty();
        // For "report.txt" the tries are report.txt, report1.txt, report2.txt and so on; without a
        // name they are ATT1.ATT, ATT2.ATT, ATT3.ATT. The number starts at 2 there because the
        // first name already uses 1. A name such as ".." comes back empty from SafeTempName and
        // also takes the ATT names.
        if (named && !safe.empty()) {
            firstName = safe;
            SplitName(safe, base, extension);
            firstNumber = 1;
        }
        AttachmentItem item{kItemFile, index, {}, {}};
        const int fd = MakeUniqueTempFile(directory_.Path(), firstName, base, extension,
                                          firstNumber, item.tempPath);
        if (fd >= 0) {
            DecodedData holder;
            std::string_view bytes;
            // A body that cannot be decoded gives an empty file. The view owns no memory, so
            // holder and entity have to outlive the write below.
            if (DecodeBody(entity, holder, bytes) == 0) bytes = std::string_view();
            // WriteAndClose closes the descriptor whether or not it succeeds, so it is not closed
            // again here. An incomplete file is deleted and its path cleared, which leaves the
            // item listed but makes Open do nothing for it.
            if (!WriteAndClose(fd, bytes)) {
                PrivateDirectory::DeleteFile(item.tempPath);
                item.tempPath.clear();
            }
        }
        // A named attachment shows its raw name even if the file had to be numbered. An unnamed
        // one shows the last part of its real path, for example "ATT3.ATT", or "ATT1.ATT" when
        // there is no file.
        if (named) {
            item.label = raw;
        } else if (!item.tempPath.empty()) {
            item.label = item.tempPath.substr(item.tempPath.rfind('/') + 1);
        } else {
            item.label = firstName;
        }
        AddItem(std::move(item), nullptr);
    }

    // Additions to items_ go through here so that position i means the same entry in items_ and in
    // the window's list; the selection and activation code depends on that.
    void AddItem(AttachmentItem item, const char* icon) {
        AppendListItem(api_, window_, items_, std::move(item), icon);
    }

    bool FocusedBox(std::int32_t& box) const {
        box = api_->FocusedControl(window_);
        return IsBox(box);
    }

    bool CanCopy() const {
        std::int32_t box = 0;
        return FocusedBox(box) && api_->HasSelectedText(window_, box) != 0;
    }

    void Timer() {
        const bool copy = CanCopy();
        // The button is touched only when its state has to change, so a tick without a change
        // causes no update.
        if (copy != (api_->IsButtonEnabled(window_, kBtnCopy) != 0)) {
            api_->EnableButton(window_, kBtnCopy, copy);
        }
    }

    void MenuShown(std::int32_t index) {
        if (index != kEditMenuIndex) return;
        // Copy depends on focus and selection at the moment the menu opens, so it is worked out
        // here each time; the File and Actions items were settled in Fill.
        api_->EnableMenuCommand(window_, kCmdCopy, 0);
        if (CanCopy()) api_->EnableMenuCommand(window_, kCmdCopy, 1);
    }

    void Command(std::int32_t command) {
        switch (command) {
            case kCmdReply:
            case kBtnReply:
                // End may delete this object, so the function returns at once and touches no
                // member afterwards.
                return End(status::kViewReply);
            case kCmdReplyAll:
            case kBtnReplyAll:
                return End(status::kViewReplyAll);
            case kCmdForward:
            case kBtnForward:
                return End(status::kViewForward);
            case kCmdClose:
                return End(status::kViewClosed);
            case kCmdCopy:
            case kBtnCopy: {
                std::int32_t box = 0;
                if (FocusedBox(box)) api_->CopySelection(window_, box);
                return;
            }
            case kCmdSelectAll: {
                std::int32_t box = api_->FocusedControl(window_);
                if (IsBox(box)) {
                    api_->SelectAllText(window_, box);
                } else if (box == kAttachmentList) {
                    api_->SelectAllItems(window_);
                }
                return;
            }
            case kCmdSaveMessageAs:
                // The option is checked again, so saving does not depend on the menu item's state
                // alone.
                if ((params_->options & kEnableSaveAs) != 0) Guard([&] { SaveMessageAs(); });
                return;
            default:
                return;
        }
    }

    template <class Body>
    static void Guard(Body&& body) noexcept {
        // Everything is caught, since these commands are run from the toolkit's callbacks and no
        // exception should pass through them.
        try {
            body();
        } catch (...) {
            // Memory ran out in a command: the dialog stays as it was.
        }
    }

    // Close, then the end: for a nested dialog this object goes with it;
    // a top-level one belongs to the waiting caller, who may free it as
    // soon as EndDialog has run, so nothing is touched after.
    void End(std::int32_t result) {
        // The copies are needed because the members are gone after delete this, yet EndDialog
        // still has to be called with the window.
        toolkit::Window* window = window_;
        const toolkit::Api* api = api_;
        const bool nested = nested_;
        Close();
        if (nested) delete this;
        api->EndDialog(window, result);
    }

    std::int32_t SelectedCount() const { return SelectedItemCount(api_, window_, items_.size()); }

    std::int32_t SingleSelectedFile() const {
        std::int32_t found = -1;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (api_->IsItemSelected(window_, static_cast<std::int32_t>(i)) == 0) continue;
            // A second selected item settles the answer, so the loop stops with -1. The result is
            // also -1 for no selection and for a single item that is not a file; "Save As..." is
            // offered only for exactly one file.
            if (found >= 0) return -1;
            found = static_cast<std::int32_t>(i);
        }
        return found >= 0 && items_[static_cast<std::size_t>(found)].kind == kItemFile ? found : -1;
    }

    void ContextMenu(std::int32_t x, std::int32_t y) {
        // The longest menu of a viewing dialog has 10 entries: Open, "Save As...", a separator,
        // "Select All", a separator and the 5 of the View submenu.
        toolkit::MenuEntry entries[16];
        const std::int32_t count =
            ListMenuFor(false, static_cast<std::int32_t>(items_.size()), SelectedCount(),
                        api_->GetViewMode(window_), SingleSelectedFile() >= 0, entries, 16);
        const std::int32_t chosen = api_->PopupMenu(window_, entries, count, x, y);
        switch (chosen) {
            case kCmdListSelectAll:
                api_->SelectAllItems(window_);
                return;
            case kCmdLargeIcons:
                api_->SetViewMode(window_, toolkit::kLargeIcons);
                return;
            case kCmdSmallIcons:
                api_->SetViewMode(window_, toolkit::kSmallIcons);
                return;
            case kCmdList:
                api_->SetViewMode(window_, toolkit::kListView);
                return;
            case kCmdOpen:
                // A negative item stands for the whole selection, so Open on three selected
                // entries opens all three.
                Activate(-1);
                return;
            case kCmdSaveAttachment:
                Guard([&] { SaveAttachment(); });
                return;
            default:
                return;
        }
    }

    void Activate(std::int32_t item) {
        if (item >= 0) {
            // An item number from the toolkit is checked against items_ before it is used as a
            // position.
            if (static_cast<std::size_t>(item) < items_.size()) Guard([&] { Open(item); });
            return;
        }
        // Opening may show nested dialogs; the list stays as it is meanwhile.
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (api_->IsItemSelected(window_, static_cast<std::int32_t>(i)) != 0) {
                // Each item has its own Guard, so running out of memory on one does not keep the
                // next from opening.
                Guard([&] { Open(static_cast<std::int32_t>(i)); });
            }
        }
    }

    void Open(std::int32_t position) {
        // position counts in items_, while item.index counts in the message's attachment or
        // encapsulated list, depending on kind. Mixing them up would open the wrong entry.
        const AttachmentItem& item = items_[static_cast<std::size_t>(position)];
        ParsedMessage& message = *params_->message;
        if (item.kind == kItemFile) {
            if (!item.tempPath.empty()) api_->ShellOpen(window_, item.tempPath.c_str());
            return;
        }
        std::unique_ptr<ParsedMessage> shown;
        if (item.kind == kItemMessage) {
            const MimeEntityNode* entity = EncapsulatedAt(message, item.index);
            if (entity == nullptr) return;
            shown = std::make_unique<ParsedMessage>();
            // As in MessageFromEntity, only lack of memory stops the opening; a message with other
            // parse errors is still shown.
            if (ParseMessageText(*shown, entity->body) != 1 && shown->status == status::kNoMemory) {
                return;
            }
        } else {
            const MimeEntityNode* entity = AttachmentAt(message, item.index);
            if (entity == nullptr) return;
            shown = MessageFromEntity(*entity);
            if (shown == nullptr) return;
        }
        OpenNested(std::move(shown));
    }

    // A nested dialog with the same owner, without Reply, Reply to All and
    // Forward.
    void OpenNested(std::unique_ptr<ParsedMessage> message) {
        // Only the three reply and forward bits are cleared, so a nested dialog offers Save As
        // exactly when this one does.
        OpenNestedViewDialog(api_, window_, std::move(message),
                             params_->options & ~(kEnableReply | kEnableReplyAll | kEnableForward));
    }

    bool ChooseSavePath(const char* title, const char* filterName, const char* pattern,
                        const char* extension, const std::string& name, std::string& path) {
        // spec keeps only a pointer into this string, so it must live until SaveFileDialog
        // returns.
        const std::string shown = ForWidget(name);
        const toolkit::SaveFileSpec spec{title, filterName, pattern, shown.c_str(), extension};
        std::vector<char> buffer(4096);
        // Any result but 1 leaves path unchanged, and the callers then return without an error
        // box.
        if (api_->SaveFileDialog(window_, &spec, buffer.data(),
                                 static_cast<std::int32_t>(buffer.size())) != 1) {
            return false;
        }
        path = buffer.data();
        return true;
    }

    void SaveFailed() {
        api_->MessageBox(window_, kSaveFailedText, kErrorCaption, toolkit::kBoxStop);
    }

    void SaveAttachment() {
        const std::int32_t position = SingleSelectedFile();
        if (position < 0) return;
        const AttachmentItem& item = items_[static_cast<std::size_t>(position)];
        std::string path;
        if (!ChooseSavePath("Save Attachment", "All Files (*.*)", "*.*", nullptr,
                            SaveDialogName(item.label), path)) {
            return;
        }
        // The bytes are taken from the message and not from the temporary file, so saving also
        // works for an item whose tempPath is empty. SaveToFile works on a copy, which leaves the
        // message's own node unchanged. If the entity cannot be fetched, the error box appears.
        const MimeEntityNode* entity = AttachmentAt(*params_->message, item.index);
        MimeEntityNode copy;
        if (entity != nullptr) copy = *entity;
        if (entity == nullptr || SaveToFile(copy, path.c_str(), true) != 1) SaveFailed();
    }

    void SaveMessageAs() {
        ParsedMessage& message = *params_->message;
        const std::string subject = SubjectOf(message);
        std::string path;
        // A subject such as "Re: a/b" is proposed as "Re_ a_b"; without a subject the name field
        // starts empty.
        if (!ChooseSavePath("Save Message As", "Email Message (*.eml)", "*.eml", "eml",
                            subject.empty() ? std::string() : SaveDialogName(subject), path)) {
            return;
        }
        if (SaveMessage(message, path.c_str(), true) != 1) SaveFailed();
    }

    void Resized(std::int32_t width, std::int32_t height) {
        static constexpr std::int32_t fields[] = {kFromBox, kToBox, kCcBox, kDateBox, kSubjectBox};
        // layout_ carries the rectangles from one call to the next. With "To:" at 7 and a client
        // width of 405, the fields, the body and the list end at 398.
        ResizeWindow(api_, window_, {kToLabel, fields, kBodyBox, kAttachmentList}, layout_, width,
                     height);
    }

    const toolkit::Api* api_;
    // Null until Start; the toolkit owns the window.
    toolkit::Window* window_ = nullptr;
    // Non-null while the dialog is open; Close resets it.
    std::unique_ptr<ViewDlgParams> params_;
    std::vector<AttachmentItem> items_;
    PrivateDirectory directory_;
    ResizeLayout layout_;
    // Decides in End whether the object deletes itself.
    bool nested_;
};

}  // namespace

// One that cannot be made is dropped with its message and caption.
void OpenNestedViewDialog(const toolkit::Api* api, toolkit::Window* opener,
                          std::unique_ptr<ParsedMessage> message, std::uint32_t options) noexcept {
    if (message == nullptr) return;
    try {
        auto params = std::make_unique<ViewDlgParams>();
        const std::string subject = SubjectOf(*message);
        params->caption = subject.empty() ? std::string(kUntitled) : subject;
        params->options = options;
        // From here the block's destructor is responsible for the message. No step between the
        // release and setting ownsMessage can throw, so ownership is not lost in between.
        params->message = message.release();
        params->ownsMessage = true;
        auto* nested = new ViewDialog(api, std::move(params), true);
        const toolkit::Handler handler = nested->MakeHandler();
        const std::string caption = ForWidget(nested->Caption());
        // After a result of 1 the object belongs to its window and ends through End, so nested
        // must not be used again. With any other result it is deleted here, together with its
        // message and caption.
        if (api->OpenNested(opener, &ViewDialogTemplate(), caption.c_str(), &handler) != 1) {
            delete nested;
        }
    } catch (const std::bad_alloc&) {
        // Nothing is shown.
    }
}

EngineStatus ShowViewDialog(std::unique_ptr<ViewDlgParams> params, std::uint64_t owner) noexcept {
    try {
        // The block is held by value, so an early return frees it along with a message it owns.
        if (params == nullptr || params->message == nullptr) return status::kFailed;
        const toolkit::Api* api = LoadToolkit();
        if (api == nullptr) return status::kCreateDialogFailed;
        // The dialog stays on this stack frame while RunDialog runs. If that returns without End
        // having been called, the destructor still removes the files and releases the runtime.
        ViewDialog dialog(api, std::move(params), false);
        const toolkit::Handler handler = dialog.MakeHandler();
        const char* caption = dialog.Caption();
        const std::string shown = caption == nullptr ? std::string() : ForWidget(caption);
        return api->RunDialog(&ViewDialogTemplate(), shown.c_str(), owner, &handler);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
}

namespace {

std::unique_ptr<ViewDlgParams> NewParams(const char* caption, std::uint32_t options) {
    auto params = std::make_unique<ViewDlgParams>();
    // A null caption leaves the field unset, and the window then opens with an empty title. The
    // message is still missing from the block and must be set by the caller.
    if (caption != nullptr) params->caption = std::string(caption);
    params->options = options;
    return params;
}

}  // namespace

EngineStatus ShowMessageViewDialog(ParsedMessage& message, std::uint64_t owner, const char* caption,
                                   std::uint32_t options) noexcept {
    std::unique_ptr<ViewDlgParams> params;
    try {
        params = NewParams(caption, options);
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    // ownsMessage is not set, so the message stays with the caller, who must keep it alive until
    // the dialog has ended.
    params->message = &message;
    return ShowViewDialog(std::move(params), owner);
}

EngineStatus ShowEntityViewDialog(const MimeEntityNode& entity, std::uint64_t owner,
                                  const char* caption, std::uint32_t options) noexcept {
    std::unique_ptr<ViewDlgParams> params;
    try {
        params = NewParams(caption, options);
        // The dialog works on its own copy, so the caller's entity is not altered, whatever the
        // queries derive and store while it is shown.
        std::unique_ptr<ParsedMessage> message = MessageFromEntity(entity);
        if (message == nullptr) return status::kNoMemory;
        params->message = message.release();
        params->ownsMessage = true;
    } catch (const std::bad_alloc&) {
        return status::kNoMemory;
    }
    return ShowViewDialog(std::move(params), owner);
}

}  // namespace eml::dialogs
