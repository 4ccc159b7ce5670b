// The composition dialog on the offscreen platform: what it shows of the
// host's message, the recipient rule, Send to the aiosmtpd server on
// loopback, Close and Update, importance, the list, Attach and Import, the
// editing commands, the charsets of typed text, and ShowSendDialog with its
// events on the host's thread.

#include "dialogs/composition_dialog.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <QClipboard>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "automation/smtp_test_util.h"
#include "compose/envelope.h"
#include "compose/outgoing_message.h"
#include "dialogs/dialog_parts.h"
#include "gui_driver.h"
#include "parser/mime_tree.h"
#include "temp_files.h"
#include "transport/real_servers.h"
#include "zepo_email.h"

// glibc keeps the search path it builds from LOCPATH when it loads a locale.
extern "C" const char* __lsan_default_suppressions() {
    // One suppression per line, in the form "leak:" plus a pattern that LeakSanitizer matches
    // against the functions of a leak's allocation stack. In a build without the sanitizer nothing
    // calls this hook.
    return "leak:__argz_add_sep\n";
}

namespace eml::dialogs {
namespace {

using testing::Drive;
using testing::Entries;
using testing::OnGui;
using testing::PostGui;
using testing::Screenshot;
using testing::TempDirectory;
using testing::WaitFor;
using testing::WaitForDialog;

// Binary mode and a string_view keep the bytes as given: CR LF is not translated and an embedded
// NUL is written like the rest. A file already at path is replaced.
void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The search goes on one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The host's side: a client for port on 127.0.0.1 and a new message.
struct Host {
    // Both are owned by this object and given back in its destructor. The message handle also
    // leads to the OutgoingMessage that the tests inspect after the dialog has ended.
    EmlSmtpClient* client = nullptr;
    EmlHandle* handle = nullptr;

