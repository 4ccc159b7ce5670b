// The viewing dialog on the offscreen platform: what it shows, its
// commands and results, its attachment list and menus, its temporary
// copies, nested dialogs, saving, and its failures.

#include "dialogs/viewing_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs/dialog_parts.h"
#include "dialogs/dialog_resources.h"
#include "gui_driver.h"
#include "parser/mime_tree.h"
#include "platform/toolkit_loader.h"
#include "temp_files.h"
#include "zepo_email.h"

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

// Runs the viewing dialog for real on the offscreen platform and checks what a user would see,
// choose and save. A test parses message text, passes the show call to Drive and lets a driver
// lambda find the dialog by its caption, so the captions tell dialogs apart. The driver touches
// widgets only on the GUI thread and copies what it sees into locals, which are mostly checked
// after Drive has returned and joined its thread. Menus and file dialogs run loops of their own,
// so the steps that open them are posted and then waited for. Widgets are found by number, with
// the prefix "menu" or "tool" for commands.
std::string Crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Uses EXPECT because ASSERT needs a function that returns void. A text that fails to parse
// therefore marks the test as failed, but the message is still returned and the test goes on with
// it.
std::unique_ptr<ParsedMessage> Parse(const std::string& text) {
    auto message = std::make_unique<ParsedMessage>();
    EXPECT_EQ(ParseMessageText(*message, std::string_view(text)), 1);
    return message;
}

// A message with every part the list shows: two files without names, one
// named with a colon, a multipart entity, a base64 multipart/mixed and an
// encapsulated message without subject.
std::string FullMessage() {
    // The order of the parts is relied on below. The first text part becomes the body, and the
    // others become list items 0 to 5: two unnamed files, the CSV at 2, the multipart/alternative
    // at 3, the base64 multipart at 4 and the encapsulated message at 5. A new part belongs at the
    // end, or the indexes in the tests must change with it.
    return Crlf({
        "From: Ann <ann@example.com>, bob@example.com",
        "To: carl@example.com, dora@example.com, Team:;",
        "Cc: Crew: eve@example.com, Fay <fay@example.com>;",
        "Date: Tue, 1 Dec 2026 10:20:30 +0100",
        "Subject: Quarterly figures",
        "MIME-Version: 1.0",
        "Content-Type: multipart/mixed; boundary=\"b1\"",
        "",
        "--b1",
        "Content-Type: text/plain",
        "",
        "Hello,",
        "the figures are attached.",
        "--b1",
        "Content-Type: application/octet-stream",
        "Content-Transfer-Encoding: base64",
        "",
        "AAECAw==",
        "--b1",
        "Content-Type: application/octet-stream",
        "",
        "second",
        "--b1",
        "Content-Type: text/csv",
        "Content-Disposition: attachment; filename=\"a:b.csv\"",
        "",
        "1,2,3",
        "--b1",
        "Content-Type: multipart/alternative; boundary=\"b2\"",
        "",
        "--b2",
        "Content-Type: text/plain",
        "",
        "inner",
        "--b2--",
        "--b1",
        "Content-Type: multipart/mixed; boundary=\"b3\"",
        "Content-Transfer-Encoding: base64",
        "",
        "LS1iMy0tDQo=",
        "--b1",
        "Content-Type: message/rfc822",
        "",
        "From: gil@example.com",
        "",
        "Inner body.",
        "--b1--",
    });
}

// Shared set-up for the tests: the platform is chosen once for the suite, and the start hook is
// cleared after each test so that a simulated start failure can't reach the next one.
class ViewingDialog : public ::testing::Test {
  protected:
    // Qt reads this variable when the application object is made, so it has to be set before the
    // first dialog starts the toolkit.
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
    void TearDown() override { SetRuntimeStartForTests(nullptr); }
};

// Plain copies of a dialog's state, which stay valid after the dialog is gone. The two maps are
// keyed by command number and hold whether the command was enabled.
struct Snapshot {
    QString from, to, cc, date, subject, body;
    QStringList items;
    std::map<int, bool> menu;
    std::map<int, bool> buttons;
};

// GUI thread: the dialog's texts, items and command states.
Snapshot Read(QDialog* dialog) {
    // Call this through OnGui, while the dialog is still open. Each looked-up object is used at
    // once without a null test, so every name listed here must exist in the dialog.
    Snapshot s;
    auto line = [&](const char* id) { return dialog->findChild<QLineEdit*>(id)->text(); };
    // The number 1013 is used twice: the plain name is the From box, while "tool1013" further down
    // is the Cut button. The prefix keeps the two apart.
    s.from = line("1013");
    s.to = line("1000");
    s.cc = line("1001");
    s.date = line("1002");
    s.subject = line("1003");
    s.body = dialog->findChild<QPlainTextEdit*>("1004")->toPlainText();
    auto* list = dialog->findChild<QListWidget*>("1017");
    for (int i = 0; i < list->count(); ++i) s.items << list->item(i)->text();
    for (int command : {40025, 40004, 40009, 40005, 40006, 40007, 40008, 40022, 40023, 40024}) {
        s.menu[command] =
            dialog->findChild<QAction*>(QStringLiteral("menu%1").arg(command))->isEnabled();
    }
    for (int command : {1018, 1019, 1020, 1012, 1013, 1014, 1015}) {
        s.buttons[command] =
            dialog->findChild<QAction*>(QStringLiteral("tool%1").arg(command))->isEnabled();
    }
    return s;
}

