// The viewing dialog end to end on a virtual X display: a host's own xcb
// window owns the dialog of its message object (ZEPOMessage.ShowViewDialog); the dialog is found by
// its caption, centred over the owner, and the Forward button is clicked through the X server.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QToolButton>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "automation/message_object.h"
#include "automation/smtp_test_util.h"
#include "dialogs/viewing_dialog.h"
#include "gui_driver.h"
#include "parser/mime_tree.h"
#include "platform/toolkit_loader.h"
#include "transport/real_servers.h"

// Runs the viewing and compose dialogs against a real X server and drives them with mouse and
// keyboard input from outside the toolkit. The suite starts one Xvfb, publishes its number through
// DISPLAY, and the xcb owner window, the toolkit and the xdotool and import commands all reach the
// same server through that variable. In the two interactive tests the first callable given to
// Drive opens the dialog and yields its result, while the second finds the window, clicks in it
// and fills variables that are checked after Drive returns. The toolkit must be unloaded before
// the server is stopped.
extern char** environ;

namespace eml::dialogs {
namespace {

using testing::Drive;
using testing::OnGui;
using testing::WaitForDialog;

// Collects standard output only and drops the exit status, so callers judge success by the text. A
// pipe that can't be opened gives an empty string, the same as a command that prints nothing.
// Longer lines arrive in pieces of up to 255 characters and are joined again.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    return out;
}

// The shell's command -v prints something only when it can resolve the name, so any output counts
// as present.
bool Have(const char* program) {
    return RunCommand(std::string("command -v ") + program + " 2>/dev/null").size() > 0;
}

// An Xvfb server of the test's own, found by the display number it writes.
class VirtualDisplay {
  public:
    // Returns true only once the server has reported its display number. After a false result
    // display() stays empty, which SetUp uses to skip.
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        // The child inherits the write end under the same descriptor number, so the number can be
        // passed as text on the command line.
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own copy of the write end. Otherwise, if Xvfb exited without
        // writing a number, the read below would never see end of file and would block forever.
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            // Keeps the destructor from signalling or waiting for a process that was never
            // started.
            pid_ = 0;
            return false;
        }
        // Xvfb picks the display itself and writes its number followed by a newline: "7\n" becomes
        // ":7". The read also serves as the wait for start-up.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    ~VirtualDisplay() {
        // The guard matters because kill with pid 0 would signal the test's own process group.
        // Waiting afterwards reaps the child, also when Start failed after the spawn.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = 0;
    std::string display_;
};

// The host's window: 640 x 480 at (200, 150), mapped.
struct OwnerWindow {
    xcb_connection_t* x = nullptr;
    xcb_window_t id = 0;

    // Connects to the display named in DISPLAY, so the suite's set-up has to run first. A failed
    // connection still leaves a non-null x, which the destructor releases with xcb_disconnect.
    bool Create(int left, int top) {
        x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x) != 0) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        id = xcb_generate_id(x);
        // The values must follow the bit order of the mask: background pixel first, then
        // override-redirect. The latter keeps a window manager from moving or reparenting the
        // window, so its position stays as requested.
        const uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<int16_t>(left),
                          static_cast<int16_t>(top), 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        const char title[] = "Owner";
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        xcb_map_window(x, id);
        // Requests are only queued until flushed. Waiting for this reply ensures the server has
        // handled the creation and mapping before the id is handed to another connection.
        free(xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr));  // a round trip
        return true;
    }
    ~OwnerWindow() {
        if (x != nullptr) xcb_disconnect(x);
    }
};

class ViewingDialogOnX : public ::testing::Test {
  protected:
    // Any early return leaves display_ null or its name empty, and each test then skips instead of
    // failing.
    static void SetUpTestSuite() {
        if (!Have("Xvfb") || !Have("xdotool") || !Have("import")) return;
        display_ = new VirtualDisplay;
        if (!display_->Start()) return;
        setenv("DISPLAY", display_->display().c_str(), 1);
        // Removes overrides that could steer Qt to another platform, such as an offscreen one,
        // where xdotool would find no window.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        // No session bus here: Qt is told so instead of half-connecting to one.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    static void TearDownTestSuite() {
        UnloadToolkit();  // before its display goes
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        if (display_ == nullptr || display_->display().empty()) {
            GTEST_SKIP() << "no Xvfb, xdotool or import";
        }
    }
    // Static because one server serves the whole suite; created and deleted in the suite's set-up
    // and tear-down.
    static VirtualDisplay* display_;
};