    // EXPECT is used because a gtest ASSERT contains a return and cannot stand in a constructor.
    // Opening the client does not need a listener: several tests pass a free port and still expect
    // EML_S_SUCCESS here.
    explicit Host(std::uint16_t port) {
        EXPECT_EQ(EmlSmtpOpen(&client, "127.0.0.1", port), EML_S_SUCCESS);
        EXPECT_EQ(EmlCreateMessage(&handle), EML_S_SUCCESS);
        Message().AddAuthor(MailboxView{"ann@a.example", "Ann"});
    }
    ~Host() {
        EmlReleaseHandle(&handle);
        EmlSmtpClose(&client);
    }
    // The cast is unchecked and holds only because the handle comes from EmlCreateMessage. A
    // handle made by EmlLoadMessage is of another kind, which the dialog's entry point turns down.
    OutgoingMessage& Message() { return *static_cast<OutgoingMessage*>(handle->object); }
    EngineStatus Show(const char* caption, std::uint32_t options = 0,
                      EmlSendProgress progress = nullptr, intptr_t data = 0) {
        // Returns once the dialog has ended, with the status of how it ended, so the tests run it
        // inside Drive next to a second callable that operates the dialog. The 0 after the handle
        // means no owner window.
        return EmlShowComposeDialog(client, handle, 0, caption, options, progress, data);
    }
};

// GUI thread accessors.
QLineEdit* Line(QDialog* d, int id) {
    // The object names of the controls are their decimal ids: 1000 is To, 1001 Cc, 1002 Bcc, 1003
    // the subject, 1004 the body and 1017 the list. An unknown id gives null.
    return d->findChild<QLineEdit*>(QString::number(id));
}
QPlainTextEdit* Body(QDialog* d) {
    return d->findChild<QPlainTextEdit*>("1004");
}
QListWidget* List(QDialog* d) {
    return d->findChild<QListWidget*>("1017");
}
QStringList Labels(QDialog* d) {
    QStringList labels;
    for (int i = 0; i < List(d)->count(); ++i) labels << List(d)->item(i)->text();
    return labels;
}
QString Focused(QDialog* d) {
    // QWidget::focusWidget reports the child that holds, or would get, the focus inside this
    // window, so the answer does not depend on the window being active on the platform.
    return d->focusWidget() == nullptr ? QString() : d->focusWidget()->objectName();
}
// The button's tool tip is provoked by a synthetic help event instead of a hovering mouse. Qt
// keeps one tip for the whole application, so the text is read straight after the event and the
// tip is then taken down.
QString TooltipOf(QDialog* d, int command) {
    QWidget* button = d->findChild<QWidget*>(QStringLiteral("tool%1").arg(command));
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(button, &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

// Posted: these run the dialog's handlers, which may open message boxes or
// hand the send to the waiting host thread.
void PostCommand(QDialog* d, const char* action) {
    // Actions are looked up by "tool" or "menu" plus the command number, for example "tool1010"
    // for Send on the tool bar. The ASSERT leaves only this helper; the caller carries on after a
    // failure.
    QAction* found = d->findChild<QAction*>(action);
    ASSERT_NE(found, nullptr) << action;
    PostGui([found] { found->trigger(); });
}
void PostKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    // Captured by value, because the key is delivered from the event loop, possibly after this
    // function has returned.
    PostGui([widget, key, modifiers] { QTest::keyClick(widget, key, modifiers); });
}

QMessageBox* WaitForBox() {
    QMessageBox* found = nullptr;
    // The composition dialog is itself the active modal widget until a box opens, so the cast
    // filters by type. Visibility is awaited as well, since the box is read and photographed next.
    // Null means the last poll saw no message box.
    WaitFor([&] {
        found = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return found != nullptr && found->isVisible();
    });
    return found;
}

// Holds copies, so the values can be compared after the box is gone. The defaults, empty strings
// and NoIcon, match none of the boxes expected here, which makes a box that did not appear fail
// the later checks.
struct Box {
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Waits for a message box, reads it and presses button.
Box AnswerBox(QMessageBox::StandardButton button, const char* screenshot = nullptr) {
    Box seen;
    QMessageBox* box = WaitForBox();
    if (box == nullptr) return seen;
    // Text, caption and icon are taken, and the picture made, before the click, since the click
    // closes the box. The button asked for must be one the box offers: QMessageBox::button gives
    // null for others.
    OnGui([&] {
        seen = {box->text(), box->windowTitle(), box->icon()};
        if (screenshot != nullptr) {
            EXPECT_TRUE(Screenshot(box, screenshot));
        }
        box->button(button)->click();
    });
    return seen;
}

// Chooses names in the open dialog (one path, or several quoted names
// inside directory).
void ChooseFiles(const QString& directory, const QString& names) {
    QFileDialog* files = nullptr;
    WaitFor([&] {
        // Works on Qt's own file dialog, a widget the test can reach; a platform's native dialog
        // would have no such children.
        files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return files != nullptr && files->isVisible();
    });
    ASSERT_NE(files, nullptr);
    OnGui([&] {
        // With an empty directory the names must be a full path, because the dialog then stays in
        // whatever folder it opened with.
        if (!directory.isEmpty()) files->setDirectory(directory);
        files->findChild<QLineEdit*>("fileNameEdit")->setText(names);
        // Accepting can close the dialog and lead to a message box with its own event loop, so it
        // is posted and the surrounding OnGui can finish. It is called by name because QFileDialog
        // declares accept as protected.
        PostGui([files] { QMetaObject::invokeMethod(files, "accept"); });
    });
}

bool BackTo(QDialog* dialog) {
    // After a box or file dialog closes, the composition dialog is not at once the active modal
    // widget again. Reading focus or sending keys before that would race with the closing window,
    // hence the wait; false means it did not happen in time.
    return WaitFor([&] { return QApplication::activeModalWidget() == dialog; });
}

// One SMTP server serves the whole suite, and the static members carry it and the count of
// messages already read from test to test. Tests that must not send use a free port of their own
// instead.
class ComposeDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Qt reads this variable when the application object is built, so it has to be set before
        // the first dialog starts the GUI.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        server_ = new eml::testing::SmtpTestServer;
        // A failed start does not fail the suite here; the reason is kept in why_, and an empty
        // why_ means the server is up.
        if (!server_->Start()) why_ = server_->Why();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Removes the start hook that EntryPointChecksOwnerAndStartFailure installs. Doing it here
    // covers a test that returns early on a failed ASSERT, so the next test does not inherit a
    // failing start.
    void TearDown() override { SetRuntimeStartForTests(nullptr); }
    void NeedServer() {
        if (!why_.empty()) GTEST_SKIP() << "SMTP test server unavailable: " << why_;
    }
    static std::uint16_t Port() { return server_ != nullptr ? server_->Port() : 25; }
    // The next message the server stored, with its envelope joined.
    static std::string NextStored(std::string* envelope = nullptr) {
        std::string data;
        std::vector<std::string> lines;
        // Messages are numbered from 1 and stored_ counts those already read: with stored_ at 0
        // this asks for message 1. On failure the counter stays put and an empty string is
        // returned, which then fails the caller's searches.
        if (!server_->Message(stored_ + 1, data, lines)) return {};
        // The counter outlives the single test, so a test that sends has to read one message for
        // each send. If it left one unread, the next test would get that one instead of its own.
        ++stored_;
        if (envelope != nullptr) {
            // Lines are appended, not assigned, so the caller should pass an empty string.
            for (const std::string& line : lines) *envelope += line + "\n";
        }
        return data;
    }

    static eml::testing::SmtpTestServer* server_;
    static std::string why_;
    // Must stay in step with the messages the shared server has accepted; see NextStored.
    static int stored_;
};

// Static data members that are not inline need these definitions outside the class. The null and
// empty values hold until SetUpTestSuite runs.
eml::testing::SmtpTestServer* ComposeDialogTest::server_ = nullptr;
std::string ComposeDialogTest::why_;
int ComposeDialogTest::stored_ = 0;

std::unique_ptr<ParsedMessage> Parse(const std::string& text) {
    auto message = std::make_unique<ParsedMessage>();
    // A parse result of 1 is the success value expected here. A mismatch is reported but the
    // message is still returned, so the caller never gets a null pointer.
    EXPECT_EQ(ParseMessageText(*message, std::string_view(text)), 1);
    return message;
}

// What the dialog shows of a filled host message, and what the server
// stores when it is sent unchanged: addresses without display names, the
// subject, the body, the attachments and the message, one "X-Priority".
TEST_F(ComposeDialogTest, ShowsTheHostMessageAndSendsItBack) {
    NeedServer();
    // Declared before the host and the source file, as the dialog's working directory is looked
    // for under this path as well.
    TempDirectory tmp;
    const std::string file = tmp.path() + "/report.csv";
    WriteFile(file, "1,2,3\n");
    Host host(Port());
    OutgoingMessage& message = host.Message();
    message.AddRecipient(MailboxView{"a@x.example", "Al"}, RCPT_TO);
    message.AddRecipient(MailboxView{"b@x.example", nullptr}, RCPT_TO);
    const MailboxView crew[] = {{"c@x.example", "Cy"}, {"d@x.example", nullptr}};
    // This visible group should open as its two plain addresses in the Cc box, and its name should
    // be gone from what is sent.
    message.AddRecipientsGroup("Crew", crew, 2, RCPT_CC, true);
    message.AddRecipientsGroup("Hidden", crew, 1, RCPT_CC, false);
    message.SetSubject("Quarterly figures");
    message.SetTextualBody("Hello,\r\nthe figures.", "plain", nullptr, BODY_ENC_AUTO);
    message.AddHeader("X-Mailer-Note", "kept out");
    // Followed through the dialog: 2 opens as High, and High is written back as 1, which is why
    // the stored message is searched for "X-Priority: 1" and not for the host's own value.
    message.AddHeader("X-Priority", "2");
    // Both the name "shown" and the quoted-printable encoding are there to be dropped. The list
    // and the sent part use the file's own name, report.csv, and the content goes out as base64.
    ASSERT_TRUE(message.AddAttachment(file.c_str(), ATTACH_ENC_QUOTEDPRINTABLE, "shown", "desc"));
    auto inner = Parse("From: gil@example.com\r\nSubject: Inner note\r\n\r\nInner body.\r\n");
    ASSERT_TRUE(message.AddEncapsulatedMessage(*inner));

    QString to, cc, bcc, subject, body, icon;
    QStringList labels;
    std::vector<std::string> copies;
    std::map<int, bool> buttons;
    const EngineStatus result = Drive(
        [&] { return host.Show("Filled"); },
        [&] {
            QDialog* d = WaitForDialog("Filled");
            ASSERT_NE(d, nullptr);
            // While open, the dialog keeps its copies in one directory with this prefix. An ASSERT
            // inside the lambda ends only the lambda, not the test.
            const std::vector<std::string> dirs = Entries(tmp.path(), "zepoview-");
            ASSERT_EQ(dirs.size(), 1u);
            copies = Entries(tmp.path() + "/" + dirs[0]);
            // The widgets are read on the GUI thread and the results kept in locals, because the
            // dialog no longer exists when the expectations below run.
            OnGui([&] {
                to = Line(d, 1000)->text();
                cc = Line(d, 1001)->text();
                bcc = Line(d, 1002)->text();
                subject = Line(d, 1003)->text();
                body = Body(d)->toPlainText();
                labels = Labels(d);
                icon = TooltipOf(d, 1016);
                for (int command : {1010, 1011, 1016}) {
                    buttons[command] =
                        d->findChild<QAction*>(QStringLiteral("tool%1").arg(command))->isEnabled();
                }
                EXPECT_EQ(Focused(d), "1000");
                EXPECT_TRUE(Screenshot(d, "compose-filled"));
            });
            // Send goes out as a posted trigger: it is carried out on the host thread, which is
            // still inside Show, and the dialog then closes.
            PostCommand(d, "tool1010");
        });
    EXPECT_EQ(result, EML_S_COMPDLG_MESSAGE_SENT);
    // Each address is followed by "; ", the last one included, and the display name "Al" is left
    // out.
    EXPECT_EQ(to, "a@x.example; b@x.example; ");
    EXPECT_EQ(cc, "c@x.example; d@x.example; ");
    EXPECT_EQ(bcc, "");
    EXPECT_EQ(subject, "Quarterly figures");
    // The editor holds line breaks as a single "\n", so the CR LF of the host's body does not show
    // here. The stored message further down has the CR LF again.
    EXPECT_EQ(body, "Hello,\nthe figures.");
    EXPECT_EQ(labels, (QStringList{"report.csv", "Inner note"}));
    // Msg.tmp is the copy of the enclosed message; the attached file keeps its name.
    EXPECT_EQ(copies, (std::vector<std::string>{"Msg.tmp", "report.csv"}));
    EXPECT_EQ(icon, "Importance: High");
    for (const auto& [command, enabled] : buttons) EXPECT_TRUE(enabled) << command;
    EXPECT_TRUE(Entries(tmp.path(), "zepoview-").empty()) << "copies left behind";

    std::string envelope;
    const std::string stored = NextStored(&envelope);
    for (const char* address : {"a@x.example", "b@x.example", "c@x.example", "d@x.example"}) {
        EXPECT_NE(envelope.find(address), std::string::npos) << address;
    }
    // The search covers the complete stored text and is case-sensitive. Sample text added to this
    // test must therefore not contain "Al" or "Crew" anywhere, or these two checks fail for the
    // wrong reason.
    EXPECT_EQ(stored.find("Al"), std::string::npos);
    EXPECT_EQ(stored.find("Crew"), std::string::npos);
    EXPECT_NE(stored.find("Subject: Quarterly figures\r\n"), std::string::npos);
    EXPECT_NE(stored.find("Hello,\r\nthe figures."), std::string::npos);
    // One field in total shows that the host's X-Priority was replaced, not joined by a second
    // one.
    EXPECT_EQ(Count(stored, "X-Priority:"), 1);
    EXPECT_NE(stored.find("X-Priority: 1\r\n"), std::string::npos);
    EXPECT_EQ(stored.find("X-Mailer-Note"), std::string::npos);
    EXPECT_NE(stored.find("filename=report.csv\r\n"), std::string::npos);
    // The six bytes "1,2,3\n" make exactly two groups of three, so the encoding is eight
    // characters without padding. Quoted-printable would have left "1,2,3" readable.
    EXPECT_NE(stored.find("MSwyLDMK"), std::string::npos);  // base64 of the file
    EXPECT_NE(stored.find("Inner body."), std::string::npos);
    // The host's message holds what was sent.
    EXPECT_EQ(message.to.size(), 2u);
    // The group was dissolved into two plain Cc recipients, so the group list is empty. The single
    // header left is X-Priority; X-Mailer-Note is gone from the message object too.
    EXPECT_TRUE(message.ccGroups.empty());
    EXPECT_EQ(message.cc.size(), 2u);
    EXPECT_EQ(message.headers.size(), 1u);
    EXPECT_EQ(message.attachments.size(), 1u);
    EXPECT_EQ(message.encapsulated.size(), 1u);
}

// Send's checks: the message box, its caption and icon, the focus and the
// selection, and nothing sent.
TEST_F(ComposeDialogTest, RecipientBoxesAreCheckedBeforeSending) {
    struct Row {
        const char* name;
        // The control id of the box that gets the text, or 0 to leave all boxes empty.
        int box;
        const char* text;
        const char* message;
        const char* focus;
    };
    // A comma does not separate addresses, and neither is a display name with angle brackets
    // accepted, so both texts are invalid as a whole. "x@" passes without the invalid-address
    // complaint but does not count as a recipient, so it ends in the same message as empty boxes.
    const Row rows[] = {
        {"comma", 1000, "a@x.example,b@x.example",
         "An invalid recipient address is specified in the To box.", "1000"},
        {"display name in Cc", 1001, "Al <a@x.example>",
         "An invalid recipient address is specified in the Cc box.", "1001"},
        {"lone x@", 1000, "x@",
         "There must be at least one valid address in the To, Cc, or Bcc box.", "1000"},
        {"all empty", 0, "", "There must be at least one valid address in the To, Cc, or Bcc box.",
         "1000"},
    };
    // If a check let a row through, the send would run into this port and end with a connection
    // error instead of EML_S_COMPDLG_CANCELED.
    const std::uint16_t closed = eml::testing::FreePort();
    for (const Row& row : rows) {
        Host host(closed);
        Box seen;
        QString focus, selected;
        const EngineStatus result = Drive(
            [&] { return host.Show("Checks"); },
            [&] {
                QDialog* d = WaitForDialog("Checks");
                ASSERT_NE(d, nullptr);
                OnGui([&] {
                    if (row.box != 0) Line(d, row.box)->setText(row.text);
                });
                PostCommand(d, "menu40002");
                // Compared as a std::string because name is a plain pointer. Just the first row
                // takes the picture, so the rows do not overwrite each other's file.
                const bool first = std::string(row.name) == "comma";
                seen = AnswerBox(QMessageBox::Ok, first ? "compose-invalid-recipient" : nullptr);
                // The focus is set for the user's correction after the box is answered, so it is
                // read when the dialog is active again.
                ASSERT_TRUE(BackTo(d));
                OnGui([&] {
                    focus = Focused(d);
                    auto* box = qobject_cast<QLineEdit*>(d->focusWidget());
                    if (box != nullptr) selected = box->selectedText();
                    // No update option was given to Show, so Escape closes without a question and
                    // can be sent directly instead of posted.
                    QTest::keyClick(d, Qt::Key_Escape);
                });
            });
        EXPECT_EQ(result, EML_S_COMPDLG_CANCELED) << row.name;
        EXPECT_EQ(seen.text.toStdString(), row.message) << row.name;
        EXPECT_EQ(seen.caption, "Error") << row.name;
        EXPECT_EQ(seen.icon, QMessageBox::Warning) << row.name;
        EXPECT_EQ(focus.toStdString(), row.focus) << row.name;
        if (row.box != 0) {
            // The offending text is selected as a whole, ready to be typed over. The row with
            // empty boxes has nothing to select and is left out.
            EXPECT_EQ(selected.toStdString(), row.text) << row.name;
        }
        // The checks come before the dialog's content is written to the host's message, so a
        // refused send leaves the recipients as they were.
        EXPECT_TRUE(host.Message().to.empty()) << row.name << ": the host's message changed";
    }
}

// Close with the update offered: Yes (3, the typed subject, no recipients),
// No (4, untouched), Cancel (the dialog stays); unchanged, no question.
TEST_F(ComposeDialogTest, CloseOffersTheUpdateAfterChanges) {
    struct Row {
        const char* name;
        QMessageBox::StandardButton answer;
        EngineStatus expected;
    };
    // No and Cancel share the expected status because the Cancel row closes the dialog a second
    // time and answers No then.
    const Row rows[] = {
        {"Yes", QMessageBox::Yes, EML_S_COMPDLG_MESSAGE_UPDATED},
        {"No", QMessageBox::No, EML_S_COMPDLG_CANCELED},
        {"Cancel", QMessageBox::Cancel, EML_S_COMPDLG_CANCELED},
    };
    for (const Row& row : rows) {
        Host host(eml::testing::FreePort());
        host.Message().SetSubject("Before");
        // Tells the two outcomes apart later: an update replaces the host's header fields, so
        // X-Other disappears, while the untouched message keeps it.
        host.Message().AddHeader("X-Other", "1");
        Box seen;
        bool stayed = false;
        const EngineStatus result =
            Drive([&] { return host.Show("Update", EML_CDLG_ENABLE_UPDATE); },
                  [&] {
                      QDialog* d = WaitForDialog("Update");
                      ASSERT_NE(d, nullptr);
                      OnGui([&] {
                          // The text splits at the semicolon into "bad" and "x@", and neither is a
                          // usable address. Update does not complain as Send does, and
                          // RecipientCount is 0 afterwards.
                          QTest::keyClicks(Line(d, 1000), "bad; x@");  // skipped by the update
                          Line(d, 1003)->setText("Typed subject");
                      });
                      // Escape opens the question here, and its loop runs inside the key handler.
                      // Sent through OnGui, the call would not return and nothing could answer the
                      // box.
                      PostKey(d, Qt::Key_Escape);
                      const bool first = row.answer == QMessageBox::Yes;
                      seen = AnswerBox(row.answer, first ? "compose-update-question" : nullptr);
                      // Cancel has to bring back the same dialog, still visible. The test then
                      // closes it through the menu command, which asks again, and No lets Show
                      // return.
                      if (row.answer == QMessageBox::Cancel) {
                          ASSERT_TRUE(BackTo(d));
                          OnGui([&] { stayed = d->isVisible(); });
                          PostCommand(d, "menu40004");
                          AnswerBox(QMessageBox::No);
                      }
                  });
        EXPECT_EQ(result, row.expected) << row.name;
        EXPECT_EQ(seen.text, "Do you want to update message?") << row.name;
        EXPECT_EQ(seen.caption, "Message Update") << row.name;
        EXPECT_EQ(seen.icon, QMessageBox::Question) << row.name;
        OutgoingMessage& message = host.Message();
        if (row.answer == QMessageBox::Yes) {
            EXPECT_EQ(message.subject.view(), "Typed subject");
            EXPECT_EQ(RecipientCount(message), 0);
            ASSERT_EQ(message.headers.size(), 1u);
            EXPECT_EQ(message.headers[0].name.view(), "X-Priority");
            // The importance was not touched, so the update writes Normal, which is 3.
            EXPECT_EQ(message.headers[0].body.view(), "3");
        } else {
            EXPECT_EQ(message.subject.view(), "Before") << row.name;
            EXPECT_EQ(message.headers.size(), 1u) << row.name;
        }
        if (row.answer == QMessageBox::Cancel) {
            EXPECT_TRUE(stayed);
        }
    }

    // Closed without a change: 4 without asking, whatever the options.
    Host host(eml::testing::FreePort());
    // Starts as true so that the test also fails if the lambda returns before it reaches the
    // check.
    bool asked = true;
    EXPECT_EQ(Drive([&] { return host.Show("Unchanged", EML_CDLG_ENABLE_UPDATE); },
                    [&] {
                        QDialog* d = WaitForDialog("Unchanged");
                        ASSERT_NE(d, nullptr);
                        // A direct close is fine here because no question is expected, so no
                        // nested loop should start.
                        OnGui([&] { d->close(); });  // the close box
                        // The dialog has to be gone first; a question, if there were one, would be
                        // on screen while it is still open.
                        WaitFor([&] { return testing::FindDialog("Unchanged") == nullptr; });
                        OnGui([&] {
                            asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) !=
                                    nullptr;
                        });
                    }),
              EML_S_COMPDLG_CANCELED);
    EXPECT_FALSE(asked);
}

QToolButton* ImportanceButton(QDialog* d) {
    // An action carries the same object name, so the type given to findChild decides which of the
    // two is returned.
    return d->findChild<QToolButton*>("tool1016");
}

// Opens the importance button's menu (posted: it runs its own loop).
QMenu* OpenImportanceMenu(QDialog* d) {
    // The button is fetched on the GUI thread, but showMenu is posted, since it does not return
    // until the menu closes. The menu is a popup and not a modal window, hence activePopupWidget
    // in the wait below.
    OnGui([&] {
        QToolButton* button = ImportanceButton(d);
        PostGui([button] { button->showMenu(); });
    });
    QMenu* menu = nullptr;
    WaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// The importance a host message opens with: the first decisive field.
TEST_F(ComposeDialogTest, ImportanceOpensFromTheHostFields) {
    struct Row {
        const char* name;
        // Added in this order to the host message. The order matters when the first field does not
        // decide and the next one is consulted.
        std::vector<std::pair<const char*, const char*>> fields;
        const char* tooltip;
    };
    // Field names match in any case, and a leading space and plus sign are accepted in the number.
    // 4294967299 is 2^32 + 3: cut to 32 bits it would read as 3, the value for Normal, so the
    // expected High shows that the number is rejected and Importance is used. A 7 is passed over
    // in the same way.
    const Row rows[] = {
        {"X-Priority 2", {{"X-Priority", "2"}}, "Importance: High"},
        {"Importance low", {{"Importance", "low"}}, "Importance: Low"},
        {"neither", {{"X-Other", "1"}}, "Importance: Normal"},
        {"sign and space", {{"x-priority", " +5"}}, "Importance: Low"},
        {"beyond 32 bits, then Importance",
         {{"X-Priority", "4294967299"}, {"Importance", "High"}},
         "Importance: High"},
        {"7 is not decisive",
         {{"X-Priority", "7"}, {"IMPORTANCE", "normal"}},
         "Importance: Normal"},
    };
    for (const Row& row : rows) {
        Host host(eml::testing::FreePort());
        for (const auto& [name, body] : row.fields) host.Message().AddHeader(name, body);
        QString tooltip;
        QStringList order;
        bool topmost = false;
        EXPECT_EQ(Drive([&] { return host.Show("Importance", EML_CDLG_TOPMOST); },
                        [&] {
                            QDialog* d = WaitForDialog("Importance");
                            ASSERT_NE(d, nullptr);
                            OnGui([&] {
                                tooltip = TooltipOf(d, 1016);
                                topmost = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                                // The focus is noted before each Tab, and once more after the
                                // loop. The first four Tabs move from 1000 to 1004; the fifth is
                                // typed into the body, so 1004 appears twice.
                                for (int i = 0; i < 5; ++i) {
                                    order << Focused(d);
                                    QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
                                }
                                order << Focused(d);
                                // Ends the dialog without a question, although the Tab has changed
                                // the body, because EML_CDLG_ENABLE_UPDATE was not given.
                                d->reject();
                            });
                        }),
                  EML_S_COMPDLG_CANCELED)
            << row.name;
        EXPECT_EQ(tooltip.toStdString(), row.tooltip) << row.name;
        EXPECT_TRUE(topmost) << row.name;
        // The tab stops in order; the body keeps its Tab.
        EXPECT_EQ(order, (QStringList{"1000", "1001", "1002", "1003", "1004", "1004"})) << row.name;
    }
}

// Clicks cycle Low, Normal, High; the arrow's menu opens below the button
// with the radio mark on the value; dismissing it changes nothing.
TEST_F(ComposeDialogTest, ImportanceButtonAndItsMenu) {
    // Used for both dialogs below. Neither one updates the message, so the second also opens with
    // Normal.
    Host host(eml::testing::FreePort());
    QRect buttonRect, menuRect;
    QString checked;
    QStringList cycle;
    // A dismissed menu is no change: closing asks nothing.
    EXPECT_EQ(
        Drive([&] { return host.Show("Menu", EML_CDLG_ENABLE_UPDATE); },
              [&] {
                  QDialog* d = WaitForDialog("Menu");
                  ASSERT_NE(d, nullptr);
                  QMenu* menu = OpenImportanceMenu(d);
                  ASSERT_NE(menu, nullptr);
                  // Positions and the checked entry can be read only while the menu is up, so this
                  // comes before menu->close(). Both rectangles are in global coordinates, which
                  // makes them comparable.
                  OnGui([&] {
                      QToolButton* button = ImportanceButton(d);
                      buttonRect = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
                      menuRect = menu->geometry();
                      for (QAction* action : menu->actions()) {
                          if (action->isChecked()) checked = action->text();
                      }
                      EXPECT_TRUE(testing::ScreenshotWithPopup(d, menu, "compose-importance-menu"));
                      menu->close();
                  });
                  // The menu's own loop has to end before the dialog gets the Escape; while a
                  // popup is open, keys belong to it.
                  WaitFor([] { return QApplication::activePopupWidget() == nullptr; });
                  OnGui([&] {
                      cycle << TooltipOf(d, 1016);
                      QTest::keyClick(d, Qt::Key_Escape);
                  });
              }),
        EML_S_COMPDLG_CANCELED);
    EXPECT_EQ(checked, "Normal");
    EXPECT_EQ(menuRect.left(), buttonRect.left());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1. A menu directly
    // under the button therefore starts at bottom() + 1, and one sharing that last row still
    // passes.
    EXPECT_GE(menuRect.top(), buttonRect.bottom());
    EXPECT_EQ(cycle, (QStringList{"Importance: Normal"}));

    // Three clicks come back to the start and count as a change; the menu's
    // choice sets the value.
    Box asked;
    // Still holds the tooltip read from the first dialog.
    cycle.clear();
    EXPECT_EQ(Drive([&] { return host.Show("Cycle", EML_CDLG_ENABLE_UPDATE); },
                    [&] {
                        QDialog* d = WaitForDialog("Cycle");
                        ASSERT_NE(d, nullptr);
                        OnGui([&] {
                            QToolButton* button = ImportanceButton(d);
                            // Starting at Normal, the clicks give High, Low and Normal again. The
                            // tooltip is read after each click as the visible sign of the value.
                            for (int i = 0; i < 3; ++i) {
                                // The button's own part, left of its arrow.
                                QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, 6));
                                cycle << TooltipOf(d, 1016);
                            }
                        });
                        QMenu* menu = OpenImportanceMenu(d);
                        ASSERT_NE(menu, nullptr);
                        OnGui([&] {
                            for (QAction* action : menu->actions()) {
                                // Highlights the entry; the Return below then triggers it, as a
                                // user working with the keyboard would.
                                if (action->text() == "Low") menu->setActiveAction(action);
                            }
                            QTest::keyClick(menu, Qt::Key_Return);
                        });
                        WaitFor([] { return QApplication::activePopupWidget() == nullptr; });
                        OnGui([&] { cycle << TooltipOf(d, 1016); });
                        // A question is expected this time, so the key is posted and AnswerBox can
                        // deal with the box.
                        PostKey(d, Qt::Key_Escape);
                        asked = AnswerBox(QMessageBox::No);
                    }),
              EML_S_COMPDLG_CANCELED);
    // The first three values come from the clicks, the last from the menu.
    EXPECT_EQ(cycle, (QStringList{"Importance: High", "Importance: Low", "Importance: Normal",
                                  "Importance: Low"}));
    EXPECT_EQ(asked.text, "Do you want to update message?");
}

// GUI thread: the list's context menu, posted (it runs its own loop).
QMenu* OpenListMenu(QDialog* d) {
    // The signal is emitted directly, which runs the same handler as a right click without
    // depending on how the platform reports one. The handler stays in the menu's loop, so the
    // emission is posted.
    OnGui([&] {
        QListWidget* list = List(d);
        PostGui(
            [list] { Q_EMIT list->customContextMenuRequested(QPoint(list->width() - 40, 12)); });
    });
    QMenu* menu = nullptr;
    WaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// Attach File takes every path the file dialog returns; one file twice
// gives two items of one label and a numbered second copy; Delete removes
// the selected items; the keys of the list and the body.
TEST_F(ComposeDialogTest, AttachRemoveAndTheKeysOfListAndBody) {
    TempDirectory tmp;
    // A folder of its own keeps the source files apart from the dialog's working directory, which
    // appears in the same temporary directory.
    const std::string files = tmp.path() + "/files";
    mkdir(files.c_str(), 0700);
    WriteFile(files + "/one.txt", "first");
    WriteFile(files + "/two.txt", "second");
    Host host(eml::testing::FreePort());
    QStringList attached, afterDelete;
    std::vector<std::string> copies, copiesAfterDelete;
    std::map<QString, bool> menuStates;
    QString afterTab, afterBacktab, bodyBacktab, body, typed, undone;
    int allSelected = 0;
    const EngineStatus result =
        Drive([&] { return host.Show("Attach", EML_CDLG_DEFAULT); },
              [&] {
                  QDialog* d = WaitForDialog("Attach");
                  ASSERT_NE(d, nullptr);
                  PostCommand(d, "tool1011");
                  ChooseFiles(QString::fromStdString(files), "\"one.txt\" \"two.txt\"");
                  // The files are added after the file dialog closes, so the count is awaited
                  // before the list is used.
                  ASSERT_TRUE(WaitFor([&] { return List(d)->count() == 2; }));
                  // With an item selected, Open and Remove are expected to be enabled in the menu.
                  OnGui([&] { List(d)->item(0)->setSelected(true); });
                  QMenu* menu = OpenListMenu(d);
                  ASSERT_NE(menu, nullptr);
                  OnGui([&] {
                      for (QAction* action : menu->actions()) {
                          // Separators have no text and would add an empty key to the map.
                          if (!action->isSeparator())
                              menuStates[action->text()] = action->isEnabled();
                      }
                      EXPECT_TRUE(testing::ScreenshotWithPopup(d, menu, "compose-list-menu"));
                      for (QAction* action : menu->actions()) {
                          if (action->text() == "Attach File...") menu->setActiveAction(action);
                      }
                      QTest::keyClick(menu, Qt::Key_Return);
                  });
                  // The second attachment goes through the list's menu, not the tool bar, and
                  // names a file that is already in the list.
                  ChooseFiles(QString(), QString::fromStdString(files + "/one.txt"));
                  ASSERT_TRUE(WaitFor([&] { return List(d)->count() == 3; }));
                  const std::vector<std::string> dirs = Entries(tmp.path(), "zepoview-");
                  ASSERT_EQ(dirs.size(), 1u);
                  // The second copy of one.txt needs another name in the same directory and
                  // becomes one1.txt, while its label stays one.txt.
                  copies = Entries(tmp.path() + "/" + dirs[0]);
                  OnGui([&] {
                      attached = Labels(d);
                      QListWidget* list = List(d);
                      // Item 0 is still selected from the menu step. Without this, Delete would
                      // remove it together with two.txt.
                      list->clearSelection();
                      list->item(1)->setSelected(true);
                      list->setFocus();
                      QTest::keyClick(list, Qt::Key_Delete);
                      afterDelete = Labels(d);
                      // Select All by key after the removal: two items are left, and both must be
                      // counted.
                      QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
                      allSelected = static_cast<int>(list->selectedItems().size());
                      // The list is the last stop, so Tab wraps round to the To box, and Shift+Tab
                      // goes back to the body.
                      QTest::keyClick(list, Qt::Key_Tab);
                      afterTab = Focused(d);
                      list->setFocus();
                      // Shift+Tab arrives in Qt as Key_Backtab with the Shift modifier, so it is
                      // sent in that form.
                      QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
                      afterBacktab = Focused(d);
                      QTest::keyClick(Body(d), Qt::Key_Tab);
                      QTest::keyClicks(Body(d), "xy");
                      typed = Body(d)->toPlainText();
                      // How much one undo takes back is left open: the tab character may or may
                      // not remain. Hence the check below asks only that "xy" is gone.
                      QTest::keyClick(Body(d), Qt::Key_Backspace, Qt::AltModifier);  // undoes
                      undone = Body(d)->toPlainText();
                      QTest::keyClick(Body(d), Qt::Key_Backtab, Qt::ShiftModifier);
                      bodyBacktab = Focused(d);
                      body = Body(d)->toPlainText();
                  });
                  // Removing an item also removes its copy from the directory, so two.txt is
                  // missing here while both copies of one.txt stay.
                  copiesAfterDelete = Entries(tmp.path() + "/" + dirs[0]);
                  PostKey(d, Qt::Key_Escape);  // Close, without the update offered
              });
    EXPECT_EQ(result, EML_S_COMPDLG_CANCELED);
    EXPECT_EQ(attached, (QStringList{"one.txt", "two.txt", "one.txt"}));
    EXPECT_EQ(copies, (std::vector<std::string>{"one.txt", "one1.txt", "two.txt"}));
    EXPECT_EQ(afterDelete, (QStringList{"one.txt", "one.txt"}));
    EXPECT_EQ(copiesAfterDelete, (std::vector<std::string>{"one.txt", "one1.txt"}));
    EXPECT_EQ(menuStates, (std::map<QString, bool>{{"Open", true},
                                                   {"Attach File...", true},
                                                   {"Remove", true},
                                                   {"Select All", true},
                                                   {"View", true}}));
    EXPECT_EQ(allSelected, 2);
    EXPECT_EQ(afterTab, "1000");
    EXPECT_EQ(afterBacktab, "1004");
    EXPECT_EQ(bodyBacktab, "1003");
    EXPECT_EQ(typed, "\txy");             // Tab typed into the body
    EXPECT_FALSE(undone.contains("xy"));  // Alt+Backspace undid the typing
    EXPECT_EQ(body, undone);              // Shift+Tab left no tab behind
    EXPECT_TRUE(Entries(tmp.path(), "zepoview-").empty());
}

// Import replaces the body with a file's text, CR LF or LF alike (CR LF in
// the engine either way); a FIFO is refused, not waited for.
TEST_F(ComposeDialogTest, ImportReadsRegularFilesOnly) {
    NeedServer();
    TempDirectory tmp;
    const std::string crlf = tmp.path() + "/crlf.txt";
    const std::string lf = tmp.path() + "/lf.txt";
    const std::string fifo = tmp.path() + "/fifo.txt";
    // The length is given because a plain C string would end at the NUL. It counts 5 + 5 bytes for
    // the two lines, 1 for the NUL, 9 for "after NUL" and 1 for the literal's own terminator, 21
    // in all. The import is expected to stop at the first NUL and yield "one" and "two" alone.
    WriteFile(crlf, std::string("one\r\ntwo\r\n\0after NUL", 21));
    WriteFile(lf, "three\nfour\n");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A dialog that opened it that way would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Host host(Port());
    QString fromCrlf, fromLf, afterFifo;
    Box refused;
    const EngineStatus result =
        Drive([&] { return host.Show("Import"); },
              [&] {
                  QDialog* d = WaitForDialog("Import");
                  ASSERT_NE(d, nullptr);
                  // Runs the whole sequence for one path and returns without waiting for the
                  // result, as the outcome differs: new text in the body or an error box.
                  auto import = [&](const std::string& path) {
                      PostCommand(d, "menu40020");
                      ChooseFiles(QString(), QString::fromStdString(path));
                  };
                  import(crlf);
                  ASSERT_TRUE(WaitFor([&] { return !Body(d)->toPlainText().isEmpty(); }));
                  OnGui([&] { fromCrlf = Body(d)->toPlainText(); });
                  import(fifo);
                  refused = AnswerBox(QMessageBox::Ok);
                  ASSERT_TRUE(BackTo(d));
                  // A refused import must leave the earlier text in place.
                  OnGui([&] { afterFifo = Body(d)->toPlainText(); });
                  import(lf);
                  // The body is not empty at this point, so the wait looks for the new text
                  // itself.
                  ASSERT_TRUE(WaitFor([&] { return Body(d)->toPlainText().startsWith("three"); }));
                  OnGui([&] {
                      fromLf = Body(d)->toPlainText();
                      // Send needs a valid recipient, and the host message has none.
                      Line(d, 1000)->setText("bob@b.example");
                  });
                  PostCommand(d, "tool1010");
              });
    EXPECT_EQ(result, EML_S_COMPDLG_MESSAGE_SENT);
    EXPECT_EQ(fromCrlf, "one\ntwo\n");
    EXPECT_EQ(afterFifo, "one\ntwo\n");
    EXPECT_EQ(refused.text, "Unable to import file.");
    EXPECT_EQ(refused.caption, "Error");
    EXPECT_EQ(refused.icon, QMessageBox::Critical);
    EXPECT_EQ(fromLf, "three\nfour\n");
    // The bare LF of the file reaches the engine as CR LF.
    EXPECT_EQ(host.Message().body.view(), "three\r\nfour\r\n");
    // The first blank line ends the message header, so the match proves that the imported text is
    // the start of the body.
    EXPECT_NE(NextStored().find("\r\n\r\nthree\r\nfour\r\n"), std::string::npos);
}

// An html body opens empty and is replaced by the typed plain text; a
// closed port ends the dialog with the connection's status, the host's
// message already holding the dialog's content.
TEST_F(ComposeDialogTest, HtmlBodyAndAFailedSend) {
    // Used twice: for the dialog's failed send and for the direct connection it is compared with.
    const std::uint16_t closed = eml::testing::FreePort();
    Host host(closed);
    host.Message().SetTextualBody("<p>x</p>", "html", nullptr, BODY_ENC_AUTO);
    host.Message().AddHeader("X-Other", "1");
    QString shown;
    const EngineStatus result = Drive([&] { return host.Show("Fails"); },
                                      [&] {
                                          QDialog* d = WaitForDialog("Fails");
                                          ASSERT_NE(d, nullptr);
                                          OnGui([&] {
                                              shown = Body(d)->toPlainText();
                                              // One address in Cc is enough for the recipient
                                              // check; To stays empty.
                                              Line(d, 1001)->setText("carl@c.example");
                                              Line(d, 1003)->setText("Not sent");
                                              Body(d)->setPlainText("Plain now");
                                          });
                                          PostCommand(d, "tool1010");
                                      });
    // The error for a refused connection is not written down as a constant. A second client
    // connects to the same port, and the dialog must return the very status that this attempt
    // gives.
    EmlSmtpClient* probe = nullptr;
    ASSERT_EQ(EmlSmtpOpen(&probe, "127.0.0.1", closed), EML_S_SUCCESS);
    const EmlStatus direct = EmlSmtpConnect(probe);
    EmlSmtpClose(&probe);
    // Engine errors are negative, so this also excludes the dialog's own results such as sent or
    // canceled.
    EXPECT_LT(result, 0);
    EXPECT_EQ(result, direct);
    EXPECT_EQ(shown, "");
    OutgoingMessage& message = host.Message();
    // The content is written to the host's message before the connection is tried, so it is there
    // although nothing was sent.
    ASSERT_EQ(message.cc.size(), 1u);
    EXPECT_EQ(message.cc[0].address.view(), "carl@c.example");
    EXPECT_EQ(message.subject.view(), "Not sent");
    EXPECT_EQ(message.body.view(), "Plain now");
    EXPECT_EQ(message.bodySubtype.view(), "plain");
    // X-Other was replaced by the one X-Priority field, with 3 for Normal.
    ASSERT_EQ(message.headers.size(), 1u);
    EXPECT_EQ(message.headers[0].body.view(), "3");
}

// A message item opens in a nested viewing dialog without Reply, Reply to
// All, Forward or Save As.
TEST_F(ComposeDialogTest, MessageItemsOpenNested) {
    TempDirectory tmp;
    Host host(eml::testing::FreePort());
    auto inner = Parse("From: gil@example.com\r\nSubject: Inner note\r\n\r\nInner body.\r\n");
    ASSERT_TRUE(host.Message().AddEncapsulatedMessage(*inner));
    QString nestedBody;
    std::map<std::string, bool> enabled;
    const EngineStatus result = Drive(
        [&] { return host.Show("Opener"); },
        [&] {
            QDialog* d = WaitForDialog("Opener");
            ASSERT_NE(d, nullptr);
            // An item view gets its mouse events on the viewport, and visualItemRect is in
            // viewport coordinates too. The click before the double click follows the sequence a
            // real mouse produces.
            OnGui([&] {
                QWidget* viewport = List(d)->viewport();
                const QPoint at = List(d)->visualItemRect(List(d)->item(0)).center();
                QTest::mousePress(viewport, Qt::LeftButton, {}, at);
                QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            });
            // The nested dialog is found by its caption, the subject of the enclosed message.
            QDialog* nested = WaitForDialog("Inner note");
            ASSERT_NE(nested, nullptr);
            OnGui([&] {
                nestedBody = Body(nested)->toPlainText();
                for (const char* name : {"menu40022", "menu40023", "menu40024", "menu40025"}) {
                    enabled[name] = nested->findChild<QAction*>(name)->isEnabled();
                }
                QTest::keyClick(nested, Qt::Key_Escape);
            });
            // While the nested dialog is open it is the one that takes input, so the outer one is
            // closed only after it has gone.
            ASSERT_TRUE(WaitFor([] { return testing::FindDialog("Inner note") == nullptr; }));
            OnGui([&] { QTest::keyClick(d, Qt::Key_Escape); });
        });
    EXPECT_EQ(result, EML_S_COMPDLG_CANCELED);
    EXPECT_EQ(nestedBody, "Inner body.\n");
    for (const auto& [name, on] : enabled) EXPECT_FALSE(on) << name;
    // Checked after both dialogs have ended: neither may leave a working directory behind.
    EXPECT_TRUE(Entries(tmp.path(), "zepoview-").empty());
}

// Sets the locale variables for one test and restores them afterwards.
class LocaleScope {
  public:
    LocaleScope(const char* lcAll, const char* locpath) {
        // LC_ALL overrides the other two variables. They are cleared all the same, so that the
        // given value alone decides, and a null locpath removes LOCPATH.
        Save("LC_ALL", lcAll);
        Save("LC_CTYPE", nullptr);
        Save("LANG", nullptr);
        Save("LOCPATH", locpath);
    }
    ~LocaleScope() {
        // An empty optional means the variable did not exist, and it is removed again instead of
        // being set to an empty string. The names differ from one another, so the order of
        // restoring does not matter.
        for (const auto& [name, value] : saved_) {
            if (value.has_value()) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    void Save(const char* name, const char* value) {
        // The old value is copied into saved_ before the variable is changed, since the pointer
        // from getenv may not survive setenv or unsetenv.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Typed non-ASCII text is labelled with the code page's charset: the
// subject as B encoded words, the body's charset parameter.
TEST_F(ComposeDialogTest, TypedTextCarriesTheCodePagesCharset) {
    NeedServer();
    const std::string locales = std::string(::testing::TempDir()) + "/compose_locales";
    // The script path and the target directory are in single quotes, so spaces in them do not
    // split the arguments.
    const std::string make = std::string("sh '") + EML_SOURCE_DIR +
                             "/tests/runtime/make_test_locales.sh' '" + locales + "'";
    // Depends on the tools of the machine. Without the locale the UTF-8 row still runs.
    const bool latin1 = std::system(make.c_str()) == 0;
    struct Row {
        const char* locale;
        const char* locpath;
        const char* subject;
        const char* charset;
    };
    // U+00E9 is the bytes C3 A9 in UTF-8, which encode as "w6k=". The C locale is expected to end
    // up with the UTF-8 label.
    std::vector<Row> rows = {{"C", nullptr, "Subject: =?UTF-8?B?w6k=?=\r\n", "charset=UTF-8"}};
    if (latin1) {
        // In Latin-1 the same character is the single byte E9, or "6Q==" in base64, so a wrong
        // conversion shows in the encoded word as well as in the label.
        rows.push_back({"en_US.ISO-8859-1", locales.c_str(), "Subject: =?ISO-8859-1?B?6Q==?=\r\n",
                        "charset=ISO-8859-1"});
    } else {
        std::printf("localedef could not make a Latin-1 locale: that case is skipped\n");
    }
    for (const Row& row : rows) {
        // Must come before the dialog is shown and last until it returns, because the charset is
        // taken from the environment's locale. Leaving the loop body restores the variables before
        // the next row.
        LocaleScope scope(row.locale, row.locpath);
        Host host(Port());
        const EngineStatus result =
            Drive([&] { return host.Show("Charset"); },
                  [&] {
                      QDialog* d = WaitForDialog("Charset");
                      ASSERT_NE(d, nullptr);
                      OnGui([&] {
                          Line(d, 1000)->setText("bob@b.example");
                          // Written as UTF-8 bytes in hex, so the test does not depend on how the
                          // source file is encoded.
                          Line(d, 1003)->setText(QString::fromUtf8("\xC3\xA9"));
                          Body(d)->setPlainText(QString::fromUtf8("caf\xC3\xA9"));
                      });
                      PostCommand(d, "tool1010");
                  });
        EXPECT_EQ(result, EML_S_COMPDLG_MESSAGE_SENT) << row.locale;
        const std::string stored = NextStored();
        EXPECT_NE(stored.find(row.subject), std::string::npos) << row.locale << "\n" << stored;
        EXPECT_NE(stored.find(row.charset), std::string::npos) << row.locale << "\n" << stored;
    }
}

// The editing buttons follow the focused field (100 ms timer), the Edit
// menu is set when it opens, and the commands act on the focused field.
TEST_F(ComposeDialogTest, EditingCommandsFollowTheFocusedField) {
    Host host(eml::testing::FreePort());
    std::map<std::string, bool> menuInField, menuInList;
    QString afterCut, clipboard, afterPaste;
    const EngineStatus result =
        Drive([&] { return host.Show("Edit"); },
              [&] {
                  QDialog* d = WaitForDialog("Edit");
                  ASSERT_NE(d, nullptr);
                  auto button = [&](int command) {
                      return d->findChild<QAction*>(QStringLiteral("tool%1").arg(command));
                  };
                  auto menuStates = [&](std::map<std::string, bool>& out) {
                      // Emitting aboutToShow runs the code that sets the menu's entries without
                      // opening the popup, which would start a loop of its own. Call this on the
                      // GUI thread.
                      Q_EMIT d->findChild<QMenu*>("popupEdit")->aboutToShow();
                      for (const char* name :
                           {"menu40009", "menu40005", "menu40006", "menu40007", "menu40008"}) {
                          out[name] = d->findChild<QAction*>(name)->isEnabled();
                      }
                  };
                  OnGui([&] {
                      // Paste depends on the clipboard, so it is given some text; the field gets
                      // typed text and a selection for the other commands.
                      QApplication::clipboard()->setText("clip");
                      QLineEdit* subject = Line(d, 1003);
                      subject->setFocus();
                      QTest::keyClicks(subject, "Hello");
                      subject->selectAll();
                  });
                  // The buttons are refreshed by a timer, so they lag behind the focus and have to
                  // be polled.
                  EXPECT_TRUE(WaitFor([&] {
                      return button(1012)->isEnabled() && button(1013)->isEnabled() &&
                             button(1014)->isEnabled() && button(1015)->isEnabled();
                  }));
                  OnGui([&] {
                      menuStates(menuInField);
                      // Cut replaces the earlier "clip" on the clipboard with "Hello" and empties
                      // the field, so Paste can bring back the same word. That proves both
                      // commands reached the subject box.
                      d->findChild<QAction*>("menu40005")->trigger();  // Cut
                      afterCut = Line(d, 1003)->text();
                      clipboard = QApplication::clipboard()->text();
                      button(1015)->trigger();  // Paste
                      afterPaste = Line(d, 1003)->text();
                      List(d)->setFocus();
                  });
                  // With the list focused, the four editing buttons go off. Send, Attach and
                  // importance do not depend on the focus and must stay on.
                  EXPECT_TRUE(WaitFor([&] {
                      return !button(1012)->isEnabled() && !button(1013)->isEnabled() &&
                             !button(1014)->isEnabled() && !button(1015)->isEnabled() &&
                             button(1010)->isEnabled() && button(1011)->isEnabled() &&
                             button(1016)->isEnabled();
                  }));
                  OnGui([&] {
                      menuStates(menuInList);
                      d->reject();
                  });
              });
    EXPECT_EQ(result, EML_S_COMPDLG_CANCELED);
    EXPECT_EQ(menuInField, (std::map<std::string, bool>{{"menu40005", true},
                                                        {"menu40006", true},
                                                        {"menu40007", true},
                                                        {"menu40008", true},
                                                        {"menu40009", true}}));
    EXPECT_EQ(afterCut, "");
    EXPECT_EQ(clipboard, "Hello");
    EXPECT_EQ(afterPaste, "Hello");
    // Of the five entries, menu40008 alone stays enabled when the focus is in the list.
    EXPECT_EQ(menuInList, (std::map<std::string, bool>{{"menu40005", false},
                                                       {"menu40006", false},
                                                       {"menu40007", false},
                                                       {"menu40008", true},
                                                       {"menu40009", false}}));
}

// The entry point's checks, the owner offscreen and a failed start.
TEST_F(ComposeDialogTest, EntryPointChecksOwnerAndStartFailure) {
    Host host(eml::testing::FreePort());
    EXPECT_EQ(EmlShowComposeDialog(nullptr, host.handle, 0, "x", 0, nullptr, 0),
              EML_S_INVALID_HANDLE);
    EXPECT_EQ(EmlShowComposeDialog(host.client, nullptr, 0, "x", 0, nullptr, 0),
              EML_S_INVALID_HANDLE);
    // A valid handle of the wrong kind. The entry point has to recognise this before it treats the
    // object as a client.
    EXPECT_EQ(EmlShowComposeDialog(reinterpret_cast<EmlSmtpClient*>(host.handle), host.handle, 0,
                                   "x", 0, nullptr, 0),
              EML_S_INVALID_HANDLE);
    const std::string path = ::testing::TempDir() + "/compose-entry.eml";
    WriteFile(path, "Subject: parsed\r\n\r\nbody\r\n");
    EmlHandle* parsed = nullptr;
    ASSERT_EQ(EmlLoadMessage(&parsed, path.c_str()), EML_S_SUCCESS);
    // A loaded message is readable but is not one that can be composed, so its handle is refused
    // like a null one.
    EXPECT_EQ(EmlShowComposeDialog(host.client, parsed, 0, "x", 0, nullptr, 0),
              EML_S_INVALID_HANDLE);
    EmlReleaseHandle(&parsed);
    std::remove(path.c_str());
    // A nonzero owner must name an existing window, and 12345 names none on the offscreen
    // platform. Both handles are valid here, so the owner is the reason for the refusal.
    EXPECT_EQ(EmlShowComposeDialog(host.client, host.handle, 12345, "Owner", 0, nullptr, 0),
              EML_S_INVALID_WND_HANDLE);
    // Stands in for the start of the GUI runtime and reports failure. It stays installed until
    // TearDown clears it, so it comes last in this test.
    SetRuntimeStartForTests([](bool& started) {
        started = false;
        return status::kFailed;
    });
    EXPECT_EQ(host.Show("Fails"), EML_S_FAILED);
}

// ZEPOSmtp.ShowSendDialog: the object's message in the dialog, sent with
// SendingStatus on the host's own thread; the stop flag cancels with 20021.
TEST_F(ComposeDialogTest, ShowSendDialogFiresSendingStatusOnTheHostThread) {
    NeedServer();
    using namespace eml::automation;
    using namespace eml::automation::testing;
    Ref<IZEPOSmtp> smtp = NewSmtp();
    std::int16_t r = 0;
    ASSERT_EQ(smtp->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
    ASSERT_EQ(smtp->put_ServerPort(Port()), runtime::kOk);
    ASSERT_EQ(smtp->put_Subject(Bstr("From the object")), runtime::kOk);
    ASSERT_EQ(smtp->AddAuthor(nullptr, Bstr("ann@a.example"), &r), runtime::kOk);
    ASSERT_EQ(smtp->AddRecipient(nullptr, Bstr("bob@b.example"), automation::RCPT_TO, &r),
              runtime::kOk);
    std::vector<std::thread::id> threads;
    Ref<runtime::Dispatch> sink;
    ASSERT_EQ(runtime::CreateEventSink(
                  IZEPOSmtpEvents::kIid,
                  [&](runtime::DispatchId id, std::span<const runtime::Variant>) {
                      // The sink receives the object's other events too; just SendingStatus is
                      // recorded, with the thread it arrived on.
                      if (id == kDispidSendingStatus) threads.push_back(std::this_thread::get_id());
                  },
                  sink.Put()),
              runtime::kOk);
    std::uint32_t cookie = 0;
    ASSERT_EQ(runtime::ConnectEvents(smtp.get(), IZEPOSmtpEvents::kIid, sink.get(), &cookie),
              runtime::kOk);
    auto showAndSend = [&](const char* caption, QString* to) {
        return Drive(
            [&] {
                // r still holds the result of an earlier call, so it is cleared; otherwise a
                // dialog that wrote nothing could pass for a success.
                r = 0;
                EXPECT_EQ(smtp->ShowSendDialog(0, Bstr(caption), CDLG_DEFAULT, &r), runtime::kOk);
                return static_cast<EngineStatus>(r);
            },
            [&] {
                QDialog* d = WaitForDialog(caption);
                ASSERT_NE(d, nullptr);
                // The second run does not look at the recipients and passes null.
                if (to != nullptr) OnGui([&] { *to = Line(d, 1000)->text(); });
                PostCommand(d, "tool1010");
            });
    };
    QString to;
    EXPECT_EQ(showAndSend("Object", &to), 2);
    EXPECT_EQ(to, "bob@b.example; ");
    // Without this the loop below would pass on an empty list, that is, if no event had arrived.
    ASSERT_FALSE(threads.empty());
    // Drive runs its first callable on the test's own thread, the one that called ShowSendDialog,
    // so the events have to carry this id.
    for (const std::thread::id& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_NE(NextStored().find("Subject: From the object\r\n"), std::string::npos);

    // The flag is set on the object before the dialog opens, and the same message is sent again.
    // The send must end with the cancel code and not with 2.
    ASSERT_EQ(smtp->put_StopFireSendingStatusEvent(runtime::kVariantTrue), runtime::kOk);
    EXPECT_EQ(showAndSend("Stopped", nullptr), 20021);
}

// All vertical change goes to the body; the fields, body and list reach
// the right margin and the list stays its height above the bottom margin.
TEST_F(ComposeDialogTest, ResizingGivesTheBodyTheChange) {
    Host host(eml::testing::FreePort());
    int margin = 0, listHeight = 0, bodyTop = 0;
    QRect body, list, subject;
    QSize client;
    EXPECT_EQ(Drive([&] { return host.Show("Resize"); },
                    [&] {
                        QDialog* d = WaitForDialog("Resize");
                        ASSERT_NE(d, nullptr);
                        OnGui([&] {
                            // The x position of control 1005 serves as the margin, so the test
                            // holds no pixel value of the layout.
                            margin = d->findChild<QWidget*>("1005")->x();
                            listHeight = List(d)->height();
                            bodyTop = Body(d)->y();
                            d->resize(900, 700);
                            // Lets the pending resize and layout events run, so the geometry read
                            // next is that of the new size.
                            QCoreApplication::processEvents();
                            body = Body(d)->geometry();
                            list = List(d)->geometry();
                            subject = Line(d, 1003)->geometry();
                            // Geometry is relative to the parent widget, so the right and bottom
                            // edges are measured against the parent's size and not the dialog's.
                            client = List(d)->parentWidget()->size();
                            d->reject();
                        });
                    }),
              EML_S_COMPDLG_CANCELED);
    EXPECT_EQ(list.height(), listHeight);
    // bottom() and right() name the last pixel inside: a list at y 600 with height 50 has bottom()
    // 649, and adding 1 gives its true edge, 650.
    EXPECT_EQ(list.bottom() + 1, client.height() - margin);
    // The top of the body stays and the list keeps its height at the bottom, so the body is what
    // takes up the difference.
    EXPECT_EQ(body.y(), bodyTop);
    EXPECT_EQ(body.right() + 1, client.width() - margin);
    EXPECT_EQ(subject.right() + 1, client.width() - margin);
    EXPECT_EQ(list.right() + 1, client.width() - margin);
}

}  // namespace
}  // namespace eml::dialogs