// With options 0 the message is shown in full, but of the menu commands read here only Close
// (40004) and Select All (40008) are enabled, and no toolbar button is.
TEST_F(ViewingDialog, ShowsTheMessageAndItsPartsWithDefaultOptions) {
    auto message = Parse(FullMessage());
    Snapshot s;
    const EngineStatus result =
        Drive([&] { return ShowMessageViewDialog(*message, 0, "Default", 0); },
              [&] {
                  QDialog* dialog = WaitForDialog("Default");
                  // An ASSERT in a driver lambda leaves only that lambda, not the test. Drive then
                  // closes whatever is still open, so the show call returns and the checks below
                  // still run.
                  ASSERT_NE(dialog, nullptr);
                  OnGui([&] {
                      s = Read(dialog);
                      EXPECT_TRUE(Screenshot(dialog, "view-default"));
                      // The body has the focus when the dialog opens, not the first address box.
                      EXPECT_EQ(dialog->focusWidget()->objectName(), "1004");
                      QTest::keyClick(dialog, Qt::Key_Escape);
                  });
              });
    EXPECT_EQ(result, status::kViewClosed);
    // A named address is shown as name and address in parentheses, a bare one as it stands, and
    // entries are joined with a semicolon and a space.
    EXPECT_EQ(s.from, "Ann (ann@example.com); bob@example.com");
    // An empty group such as "Team:;" is shown by its name. The Cc line has the opposite case: the
    // group Crew has members, so they are listed and the group's name is dropped.
    EXPECT_EQ(s.to, "carl@example.com; dora@example.com; Team");
    EXPECT_EQ(s.cc, "eve@example.com; Fay (fay@example.com)");
    EXPECT_EQ(s.date, "Tue, 1 Dec 2026 10:20:30 +0100");
    EXPECT_EQ(s.subject, "Quarterly figures");
    // The line break before a boundary belongs to the boundary in MIME, so the body ends without a
    // newline. The CRLF between the two lines reads back as a single newline.
    EXPECT_EQ(s.body, "Hello,\nthe figures are attached.");
    // Files without a name are numbered among themselves, and the named CSV uses up no number. The
    // multipart/mixed part sent as base64 is listed as a plain file, ATT3.ATT, and not as a
    // multipart entity.
    EXPECT_EQ(s.items, (QStringList{"ATT1.ATT", "ATT2.ATT", "a:b.csv", "Multipart Entity",
                                    "ATT3.ATT", "Untitled Message"}));
    for (int command : {40025, 40022, 40023, 40024, 40009, 40005, 40006, 40007}) {
        EXPECT_FALSE(s.menu[command]) << command;
    }
    EXPECT_TRUE(s.menu[40004]);
    EXPECT_TRUE(s.menu[40008]);
    for (int command : {1018, 1019, 1020, 1012, 1013, 1014, 1015}) {
        EXPECT_FALSE(s.buttons[command]) << command;
    }
}

// Every way out and the result it gives; with options 15 every command is offered.
TEST_F(ViewingDialog, EndsWithTheChosenCommand) {
    // One way to end the dialog. The act function runs on the GUI thread and must leave the dialog
    // closed, and expected is what the show call then returns.
    struct Row {
        const char* how;
        std::function<void(QDialog*)> act;
        EngineStatus expected;
    };
    // The inner lambda copies the command number, because it runs long after this call has
    // returned. It asks for a QWidget of that name to have something to click, while Read asks for
    // the QAction of the same name to see the enabled state.
    auto tool = [](int command) {
        return [command](QDialog* d) {
            QTest::mouseClick(d->findChild<QWidget*>(QStringLiteral("tool%1").arg(command)),
                              Qt::LeftButton);
        };
    };
    // Triggers the action directly without opening its menu, so no nested loop starts and the call
    // can be made from within OnGui.
    auto menu = [](int command) {
        return [command](QDialog* d) {
            d->findChild<QAction*>(QStringLiteral("menu%1").arg(command))->trigger();
        };
    };
    const Row rows[] = {
        {"Forward button", tool(1020), status::kViewForward},
        {"Reply button", tool(1018), status::kViewReply},
        {"Reply to All button", tool(1019), status::kViewReplyAll},
        {"Reply menu", menu(40022), status::kViewReply},
        {"Reply to All menu", menu(40023), status::kViewReplyAll},
        {"Forward menu", menu(40024), status::kViewForward},
        {"Close menu", menu(40004), status::kViewClosed},
        {"close box", [](QDialog* d) { d->close(); }, status::kViewClosed},
        {"Ctrl+R is not bound",
         [](QDialog* d) {
             // If Ctrl+R were bound to Reply, the dialog would end here with another result. As it
             // is not, the Escape that follows ends it and the row expects the plain close.
             QTest::keyClick(d->findChild<QWidget*>("1004"), Qt::Key_R, Qt::ControlModifier);
             QTest::keyClick(d, Qt::Key_Escape);
         },
         status::kViewClosed},
    };
    // The same parsed message is shown for all nine rows, so this also checks that showing a
    // message leaves it fit to be shown again.
    auto message = Parse(FullMessage());
    bool first = true;
    for (const Row& row : rows) {
        Snapshot s;
        const EngineStatus result =
            Drive([&] { return ShowMessageViewDialog(*message, 0, "Options 15", 15); },
                  [&] {
                      QDialog* dialog = WaitForDialog("Options 15");
                      ASSERT_NE(dialog, nullptr);
                      OnGui([&] {
                          // The state has to be read before the row acts, since the action ends
                          // the dialog.
                          s = Read(dialog);
                          if (first) {
                              EXPECT_TRUE(Screenshot(dialog, "view-options-15"));
                          }
                          row.act(dialog);
                      });
                  });
        // Changed only after Drive has joined the driver thread, so the driver's read of it needs
        // no lock. Only the first row takes the picture.
        first = false;
        EXPECT_EQ(result, row.expected) << row.how;
        for (int command : {40025, 40022, 40023, 40024}) EXPECT_TRUE(s.menu[command]) << command;
        for (int command : {1018, 1019, 1020}) EXPECT_TRUE(s.buttons[command]) << command;
        // Copy (1014) is not in this list: its button follows the selection on a timer and has a
        // test of its own.
        for (int command : {1012, 1013, 1015}) EXPECT_FALSE(s.buttons[command]) << command;
    }
}

// What can't be shown leaves its box empty instead of showing raw text. A date without a time of
// day counts as no date, and an HTML-only message gives neither a body nor a list item.
TEST_F(ViewingDialog, FieldsThatCannotBeShownStayEmpty) {
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"no Date", Crlf({"From: a@example.com", "Subject: s", "", "text"})},
        {"a date without time", Crlf({"Date: Tue, 1 Dec 2026", "", "text"})},
        {"HTML only", Crlf({"Content-Type: text/html", "", "<p>x</p>"})},
    };
    for (const Row& row : rows) {
        auto message = Parse(row.text);
        Snapshot s;
        Drive([&] { return ShowMessageViewDialog(*message, 0, "Empty", 0); },
              [&] {
                  QDialog* dialog = WaitForDialog("Empty");
                  ASSERT_NE(dialog, nullptr);
                  OnGui([&] {
                      s = Read(dialog);
                      dialog->reject();
                  });
              });
        EXPECT_EQ(s.date, "") << row.name;
        EXPECT_TRUE(s.items.isEmpty()) << row.name;
        // The name is a char pointer, so it is turned into a string to compare the text and not
        // the address.
        if (std::string(row.name) == "HTML only") {
            EXPECT_EQ(s.body, "") << row.name;
        }
    }
}