VirtualDisplay* ViewingDialogOnX::display_ = nullptr;

constexpr char kMessageText[] =
    "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: On X\r\n"
    "Date: Tue, 1 Dec 2026 10:20:30 +0100\r\n\r\nShown on a virtual display.\r\n";

std::unique_ptr<ParsedMessage> Message() {
    const std::string text = kMessageText;
    auto message = std::make_unique<ParsedMessage>();
    EXPECT_EQ(ParseMessageText(*message, std::string_view(text)), 1);
    return message;
}

// xdotool's --shell geometry: X, Y, WIDTH, HEIGHT.
std::map<std::string, int> Geometry(const std::string& window) {
    std::map<std::string, int> values;
    std::istringstream lines(RunCommand("xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
    }
    return values;
}

TEST_F(ViewingDialogOnX, OwnedByAHostWindowCentredOverItAndForwardClicked) {
    OwnerWindow owner;
    ASSERT_TRUE(owner.Create(200, 150));
    // The host's message object, loaded from the same text as a file.
    const std::string path = "/tmp/eml_xvfb_" + std::to_string(getpid()) + ".eml";
    {
        std::ofstream file(path, std::ios::binary);
        file << kMessageText;
    }
    runtime::Ref<automation::IZEPOMessage> message;
    ASSERT_EQ(automation::CreateMessageObject(nullptr, automation::IZEPOMessage::kIid,
                                              reinterpret_cast<void**>(message.Put())),
              runtime::kOk);
    const std::u16string widePath(path.begin(), path.end());  // ASCII
    runtime::String name = runtime::AllocString(widePath);
    std::int16_t loaded = 0;
    ASSERT_EQ(message->LoadMessage(name, &loaded), runtime::kOk);
    runtime::FreeString(name);
    // Removed before loaded is checked, so a load that reports something other than 1 doesn't
    // leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(loaded, 1);
    std::map<std::string, int> geometry;
    std::string screenshot;
    runtime::String caption = runtime::AllocString(u"View on X");
    const EngineStatus result = Drive(
        [&] {
            std::int16_t code = 0;
            message->ShowViewDialog(static_cast<std::int32_t>(owner.id), caption,
                                    static_cast<automation::VIEWDLGOPTIONS>(15), &code);
            return static_cast<EngineStatus>(code);
        },
        [&] {
            QDialog* dialog = WaitForDialog("View on X");
            ASSERT_NE(dialog, nullptr);
            // The search waits until a visible window matches, and timeout ends it after 10
            // seconds with empty output. The anchors demand the whole caption. Should several ids
            // be printed, the first line is used.
            const std::string found =
                RunCommand("timeout 10 xdotool search --sync --onlyvisible --name '^View on X$'");
            ASSERT_FALSE(found.empty());
            const std::string window = found.substr(0, found.find('\n'));
            geometry = Geometry(window);
            screenshot = testing::ScreenshotDir() + "/xvfb-over-owner.png";
            RunCommand("import -window root '" + screenshot + "'");
            QPoint forward;
            // Widgets are read inside OnGui, while the commands run outside it. The button's
            // centre is mapped to global coordinates because xdotool moves the pointer in screen
            // coordinates.
            OnGui([&] {
                QWidget* button = dialog->findChild<QWidget*>("tool1020");
                forward = button->mapToGlobal(button->rect().center());
            });
            RunCommand("xdotool mousemove --sync " + std::to_string(forward.x()) + " " +
                       std::to_string(forward.y()) + " click 1");
        });
    runtime::FreeString(caption);
    EXPECT_EQ(result, status::kViewForward);
    // A failed ASSERT inside the callable leaves only that callable, so the test gets here with an
    // empty map. Without this check, operator[] below would supply zeros.
    ASSERT_EQ(geometry.count("WIDTH"), 1u);
    const int centreX = geometry["X"] + geometry["WIDTH"] / 2;
    const int centreY = geometry["Y"] + geometry["HEIGHT"] / 2;
    // The owner's centre is (200 + 320, 150 + 240) = (520, 390). A dialog 601 wide at X 220 gives
    // 220 + 300 = 520; the two pixels of slack absorb such rounding.
    EXPECT_LE(std::abs(centreX - (200 + 320)), 2) << geometry["X"] << " " << geometry["WIDTH"];
    EXPECT_LE(std::abs(centreY - (150 + 240)), 2) << geometry["Y"] << " " << geometry["HEIGHT"];
    EXPECT_EQ(access(screenshot.c_str(), F_OK), 0);
}

TEST_F(ViewingDialogOnX, AnIdThatIsNoWindowIsRefused) {
    OwnerWindow gone;
    ASSERT_TRUE(gone.Create(0, 0));
    xcb_destroy_window(gone.x, gone.id);
    // Waiting for a reply makes sure the destroy request has been processed. The window is gone,
    // so the reply is null, which free accepts.
    free(xcb_get_geometry_reply(gone.x, xcb_get_geometry(gone.x, gone.id), nullptr));
    auto message = Message();
    EXPECT_EQ(ShowMessageViewDialog(*message, gone.id, "Bad owner", 0), status::kInvalidWindow);
    // X resource ids have their top three bits clear, so this value can't name a window.
    EXPECT_EQ(ShowMessageViewDialog(*message, 0xFFFFFFFFu, "Bad owner", 0), status::kInvalidWindow);
}

// ZEPOSmtp.ShowSendDialog owned by a host's xcb window: To and Subject are
// typed and Send is clicked through the X server; the aiosmtpd server on
// loopback stores the message.
TEST_F(ViewingDialogOnX, ComposeDialogTypedAndSentThroughTheXServer) {
    eml::testing::SmtpTestServer server;
    if (!server.Start()) GTEST_SKIP() << "SMTP test server unavailable: " << server.Why();
    using namespace eml::automation;
    using namespace eml::automation::testing;
    OwnerWindow owner;
    ASSERT_TRUE(owner.Create(200, 150));
    Ref<IZEPOSmtp> smtp = NewSmtp();
    std::int16_t r = 0;
    ASSERT_EQ(smtp->put_ServerAddress(Bstr("127.0.0.1")), runtime::kOk);
    ASSERT_EQ(smtp->put_ServerPort(server.Port()), runtime::kOk);
    ASSERT_EQ(smtp->put_TextualBody(Bstr("Typed on a virtual display.")), runtime::kOk);
    ASSERT_EQ(smtp->AddAuthor(nullptr, Bstr("ann@a.example"), &r), runtime::kOk);
    std::string screenshot;
    const EngineStatus result = Drive(
        [&] {
            EXPECT_EQ(smtp->ShowSendDialog(static_cast<std::int32_t>(owner.id),
                                           Bstr("Compose on X"), CDLG_DEFAULT, &r),
                      runtime::kOk);
            return static_cast<EngineStatus>(r);
        },
        [&] {
            QDialog* dialog = WaitForDialog("Compose on X");
            ASSERT_NE(dialog, nullptr);
            const std::string found = RunCommand(
                "timeout 10 xdotool search --sync --onlyvisible --name '^Compose on X$'");
            ASSERT_FALSE(found.empty());
            // Looks the widget up anew for each click and returns "x y", ready to be placed in the
            // xdotool command.
            auto centreOf = [&](const char* name) {
                QPoint at;
                OnGui([&] {
                    QWidget* widget = dialog->findChild<QWidget*>(name);
                    at = widget->mapToGlobal(widget->rect().center());
                });
                return std::to_string(at.x()) + " " + std::to_string(at.y());
            };
            RunCommand("xdotool mousemove --sync " + centreOf("1000") + " click 1");
            RunCommand("xdotool type --delay 20 'bob@b.example'");
            RunCommand("xdotool mousemove --sync " + centreOf("1003") + " click 1");
            RunCommand("xdotool type --delay 20 'Typed on X'");
            // Keystrokes reach the dialog asynchronously, after xdotool has returned. Clicking
            // Send before the subject is complete could send a shortened one.
            EXPECT_TRUE(testing::WaitFor([&] {
                auto* subject = dialog->findChild<QLineEdit*>("1003");
                return subject != nullptr && subject->text() == "Typed on X";
            }));
            screenshot = testing::ScreenshotDir() + "/xvfb-compose.png";
            RunCommand("import -window root '" + screenshot + "'");
            RunCommand("xdotool mousemove --sync " + centreOf("tool1010") + " click 1");
        });
    EXPECT_EQ(result, 2);
    std::string data;
    std::vector<std::string> envelope;
    ASSERT_TRUE(server.Message(1, data, envelope));
    // The body was set through the object and the recipient and subject were typed, so the stored
    // message must combine both sources.
    EXPECT_NE(data.find("Subject: Typed on X\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("bob@b.example"), std::string::npos);
    EXPECT_NE(data.find("Typed on a virtual display."), std::string::npos);
    EXPECT_EQ(access(screenshot.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace eml::dialogs