// Builds a message whose only part is an attachment with the four bytes "data"; the line break
// after them belongs to the closing boundary. The filename goes between the quotes unescaped, so
// it must not contain a quote or a backslash itself.
std::string AttachmentNamed(const std::string& filename) {
    return Crlf(
        {"Subject: names", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b\"", "",
         "--b", "Content-Type: application/octet-stream",
         "Content-Disposition: attachment; filename=\"" + filename + "\"", "", "data", "--b--"});
}

// What the driver finds on disk while the dialog is open. The values are copied out because the
// files are gone by the time the checks run.
struct FileState {
    std::string directory;
    std::string name;
    mode_t directoryMode = 0;
    mode_t fileMode = 0;
    std::string bytes;
};

// GUI thread cannot tell the path: the files are found in the one private
// directory the dialog made below TMPDIR.
std::vector<std::string> PrivateDirectories(const std::string& tmp) {
    // Returns full paths, in no particular order, and an empty list if the directory can't be
    // opened. Tests use it both to find the copies and, after the dialog has ended, to see that
    // nothing was left.
    std::vector<std::string> found;
    if (DIR* dir = opendir(tmp.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // A match at position 0 is a test for the prefix; the same text further along in a
            // name doesn't count.
            if (std::string(entry->d_name).rfind("zepoview-", 0) == 0) {
                found.push_back(tmp + "/" + entry->d_name);
            }
        }
        closedir(dir);
    }
    return found;
}

// Names from messages: the label keeps the name, the file gets a safe one.
TEST_F(ViewingDialog, CopiesAttachmentsIntoAPrivateDirectoryUnderSafeNames) {
    struct Row {
        std::string filename;
        std::string label;
        std::string file;
    };
    const std::string longName = std::string(300, 'n') + ".txt";
    // Characters that don't fit a file name become underscores, so "../x" turns into the single
    // name ".._x" and can't lead out of the directory. The names ".." and the empty one are
    // replaced by a generated name. The long name has 300 + 4 = 304 characters and is cut to 251 +
    // 4 = 255, the longest name Linux file systems commonly take, with its extension kept.
    const Row rows[] = {
        {"a:b.txt", "a:b.txt", "a_b.txt"},
        {"../x", "../x", ".._x"},
        {"..", "..", "ATT1.ATT"},
        {"", "ATT1.ATT", "ATT1.ATT"},
        {longName, longName, std::string(251, 'n') + ".txt"},
        {"ctl\x01.txt", "ctl\x01.txt", "ctl_.txt"},
    };
    for (const Row& row : rows) {
        // Made anew for each row and before the dialog is shown, so TMPDIR is already set when the
        // dialog picks its place, and exactly one private directory can be found below it.
        TempDirectory tmp;
        auto message = Parse(AttachmentNamed(row.filename));
        QString label;
        FileState state;
        Drive([&] { return ShowMessageViewDialog(*message, 0, "Names", 0); },
              [&] {
                  QDialog* dialog = WaitForDialog("Names");
                  ASSERT_NE(dialog, nullptr);
                  // Plain file access, so it can run on the driver thread. It relies on the copies
                  // being complete by the time the dialog is visible, as there is no further wait.
                  const std::vector<std::string> dirs = PrivateDirectories(tmp.path());
                  ASSERT_EQ(dirs.size(), 1u);
                  struct stat info {};
                  stat(dirs[0].c_str(), &info);
                  // The mask keeps the permission bits together with the set-id and sticky bits
                  // and drops the file type, so the comparison with 0700 also fails if one of
                  // those extra bits is set.
                  state.directoryMode = info.st_mode & 07777;
                  const std::vector<std::string> files = Entries(dirs[0]);
                  ASSERT_EQ(files.size(), 1u);
                  state.name = files[0];
                  stat((dirs[0] + "/" + files[0]).c_str(), &info);
                  state.fileMode = info.st_mode & 07777;
                  std::ifstream in(dirs[0] + "/" + files[0], std::ios::binary);
                  state.bytes.assign(std::istreambuf_iterator<char>(in), {});
                  OnGui([&] {
                      label = dialog->findChild<QListWidget*>("1017")->item(0)->text();
                      dialog->reject();
                  });
              });
        EXPECT_EQ(label.toStdString(), row.label) << row.filename;
        EXPECT_EQ(state.name, row.file) << row.filename;
        EXPECT_EQ(state.directoryMode, 0700u) << row.filename;
        EXPECT_EQ(state.fileMode, 0600u) << row.filename;
        EXPECT_EQ(state.bytes, "data") << row.filename;
        // By the time the show call returns, the directory and the copies in it must be gone. The
        // check comes before the TempDirectory of this row removes everything itself.
        EXPECT_TRUE(PrivateDirectories(tmp.path()).empty()) << row.filename << ": left behind";
    }
}

// The second file of one name gets a number before its extension, while both list labels keep the
// name from the message.
TEST_F(ViewingDialog, TwoAttachmentsOfOneNameGetTwoFiles) {
    TempDirectory tmp;
    const std::string text = Crlf(
        {"Subject: twice", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b\"", "",
         "--b", "Content-Type: application/octet-stream",
         "Content-Disposition: attachment; filename=\"r.txt\"", "", "one", "--b",
         "Content-Type: application/octet-stream",
         "Content-Disposition: attachment; filename=\"r.txt\"", "", "two", "--b--"});
    auto message = Parse(text);
    std::vector<std::string> files;
    QStringList labels;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Twice", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Twice");
              ASSERT_NE(dialog, nullptr);
              const std::vector<std::string> dirs = PrivateDirectories(tmp.path());
              ASSERT_EQ(dirs.size(), 1u);
              files = Entries(dirs[0]);
              OnGui([&] {
                  auto* list = dialog->findChild<QListWidget*>("1017");
                  for (int i = 0; i < list->count(); ++i) labels << list->item(i)->text();
                  dialog->reject();
              });
          });
    // Entries sorts by byte value, and the dot comes before the digit 1, so "r.txt" is first.
    EXPECT_EQ(files, (std::vector<std::string>{"r.txt", "r1.txt"}));
    EXPECT_EQ(labels, (QStringList{"r.txt", "r.txt"}));
    EXPECT_TRUE(PrivateDirectories(tmp.path()).empty());
}

// GUI thread: opens the list's context menu (posted: the menu runs its own loop).
void OpenListMenu(QDialog* dialog) {
    auto* list = dialog->findChild<QListWidget*>("1017");
    // The slot runs the menu's loop and returns only once the menu is closed. Posting the signal
    // lets the surrounding OnGui return, so the driver can go on to find the menu. The list
    // pointer is captured by value because this function has ended by then.
    PostGui([list] {
        // Empty space right of the items: the menu depends on the selection only.
        emit list->customContextMenuRequested(QPoint(list->width() - 40, 12));
    });
}

// Null after 10 s, or if the open popup is not a menu. The pointer should be used only until the
// menu is closed, and a menu opened later has to be waited for again.
QMenu* WaitForListMenu() {
    QMenu* menu = nullptr;
    WaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

// States by visible text, without separators. A submenu counts as one entry under its own title,
// which is how "View" gets into the map.
std::map<QString, bool> MenuStates(QMenu* menu) {
    std::map<QString, bool> states;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) states[action->text()] = action->isEnabled();
    }
    return states;
}

TEST_F(ViewingDialog, ListMenuFollowsTheSelection) {
    auto empty = Parse(Crlf({"Subject: none", "", "body"}));
    std::map<QString, bool> states;
    Drive([&] { return ShowMessageViewDialog(*empty, 0, "Empty list", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Empty list");
              ASSERT_NE(dialog, nullptr);
              OnGui([&] { OpenListMenu(dialog); });
              QMenu* menu = WaitForListMenu();
              ASSERT_NE(menu, nullptr);
              OnGui([&] {
                  states = MenuStates(menu);
                  menu->close();
              });
          });
    // Comparing the whole map also shows what is absent: without a selection the menu has no Open
    // and no Save As entry at all.
    EXPECT_EQ(states, (std::map<QString, bool>{{"Select All", false}, {"View", true}}));

    auto message = Parse(FullMessage());
    std::map<QString, bool> one, two;
    bool largeChecked = false;
    int smallMode = -1;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "List menu", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("List menu");
              ASSERT_NE(dialog, nullptr);
              QListWidget* list = nullptr;
              OnGui([&] {
                  list = dialog->findChild<QListWidget*>("1017");
                  list->item(0)->setSelected(true);  // one file item
                  OpenListMenu(dialog);
              });
              QMenu* menu = WaitForListMenu();
              ASSERT_NE(menu, nullptr);
              OnGui([&] {
                  one = MenuStates(menu);
                  EXPECT_TRUE(testing::ScreenshotWithPopup(dialog, menu, "view-list-menu"));
                  // Closing the menu ends its loop. The next menu is opened only after that, with
                  // a second item added to the selection.
                  menu->close();
              });
              OnGui([&] {
                  list->item(1)->setSelected(true);
                  OpenListMenu(dialog);
              });
              menu = WaitForListMenu();
              ASSERT_NE(menu, nullptr);
              OnGui([&] {
                  two = MenuStates(menu);
                  QMenu* view = menu->findChild<QMenu*>("popupView");
                  largeChecked = view->actions()[0]->isChecked();
                  // Small Icons, chosen by the keyboard as a user would.
                  menu->setActiveAction(view->menuAction());
                  QTest::keyClick(menu, Qt::Key_Right);
                  // The Right key has opened the submenu, and entry 1 is then made the active one
                  // so that Return picks it. Entry 0, checked above, is the mode the list starts
                  // in.
                  view->setActiveAction(view->actions()[1]);
                  QTest::keyClick(view, Qt::Key_Return);
              });
              // The choice may take effect only after the menu's loop has ended, so the driver
              // waits for the list to change before it reads the icon size.
              WaitFor([&] { return list->viewMode() == QListView::ListMode; });
              OnGui([&] {
                  smallMode = list->iconSize().width();
                  EXPECT_TRUE(Screenshot(dialog, "view-small-icons"));
                  dialog->reject();
              });
          });
    // Looking up a text the menu doesn't have would add it as false, so each of these checks also
    // proves that the entry exists.
    EXPECT_TRUE(one["Open"]);
    EXPECT_TRUE(one["Save As..."]);
    EXPECT_TRUE(one["Select All"]);
    EXPECT_TRUE(two["Open"]);
    // Open works on several items, but Save As needs exactly one, so it is disabled with two
    // selected.
    EXPECT_FALSE(two["Save As..."]);
    EXPECT_TRUE(largeChecked);
    EXPECT_EQ(smallMode, 16);
}

TEST_F(ViewingDialog, ListKeysAndSelectAll) {
    auto message = Parse(FullMessage());
    int selectedByKeys = 0;
    int selectedByMenu = 0;
    QString focusAfterTab;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Keys", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Keys");
              ASSERT_NE(dialog, nullptr);
              OnGui([&] {
                  auto* list = dialog->findChild<QListWidget*>("1017");
                  list->setFocus();
                  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
                  selectedByKeys = static_cast<int>(list->selectedItems().size());
                  // Cleared in between, so that the second count comes from the menu command alone
                  // and not from the Ctrl+A before it.
                  list->clearSelection();
                  dialog->findChild<QAction*>("menu40008")->trigger();  // Select All, list focused
                  selectedByMenu = static_cast<int>(list->selectedItems().size());
                  QTest::keyClick(list, Qt::Key_Tab);
                  focusAfterTab = dialog->focusWidget()->objectName();
                  auto* subject = dialog->findChild<QLineEdit*>("1003");
                  subject->setFocus();
                  // The same key in a text box selects the text of that box and leaves the list's
                  // handling out of it.
                  QTest::keyClick(subject, Qt::Key_A, Qt::ControlModifier);
                  EXPECT_EQ(subject->selectedText(), "Quarterly figures");
                  dialog->reject();
              });
          });
    EXPECT_EQ(selectedByKeys, 6);
    EXPECT_EQ(selectedByMenu, 6);
    // Tab does not move the focus away from the list.
    EXPECT_EQ(focusAfterTab, "1017");
}

// The Copy button follows the focused box's selection (100 ms timer); the
// Edit menu's Copy is set when the menu opens.
TEST_F(ViewingDialog, CopyFollowsTheSelection) {
    auto message = Parse(FullMessage());
    bool menuCopy = false;
    QString copied;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Copy", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Copy");
              ASSERT_NE(dialog, nullptr);
              QAction* button = nullptr;
              OnGui([&] {
                  button = dialog->findChild<QAction*>("tool1014");
                  auto* subject = dialog->findChild<QLineEdit*>("1003");
                  subject->setFocus();
                  // Nine characters from the start cover exactly "Quarterly", which is what must
                  // reach the clipboard.
                  subject->setSelection(0, 9);
              });
              // The wait runs on the driver thread between two OnGui calls, because the timer that
              // updates the button can fire only while the GUI thread is free to run its event
              // loop.
              EXPECT_TRUE(WaitFor([&] { return button->isEnabled(); }));
              OnGui([&] {
                  QMenu* edit = dialog->findChild<QMenu*>("popupEdit");
                  // Sends the signal a real opening would send, so the Copy entry is updated
                  // without a menu loop that would block this call.
                  emit edit->aboutToShow();
                  menuCopy = dialog->findChild<QAction*>("menu40006")->isEnabled();
                  dialog->findChild<QAction*>("menu40006")->trigger();
                  copied = QApplication::clipboard()->text();
                  dialog->findChild<QLineEdit*>("1003")->deselect();
              });
              EXPECT_TRUE(WaitFor([&] { return !button->isEnabled(); }));
              OnGui([&] { dialog->reject(); });
          });
    EXPECT_TRUE(menuCopy);
    EXPECT_EQ(copied, "Quarterly");
}

// Double click on an encapsulated message opens it nested: caption
// "Untitled", no Reply, Reply to All or Forward, Save As as the opener's.
TEST_F(ViewingDialog, OpensEncapsulatedMessagesNested) {
    TempDirectory tmp;
    auto message = Parse(FullMessage());
    Snapshot nestedState;
    std::size_t directoriesWhileNested = 0;
    const EngineStatus result =
        Drive([&] { return ShowMessageViewDialog(*message, 0, "Opener", 15); },
              [&] {
                  QDialog* dialog = WaitForDialog("Opener");
                  ASSERT_NE(dialog, nullptr);
                  OnGui([&] {
                      auto* list = dialog->findChild<QListWidget*>("1017");
                      QWidget* viewport = list->viewport();
                      const QPoint at = list->visualItemRect(list->item(5)).center();
                      // An item view takes a double click only on the item it last saw pressed,
                      // and otherwise treats it as a plain press. The press and release before it
                      // set that item.
                      QTest::mousePress(viewport, Qt::LeftButton, {}, at);
                      QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
                      QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
                  });
                  QDialog* nested = WaitForDialog("Untitled");
                  ASSERT_NE(nested, nullptr);
                  // One directory in all: the opener's. The nested message has no attachments, and
                  // none is added for it.
                  directoriesWhileNested = PrivateDirectories(tmp.path()).size();
                  OnGui([&] {
                      nestedState = Read(nested);
                      EXPECT_TRUE(Screenshot(nested, "view-nested"));
                      QTest::keyClick(nested, Qt::Key_Escape);
                  });
                  // Both nested dialogs have the caption "Untitled". The first must be gone before
                  // the next is looked for, or the search could return the one that is closing.
                  EXPECT_TRUE(WaitFor([&] { return testing::FindDialog("Untitled") == nullptr; }));
                  OnGui([&] {
                      // The multipart entity opens nested too, under its own subject.
                      auto* list = dialog->findChild<QListWidget*>("1017");
                      // The double click left item 5 selected. Without this, Return would not act
                      // on item 3 alone.
                      list->clearSelection();
                      list->item(3)->setSelected(true);
                      QTest::keyClick(list, Qt::Key_Return);
                  });
                  QDialog* entity = WaitForDialog("Untitled");
                  ASSERT_NE(entity, nullptr);
                  OnGui([&] {
                      EXPECT_EQ(entity->findChild<QPlainTextEdit*>("1004")->toPlainText(), "inner");
                      entity->reject();
                  });
                  EXPECT_TRUE(WaitFor([&] { return testing::FindDialog("Untitled") == nullptr; }));
                  // After two nested dialogs the opener still takes commands, and its own Forward
                  // decides the result of the show call.
                  OnGui([&] { dialog->findChild<QAction*>("menu40024")->trigger(); });
              });
    EXPECT_EQ(result, status::kViewForward);
    EXPECT_EQ(nestedState.from, "gil@example.com");
    EXPECT_EQ(nestedState.body, "Inner body.");
    // The opener was given options 15, yet the reply and forward commands are off in the nested
    // dialog. Only Save As is carried over.
    for (int command : {40022, 40023, 40024}) EXPECT_FALSE(nestedState.menu[command]);
    EXPECT_TRUE(nestedState.menu[40025]);
    EXPECT_EQ(directoriesWhileNested, 1u);
    EXPECT_TRUE(PrivateDirectories(tmp.path()).empty());
}

// GUI thread: the file dialog the save commands show, once it is up.
QFileDialog* WaitForFileDialog() {
    QFileDialog* found = nullptr;
    WaitFor([&] {
        found = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return found != nullptr && found->isVisible();
    });
    return found;
}

// Waits for a message box on top. An empty name accepts any box, which is needed when it isn't
// known which box comes first; null after 10 s.
QMessageBox* WaitForBox(const QString& name) {
    QMessageBox* found = nullptr;
    WaitFor([&] {
        found = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return found != nullptr && found->isVisible() &&
               (name.isEmpty() || found->objectName() == name);
    });
    return found;
}

// Chooses path in the file dialog; the proposed name comes back.
QString ChooseInFileDialog(const QString& path) {
    QFileDialog* files = WaitForFileDialog();
    // This text can't equal a proposed name, so a missing file dialog fails the caller's
    // comparison and no null pointer is used.
    if (files == nullptr) return QStringLiteral("<no file dialog>");
    QString proposed;
    OnGui([&] {
        auto* name = files->findChild<QLineEdit*>("fileNameEdit");
        proposed = name->text();
        name->setText(path);
        // Accepting may bring up the question about replacing a file, which runs a loop of its
        // own, so the call is posted. It goes by name because QFileDialog's accept is protected.
        PostGui([files] { QMetaObject::invokeMethod(files, "accept"); });
    });
    return proposed;
}

// A file that can't be opened reads as an empty string, so a comparison with the expected content
// fails without a separate check.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ViewingDialog, SavesAttachmentsAndReportsAFailedSave) {
    TempDirectory tmp;
    auto message = Parse(FullMessage());
    const std::string saved = tmp.path() + "/saved.csv";
    QString proposed;
    QString failureText;
    QString failureTitle;
    bool stopIcon = false;
    const EngineStatus result = Drive(
        [&] { return ShowMessageViewDialog(*message, 0, "Save", 0); },
        [&] {
            QDialog* dialog = WaitForDialog("Save");
            ASSERT_NE(dialog, nullptr);
            auto saveSelected = [&] {
                OnGui([&] { OpenListMenu(dialog); });
                QMenu* menu = WaitForListMenu();
                ASSERT_NE(menu, nullptr);
                OnGui([&] {
                    for (QAction* action : menu->actions()) {
                        // Makes the entry active and then presses Return, so the menu closes with
                        // that choice as it would for a user.
                        if (action->text() == "Save As...") menu->setActiveAction(action);
                    }
                    QTest::keyClick(menu, Qt::Key_Return);
                });
            };
            OnGui([&] { dialog->findChild<QListWidget*>("1017")->item(2)->setSelected(true); });
            saveSelected();
            proposed = ChooseInFileDialog(QString::fromStdString(saved));
            // Waits for the file and also for the viewing dialog to be the active modal window
            // again. Otherwise the second save could start while the file dialog is still closing.
            EXPECT_TRUE(WaitFor([&] {
                return access(saved.c_str(), F_OK) == 0 &&
                       QApplication::activeModalWidget() == dialog;
            }));
            // A device that takes no bytes: the replacement is confirmed, the save fails.
            saveSelected();
            ChooseInFileDialog(QStringLiteral("/dev/full"));
            QMessageBox* confirm = WaitForBox(QString());
            ASSERT_NE(confirm, nullptr);
            OnGui([&] {
                // The first box may be the question about replacing or already the failure
                // message. Only the question is answered here, with a posted click since the
                // failure box may follow from it; the failure box is left for the wait below.
                if (confirm->objectName() != "messageBox") {
                    QAbstractButton* yes = confirm->button(QMessageBox::Yes);
                    PostGui([yes] { yes->click(); });
                }
            });
            QMessageBox* box = WaitForBox(QStringLiteral("messageBox"));
            ASSERT_NE(box, nullptr);
            OnGui([&] {
                failureText = box->text();
                failureTitle = box->windowTitle();
                stopIcon = box->icon() == QMessageBox::Critical;
                EXPECT_TRUE(testing::ScreenshotWithPopup(dialog, box, "view-save-failed"));
                box->accept();
            });
            // The box must be gone before the dialog is closed, so that the error has fully
            // returned to the dialog.
            EXPECT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == dialog; }));
            OnGui([&] { dialog->reject(); });
        });
    EXPECT_EQ(result, status::kViewClosed);
    // The file dialog proposes the safe file name, not the label "a:b.csv" that the list shows.
    EXPECT_EQ(proposed, "a_b.csv");
    EXPECT_EQ(ReadFile(saved), "1,2,3");
    EXPECT_EQ(failureText, "Unable to save the file.");
    EXPECT_EQ(failureTitle, "Error");
    EXPECT_TRUE(stopIcon);
}

TEST_F(ViewingDialog, SavesTheMessageAsAFileWithTheEmlExtension) {
    TempDirectory tmp;
    auto message = Parse(FullMessage());
    QString proposed;
    // Option 8 alone is enough to enable Save As for the whole message.
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Save message", 8); },
          [&] {
              QDialog* dialog = WaitForDialog("Save message");
              ASSERT_NE(dialog, nullptr);
              OnGui([&] {
                  QAction* save = dialog->findChild<QAction*>("menu40025");
                  // The command shows the file dialog and would hold up OnGui until that is
                  // closed, so it is posted. The action pointer is captured by value because the
                  // surrounding lambda ends first.
                  PostGui([save] { save->trigger(); });
              });
              proposed = ChooseInFileDialog(QString::fromStdString(tmp.path() + "/copy"));
              // The path chosen has no extension, and ".eml" is added to it: "copy" is written as
              // "copy.eml".
              const std::string copy = tmp.path() + "/copy.eml";
              EXPECT_TRUE(WaitFor([&] {
                  return access(copy.c_str(), F_OK) == 0 &&
                         qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) == nullptr;
              }));
              OnGui([&] { dialog->reject(); });
          });
    EXPECT_EQ(proposed, "Quarterly figures");
    // The line ends are written as CRLF, as they were in the parsed text.
    EXPECT_NE(ReadFile(tmp.path() + "/copy.eml").find("Subject: Quarterly figures\r\n"),
              std::string::npos);
}

// Start failure frees the block, the caption and the owned message (the
// sanitizer build finds a leak) and leaves no directory.
TEST_F(ViewingDialog, StartFailureGivesMinusFiveAndLeavesNothing) {
    TempDirectory tmp;
    // Stands in for the toolkit's start and reports that it did not start. TearDown removes it
    // again. The show calls need no Drive, because they return without ever opening a dialog.
    SetRuntimeStartForTests([](bool& started) {
        started = false;
        return status::kFailed;
    });
    auto message = Parse(FullMessage());
    const MimeEntityNode* entity = AttachmentAt(*message, 3);
    ASSERT_NE(entity, nullptr);
    // Fails once through the entity entry and once through the message entry with a null caption,
    // so both clean-up paths run.
    EXPECT_EQ(ShowEntityViewDialog(*entity, 0, "Fails", 15), status::kFailed);
    EXPECT_EQ(ShowMessageViewDialog(*message, 0, nullptr, 0), status::kFailed);
    EXPECT_TRUE(PrivateDirectories(tmp.path()).empty());
}

TEST_F(ViewingDialog, EntryPointChecksAndOwners) {
    EXPECT_EQ(EmlShowViewDialog(nullptr, 0, "x", 0), status::kInvalidHandle);
    EmlHandle* outgoing = nullptr;
    ASSERT_EQ(EmlCreateMessage(&outgoing), status::kSuccess);
    // A valid handle is not enough: one made for a new message to be sent is refused just like a
    // null handle.
    EXPECT_EQ(EmlShowViewDialog(outgoing, 0, "x", 0), status::kInvalidHandle);
    EmlReleaseHandle(&outgoing);

    auto message = Parse(FullMessage());
    // No display offscreen: any owner is refused.
    EXPECT_EQ(ShowMessageViewDialog(*message, 12345, "Owner", 0), status::kInvalidWindow);

    // An entity shown through a handle of kind 3.
    const std::string path = ::testing::TempDir() + "/entry.eml";
    {
        // The inner block closes the stream, and with it writes out the buffered text, before the
        // file is loaded by path.
        std::ofstream out(path, std::ios::binary);
        out << FullMessage();
    }
    EmlHandle* parsed = nullptr;
    ASSERT_EQ(EmlLoadMessage(&parsed, path.c_str()), status::kSuccess);
    EmlHandle* entity = nullptr;
    // Attachments are counted from 0 here as in the list, so 3 is the multipart/alternative part.
    // The body "inner" checked below confirms it.
    ASSERT_EQ(EmlGetAttachment(parsed, 3, &entity), status::kSuccess);
    QString body;
    const EngineStatus result =
        Drive([&] { return EmlShowViewDialog(entity, 0, "Entity", 15); },
              [&] {
                  QDialog* dialog = WaitForDialog("Entity");
                  ASSERT_NE(dialog, nullptr);
                  OnGui([&] {
                      body = dialog->findChild<QPlainTextEdit*>("1004")->toPlainText();
                      dialog->findChild<QAction*>("menu40023")->trigger();
                  });
              });
    EXPECT_EQ(result, status::kViewReplyAll);
    EXPECT_EQ(body, "inner");
    EXPECT_EQ(Drive([&] { return EmlShowViewDialog(parsed, 0, nullptr, 0); },
                    [&] {
                        // A null caption gives a dialog with an empty title, and that is what the
                        // search looks for.
                        QDialog* dialog = WaitForDialog("");
                        ASSERT_NE(dialog, nullptr);
                        OnGui([&] { dialog->reject(); });
                    }),
              status::kViewClosed);
    EmlReleaseHandle(&entity);
    EmlReleaseHandle(&parsed);
    std::remove(path.c_str());
}

// Two host threads' dialogs are independent: the first ends while the
// second stays open.
TEST_F(ViewingDialog, TwoHostThreadsDialogsEndIndependently) {
    auto first = Parse(FullMessage());
    auto second = Parse(FullMessage());
    // Atomic because the second host thread writes them while this test runs on other threads.
    std::atomic<EngineStatus> secondResult{0};
    std::atomic<bool> secondReturned{false};
    bool secondOpenAfterFirst = false;
    const EngineStatus firstResult =
        Drive([&] { return ShowMessageViewDialog(*first, 0, "First", 1); },
              [&] {
                  std::thread other([&] {
                      secondResult = ShowMessageViewDialog(*second, 0, "Second", 4);
                      secondReturned = true;
                  });
                  QDialog* a = WaitForDialog("First");
                  QDialog* b = WaitForDialog("Second");
                  // EXPECT on purpose: an ASSERT would return while the thread is still joinable,
                  // and destroying such a std::thread ends the process. The null tests below serve
                  // the same end, so that the join is reached.
                  EXPECT_NE(a, nullptr);
                  EXPECT_NE(b, nullptr);
                  if (a != nullptr) OnGui([&] { a->findChild<QAction*>("menu40022")->trigger(); });
                  // Gives a wrongly linked second dialog time to close before it is looked for.
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  OnGui([&] { secondOpenAfterFirst = testing::FindDialog("Second") != nullptr; });
                  if (b != nullptr) OnGui([&] { b->findChild<QAction*>("menu40024")->trigger(); });
                  other.join();
              });
    EXPECT_EQ(firstResult, status::kViewReply);
    EXPECT_TRUE(secondOpenAfterFirst);
    EXPECT_TRUE(secondReturned);
    EXPECT_EQ(secondResult.load(), status::kViewForward);
}

// The GUI thread ends with the toolkit and starts again with the next dialog.
TEST_F(ViewingDialog, ToolkitUnloadsAndLoadsAgain) {
    auto message = Parse(FullMessage());
    // The second round is the real check: it needs a new application object after the first one
    // was taken down.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Drive([&] { return ShowMessageViewDialog(*message, 0, "Round", 0); },
                        [&] {
                            QDialog* dialog = WaitForDialog("Round");
                            ASSERT_NE(dialog, nullptr);
                            OnGui([&] { dialog->reject(); });
                        }),
                  status::kViewClosed)
            << round;
        // Drive has joined its driver thread by now, so no other thread is using the application
        // when it is taken down. Afterwards no instance may remain.
        UnloadToolkit();
        EXPECT_EQ(QCoreApplication::instance(), nullptr) << round;
    }
}

// Growth and shrinkage go to the body; the list keeps its height and its
// margin above the bottom border.
TEST_F(ViewingDialog, ResizingMovesTheListAndSizesTheBody) {
    auto message = Parse(FullMessage());
    QRect smallBody, smallList, largeBody, largeList;
    QSize smallClient, largeClient;
    int margin = 0;
    int gap = 0;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Resize", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Resize");
              ASSERT_NE(dialog, nullptr);
              OnGui([&] {
                  QWidget* body = dialog->findChild<QWidget*>("1004");
                  QWidget* list = dialog->findChild<QWidget*>("1017");
                  // The margin and gap are read from the dialog as it opens and serve as the
                  // measure for both later sizes, so the test has no pixel values of its own for
                  // them.
                  margin = dialog->findChild<QWidget*>("1005")->x();
                  gap = list->y() - (body->y() + body->height());
                  // Too small for everything, so the body has to give up all its height while the
                  // list keeps its own. The second size below has room to spare.
                  dialog->resize(300, 120);
                  QCoreApplication::processEvents();
                  smallBody = body->geometry();
                  smallList = list->geometry();
                  // The parent's size is taken and not the dialog's, because widget positions are
                  // relative to the parent.
                  smallClient = list->parentWidget()->size();
                  dialog->resize(900, 700);
                  QCoreApplication::processEvents();
                  largeBody = body->geometry();
                  largeList = list->geometry();
                  largeClient = list->parentWidget()->size();
                  dialog->reject();
              });
          });
    EXPECT_EQ(smallBody.height(), 0);
    EXPECT_EQ(smallList.height(), largeList.height());
    // QRect's bottom and right are the last pixel inside: y 10 and height 20 give bottom 29.
    // Adding 1 gives the true edge.
    EXPECT_EQ(largeList.bottom() + 1, largeClient.height() - margin);
    EXPECT_EQ(smallList.bottom() + 1, smallClient.height() - margin);
    EXPECT_EQ(largeBody.right() + 1, largeClient.width() - margin);
    // Checked for the large size only, as the small one has squeezed the body to height 0.
    EXPECT_EQ(largeList.y() - (largeBody.y() + largeBody.height()), gap);
}

// Tooltips come from the string table by command number.
TEST_F(ViewingDialog, TooltipsByCommandNumber) {
    auto message = Parse(FullMessage());
    std::map<int, QString> tips;
    Drive([&] { return ShowMessageViewDialog(*message, 0, "Tips", 0); },
          [&] {
              QDialog* dialog = WaitForDialog("Tips");
              ASSERT_NE(dialog, nullptr);
              for (int command : {1018, 1019, 1020, 1012, 1013, 1014, 1015}) {
                  OnGui([&] {
                      QWidget* button =
                          dialog->findChild<QWidget*>(QStringLiteral("tool%1").arg(command));
                      // Sends the tooltip request straight to the button, with no need to move the
                      // pointer and wait. Buttons that are disabled, such as Undo, must answer it
                      // too.
                      QHelpEvent help(QEvent::ToolTip, QPoint(2, 2),
                                      button->mapToGlobal(QPoint(2, 2)));
                      QApplication::sendEvent(button, &help);
                      tips[command] = QToolTip::text();
                      QToolTip::hideText();
                  });
              }
              OnGui([&] { dialog->reject(); });
          });
    EXPECT_EQ(tips, (std::map<int, QString>{{1018, "Reply"},
                                            {1019, "Reply to All"},
                                            {1020, "Forward"},
                                            {1012, "Undo"},
                                            {1013, "Cut"},
                                            {1014, "Copy"},
                                            {1015, "Paste"}}));
}

// No private directory can be made: the items stay listed without files,
// a double click on empty space or on such an item opens nothing, and Save
// As still writes the attachment.
TEST_F(ViewingDialog, ItemsWithoutFilesStayListedAndSaveable) {
    TempDirectory saveTo;
    // Must come after the TempDirectory above, which sets TMPDIR to itself. Its destructor unsets
    // the variable, so this value doesn't reach later tests.
    setenv("TMPDIR", "/proc", 1);  // takes no new directories
    auto message = Parse(FullMessage());
    QStringList labels;
    int dialogsAfterClicks = 0;
    const std::string saved = saveTo.path() + "/kept.csv";
    const EngineStatus result =
        Drive([&] { return ShowMessageViewDialog(*message, 0, "No files", 0); },
              [&] {
                  QDialog* dialog = WaitForDialog("No files");
                  ASSERT_NE(dialog, nullptr);
                  OnGui([&] {
                      auto* list = dialog->findChild<QListWidget*>("1017");
                      for (int i = 0; i < list->count(); ++i) labels << list->item(i)->text();
                      QWidget* viewport = list->viewport();
                      const QPoint empty(viewport->width() - 5, viewport->height() - 5);
                      const QPoint file = list->visualItemRect(list->item(0)).center();
                      // First a point near the lower right corner, away from the items, then the
                      // middle of item 0, which has no file behind it.
                      for (const QPoint& at : {empty, file}) {
                          QTest::mousePress(viewport, Qt::LeftButton, {}, at);
                          QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
                          QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
                      }
                      for (QWidget* widget : QApplication::topLevelWidgets()) {
                          dialogsAfterClicks +=
                              qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible();
                      }
                      // The clicks may have left item 0 selected, and Save As is offered only for
                      // a single item.
                      list->clearSelection();
                      list->item(2)->setSelected(true);
                      OpenListMenu(dialog);
                  });
                  QMenu* menu = WaitForListMenu();
                  ASSERT_NE(menu, nullptr);
                  OnGui([&] {
                      for (QAction* action : menu->actions()) {
                          if (action->text() == "Save As...") menu->setActiveAction(action);
                      }
                      QTest::keyClick(menu, Qt::Key_Return);
                  });
                  ChooseInFileDialog(QString::fromStdString(saved));
                  EXPECT_TRUE(WaitFor([&] {
                      return access(saved.c_str(), F_OK) == 0 &&
                             QApplication::activeModalWidget() == dialog;
                  }));
                  OnGui([&] { dialog->reject(); });
              });
    EXPECT_EQ(result, status::kViewClosed);
    // Without a directory the unnamed parts are not told apart: all three show ATT1.ATT, where the
    // default view numbers them 1 to 3.
    EXPECT_EQ(labels, (QStringList{"ATT1.ATT", "ATT1.ATT", "a:b.csv", "Multipart Entity",
                                   "ATT1.ATT", "Untitled Message"}));
    // The only visible dialog is the viewing dialog itself, so neither double click opened one.
    EXPECT_EQ(dialogsAfterClicks, 1);
    EXPECT_EQ(ReadFile(saved), "1,2,3");
}

// Work a dialog hands back runs on the host thread that waits for it.
TEST_F(ViewingDialog, ToolkitRunsHandedBackWorkOnTheWaitingThread) {
    const toolkit::Api* api = LoadToolkit();
    ASSERT_NE(api, nullptr);
    // Lives on this test's stack and is shared with both callbacks through a void pointer, which
    // works because RunDialog returns only after the dialog has ended.
    struct Context {
        const toolkit::Api* api;
        std::thread::id ranOn;
        int runs = 0;
        std::int32_t handedBack = 0;
    } context{api, {}, 0, 0};
    // The braces set every callback not assigned here to null. The lambdas capture nothing, so
    // they convert to plain function pointers and get their state through the context.
    toolkit::Handler handler{};
    handler.context = &context;
    handler.start = [](void* c, toolkit::Window* window) {
        auto* self = static_cast<Context*>(c);
        self->handedBack = self->api->RunOnCaller(
            window,
            [](void* w) {
                auto* work = static_cast<Context*>(w);
                work->ranOn = std::this_thread::get_id();
                ++work->runs;
            },
            self);
        return std::int32_t{42};  // ends the dialog at once with this result
    };
    // No driver is needed, as the start callback ends the dialog itself. The 42 it returns must
    // come back unchanged as the result.
    EXPECT_EQ(api->RunDialog(&ViewDialogTemplate(), "Work", 0, &handler), 42);
    EXPECT_EQ(context.handedBack, 1);
    EXPECT_EQ(context.runs, 1);
    // This thread is the one waiting in RunDialog, so the work must have run on it and not on the
    // GUI thread. The count above shows that it ran exactly once.
    EXPECT_EQ(context.ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace eml::dialogs
