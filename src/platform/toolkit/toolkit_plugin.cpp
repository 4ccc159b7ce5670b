// The toolkit plugin's GUI thread and function table. One thread holds the
// QApplication and does all Qt work (a Qt host's own application and its
// thread when there is one); calls from other threads are forwarded to it
// and wait for the dialog's end. Dialogs never wait inside one another:
// each is shown without a nested event loop and reports its end itself, so
// two host threads' dialogs are independent.

#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>
#include <QAbstractEventDispatcher>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/toolkit/toolkit_window.h"

// Carries dialog requests from host threads to the Qt thread and brings the results back.
// RunDialog gets an application from StartGui, puts a HostCall on its own stack, lets
// CreateTopLevel build and show the window, and waits until HostCall::End stores the result. The
// same HostCall carries work the other way, from a dialog to its waiting host thread, through
// RunOnCaller and Wait. Functions such as SetText and AppendItem turn the opaque Window into a
// DialogWindow, look up the control and act on it at once; they take no lock and so depend on
// being called on the Qt thread. Shutdown undoes what StartGui set up in the shared Gui state.
extern char** environ;

namespace eml::toolkit {
namespace {

// Both values are part of the interface described in toolkit_api.h. They reach the host through
// the same return value as a dialog's own result, so a handler that ends with -102 or -103 cannot
// be told from these failures.
constexpr std::int32_t kInvalidWindow = -102;
constexpr std::int32_t kCreateFailed = -103;

// The process-wide GUI state, guarded by mutex for starting and stopping.
struct Gui {
    // Held for the whole of StartGui and Shutdown, so a second thread that opens its first dialog
    // at the same moment waits and then finds app already set.
    std::mutex mutex;
    std::thread thread;
    QApplication* app = nullptr;  // ours, or the host's
    // Decides what Shutdown may do: only an application made here is told to quit and its thread
    // joined, while a host's application is merely forgotten.
    bool ours = false;
    bool offscreen = false;
    xcb_connection_t* x = nullptr;  // for owner checks; null offscreen
};

// Set by the exit handler: the process is ending, Qt's own statics may be
// partly gone, so the application is left to the process's end.
std::atomic<bool> exiting{false};

void Shutdown();

// The flag must be set before Shutdown, because the GUI thread reads it as soon as its exec
// returns; set later, the thread could still delete the application while the process is ending.
void ShutdownAtExit() {
    exiting = true;
    Shutdown();
}

Gui& State() {
    static Gui* gui = new Gui;  // never destroyed: Shutdown runs from static destructors
    return *gui;
}

bool IsOffscreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Compares the first nine characters only, so a value with plugin arguments after the name,
    // such as "offscreen:size", counts as offscreen too.
    return platform != nullptr && std::strncmp(platform, "offscreen", 9) == 0;
}

// Starts the GUI thread once. Before any Qt object: offscreen needs no
// display; otherwise the display must answer, so that Qt never aborts.
bool StartGui() {
    Gui& gui = State();
    std::lock_guard<std::mutex> lock(gui.mutex);
    if (gui.app != nullptr) return true;
    // A Qt host already has the one application object a process may hold, so it is adopted and no
    // thread is started; dialogs then run on the thread that application belongs to.
    if (auto* host = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        gui.app = host;
        gui.ours = false;
        gui.offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
        return true;
    }
    if (QCoreApplication::instance() != nullptr) return false;  // a host without widgets
    gui.offscreen = IsOffscreen();
    if (!gui.offscreen) {
        // xcb_connect gives a connection object even when it fails, so the error is asked for
        // separately and the failed connection still has to be released with xcb_disconnect. A
        // good one is kept open for OwnerGeometry.
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x) != 0) {
            xcb_disconnect(x);
            return false;
        }
        gui.x = x;
    }
    std::mutex readyMutex;
    std::condition_variable readyChanged;
    bool ready = false;
    const bool offscreen = gui.offscreen;
    gui.thread = std::thread([&gui, &readyMutex, &readyChanged, &ready, offscreen] {
        // QApplication keeps references to argc and argv for as long as it lives, so they and the
        // strings behind them are static and writable instead of locals or literals.
        static int argc = 3;
        static char name[] = "zepoemail";
        static char option[] = "-platform";
        static char offscreenName[] = "offscreen";
        static char xcbName[] = "xcb";
        static char* argv[] = {name, option, nullptr, nullptr};
        // The -platform option takes precedence over QT_QPA_PLATFORM. With that variable set to
        // "wayland", IsOffscreen is false and "xcb" is passed, so the dialogs are X11 windows and
        // can belong to an owner given as an X11 id.
        argv[2] = offscreen ? offscreenName : xcbName;
        auto* app = new QApplication(argc, argv);
        // Registered after the statics the application made, so it runs
        // before they are destroyed at exit.
        std::atexit(ShutdownAtExit);
        // Without this the end of the last open dialog would make exec return and the application
        // be deleted, while gui.app still pointed to it and later calls were forwarded to it.
        QApplication::setQuitOnLastWindowClosed(false);
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        {
            std::lock_guard<std::mutex> readyLock(readyMutex);
            gui.app = app;
            ready = true;
        }
        readyChanged.notify_all();
        app->exec();
        if (!exiting) delete app;
    });
    std::unique_lock<std::mutex> readyLock(readyMutex);
    readyChanged.wait(readyLock, [&] { return ready; });
    gui.ours = true;
    return true;
}

// The owner's rectangle on the screen, read from X; false when owner is no
// window.
bool OwnerGeometry(std::uint64_t owner, QRect& rect) {
    Gui& gui = State();
    if (gui.x == nullptr) return false;
    const auto window = static_cast<xcb_window_t>(owner);
    // X window ids have 32 bits. A larger owner is refused because the cast above would cut it
    // down to some other id: 0x100000001 would become window 1.
    if (owner > 0xFFFFFFFFu) return false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(gui.x, xcb_get_geometry(gui.x, window), &error);
    // A window that does not exist gives no reply but an error record, which the caller has to
    // free. On success error stays null, so it can be used again for the second request.
    if (geometry == nullptr) {
        std::free(error);
        return false;
    }
    // The geometry's own x and y are relative to the parent window, which is often a window
    // manager's frame. Translating the point (0, 0) to the root gives the screen position: a
    // client at (4, 24) inside a frame at (100, 100) comes out as (104, 124).
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        gui.x, xcb_translate_coordinates(gui.x, window, geometry->root, 0, 0), &error);
    if (at == nullptr) {
        std::free(error);
        std::free(geometry);
        return false;
    }
    rect = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    std::free(at);
    std::free(geometry);
    return true;
}

// One RunDialog call from a host thread: the dialog's end, and work the
// dialog hands to the waiting host thread (RunOnCaller).
struct HostCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::int32_t result = 0;
    // Non-null means that a job is ready to be picked up; Wait's condition tests it, so it is set
    // together with workContext under the mutex.
    void (*work)(void*) = nullptr;
    void* workContext = nullptr;
    bool workDone = false;
    QEventLoop* waiting = nullptr;  // the GUI thread's loop while work runs
    // True when the thread that called RunDialog is the Qt thread itself. It then sits in
    // processEvents and not in Wait, so RunOnCaller must run the work directly; nobody would pick
    // it up from the record.
    bool hostIsGui = false;

    // Notifies under the lock: the waiting caller frees this record as
    // soon as it sees ended.
    void End(std::int32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        result = value;
        ended = true;
        changed.notify_all();
    }

    // Host thread: waits for the end, running handed-back work meanwhile.
    std::int32_t Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            // One condition variable serves both events, so the predicate tests for either and
            // also covers a notification sent before the wait began. The end is looked at first.
            changed.wait(lock, [&] { return ended || work != nullptr; });
            if (ended) return result;
            void (*job)(void*) = work;
            void* context = workContext;
            // Cleared before the job runs, so the next pass of the loop waits for a new job and
            // does not run this one twice.
            work = nullptr;
            // The mutex is free while the job runs, because RunOnCaller takes it on the GUI thread
            // to look at workDone. Held here, it would stop that thread, and with it the painting
            // of every dialog, until the job was over.
            lock.unlock();
            job(context);
            lock.lock();
            workDone = true;
            if (waiting != nullptr) {
                // Queued and not called directly: the GUI thread may not have entered exec yet,
                // and a direct quit would then be lost. As a posted event it waits in that
                // thread's queue and ends the loop once it runs.
                QMetaObject::invokeMethod(waiting, &QEventLoop::quit, Qt::QueuedConnection);
            }
        }
    }
};

// On the GUI thread: checks the owner, builds the dialog, runs its start
// and shows it; done receives the result when it ends. Returns 1 when shown,
// else the failure (done is then not called).
std::int32_t CreateTopLevel(const DialogTemplate* dialog, const char* caption, std::uint64_t owner,
                            const Handler* handler, HostCall* call) {
    Gui& gui = State();
    QRect over;
    if (owner != 0) {
        // Offscreen there are no X windows, so any owner other than 0 is refused. The rectangle
        // found here later serves to centre the dialog over its owner.
        if (gui.offscreen || !OwnerGeometry(owner, over)) return kInvalidWindow;
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        over = screen->availableGeometry();
    }
    DialogWindow* window = nullptr;
    try {
        window = new DialogWindow(*dialog, *handler, nullptr);
    } catch (const std::bad_alloc&) {
        return kCreateFailed;
    }
    window->setWindowModality(Qt::WindowModal);
    // Given to the window before Build, because Build runs the handler's start and that may
    // already call RunOnCaller.
    window->SetHostCall(call);
    const std::int32_t started = window->Build(caption);
    // Anything but 1 from start is the dialog's result. The window goes away without having been
    // shown, and RunDialog passes the value to End itself: a start that returns 7 makes RunDialog
    // return 7.
    if (started != 1) {
        delete window;
        return started;
    }
    window->SetDone([call](std::int32_t result) { call->End(result); });
    if (owner != 0) {
        // Asking for winId makes Qt create the native window now. Before that windowHandle would
        // be null and there would be nothing to set the transient parent on.
        window->winId();
        // When Qt cannot wrap the owner's id, the dialog is still shown, only without being tied
        // to the owner in the window manager.
        if (QWindow* foreign = QWindow::fromWinId(static_cast<WId>(owner))) {
            // Owned by the dialog (QObject ownership; no native reparenting).
            static_cast<QObject*>(foreign)->setParent(window);
            window->windowHandle()->setTransientParent(foreign);
        }
    }
    window->ShowCentred(over);
    return 1;
}

// The HostCall is a local, and the window and its done callback hold pointers to it. That works
// because both paths below return only after End has been called; the same wait lets show capture
// the arguments by reference.
std::int32_t RunDialog(const DialogTemplate* dialog, const char* caption, std::uint64_t owner,
                       const Handler* handler) {
    if (dialog == nullptr || handler == nullptr) return kCreateFailed;
    if (!StartGui()) return kCreateFailed;
    Gui& gui = State();
    HostCall call;
    auto show = [&] {
        const std::int32_t shown = CreateTopLevel(dialog, caption, owner, handler, &call);
        // Nothing was shown, so no window will report an end; without this call the waiting loop
        // would never finish.
        if (shown != 1) call.End(shown);
    };
    if (QThread::currentThread() == gui.app->thread()) {
        // Set before show, since a handler's start may call RunOnCaller and that reads the flag.
        call.hostIsGui = true;
        // The host's own GUI thread: wait in an event loop of our own.
        show();
        while (true) {
            {
                std::lock_guard<std::mutex> lock(call.mutex);
                if (call.ended) break;
            }
            // Handles the events of the whole application, the host's own windows included, and
            // sleeps when there are none. The dialog's end arrives through one of these events, so
            // ended is tested again after each round.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return call.result;
    }
    // The application serves as the context object, so show runs on the thread that owns it.
    // Everything about the window, from its construction on, then happens on that thread.
    QMetaObject::invokeMethod(gui.app, show, Qt::QueuedConnection);
    return call.Wait();
}

// Hands the work over in four steps: store it in the HostCall, wake the host thread in Wait, keep
// this thread's events going in a local loop, and leave when workDone is set. The caller sees an
// ordinary blocking call.
std::int32_t RunOnCaller(Window* window, void (*work)(void*), void* context) {
    auto* call = static_cast<HostCall*>(FromWindow(window)->hostCall());
    if (call == nullptr || work == nullptr) return 0;
    if (call->hostIsGui) {
        work(context);
        return 1;
    }
    QEventLoop loop;
    DialogWindow* dialog = FromWindow(window);
    // Events continue while the work runs, so without the busy mark the user could trigger another
    // command of this dialog in the middle of the current one.
    dialog->SetBusy(true);
    {
        std::lock_guard<std::mutex> lock(call->mutex);
        call->work = work;
        call->workContext = context;
        call->workDone = false;
        call->waiting = &loop;
        call->changed.notify_all();
    }
    // Events go on meanwhile (painting, other dialogs); the dialog's own
    // handler hears nothing before the work is done.
    while (true) {
        {
            std::lock_guard<std::mutex> lock(call->mutex);
            if (call->workDone) {
                // Cleared under the lock, because loop is a local of this function and the host
                // thread must not find a pointer to it after the return.
                call->waiting = nullptr;
                break;
            }
        }
        // The flag, not the return of exec, decides when to stop. If the host finished before the
        // first test, the loop is never entered and the quit posted to it disappears together with
        // the loop object.
        loop.exec();
    }
    dialog->SetBusy(false);
    return 1;
}

std::int32_t OpenNested(Window* opener, const DialogTemplate* dialog, const char* caption,
                        const Handler* handler) {
    DialogWindow* parent = FromWindow(opener);
    DialogWindow* window = nullptr;
    try {
        window = new DialogWindow(*dialog, *handler, parent);
    } catch (const std::bad_alloc&) {
        return kCreateFailed;
    }
    window->setWindowModality(Qt::WindowModal);
    // The nested dialog shares the HostCall of its opener, so its RunOnCaller reaches the same
    // waiting host thread. It gets no SetDone here: its end must not call End, which would release
    // RunDialog while the first dialog is still open.
    window->SetHostCall(parent->hostCall());
    const std::int32_t started = window->Build(caption);
    if (started != 1) {
        delete window;
        return started;
    }
    window->ShowCentred(parent->frameGeometry());
    return 1;
}

void EndDialog(Window* window, std::int32_t result) {
    FromWindow(window)->Finish(result);
}

void SetText(Window* window, std::int32_t id, const char* text) {
    QWidget* control = FromWindow(window)->Control(id);
    const QString value = QString::fromUtf8(text == nullptr ? "" : text);
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        box->setText(value);
        // setText leaves the cursor at the end, which would scroll a long text to its last part.
        // Moving it back shows the beginning.
        box->setCursorPosition(0);
    } else if (auto* body = qobject_cast<QPlainTextEdit*>(control)) {
        body->setPlainText(value);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    }
}

void SetFocus(Window* window, std::int32_t id) {
    if (QWidget* control = FromWindow(window)->Control(id)) control->setFocus(Qt::OtherFocusReason);
}

std::int32_t FocusedControl(Window* window) {
    QWidget* focus = FromWindow(window)->focusWidget();
    if (focus == nullptr) return 0;
    bool ok = false;
    // Controls carry their id as object name, so "12" gives 12. A focused widget whose name is no
    // number does not convert and counts as no control.
    const int id = focus->objectName().toInt(&ok);
    return ok ? id : 0;
}

std::int32_t HasSelectedText(Window* window, std::int32_t id) {
    QWidget* control = FromWindow(window)->Control(id);
    if (auto* box = qobject_cast<QLineEdit*>(control)) return box->hasSelectedText() ? 1 : 0;
    if (auto* body = qobject_cast<QPlainTextEdit*>(control)) {
        return body->textCursor().hasSelection() ? 1 : 0;
    }
    return 0;
}

void CopySelection(Window* window, std::int32_t id) {
    QWidget* control = FromWindow(window)->Control(id);
    // At most one of the two casts succeeds, since no widget is both classes. For a label or an
    // unknown id neither does, and the call has no effect.
    if (auto* box = qobject_cast<QLineEdit*>(control)) box->copy();
    if (auto* body = qobject_cast<QPlainTextEdit*>(control)) body->copy();
}

void SelectAllText(Window* window, std::int32_t id) {
    QWidget* control = FromWindow(window)->Control(id);
    if (auto* box = qobject_cast<QLineEdit*>(control)) box->selectAll();
    if (auto* body = qobject_cast<QPlainTextEdit*>(control)) body->selectAll();
}

void EnableMenuCommand(Window* window, std::int32_t command, std::int32_t enabled) {
    if (QAction* action = FromWindow(window)->MenuAction(command)) action->setEnabled(enabled != 0);
}

void EnableButton(Window* window, std::int32_t command, std::int32_t enabled) {
    if (QAction* action = FromWindow(window)->ButtonAction(command)) {
        action->setEnabled(enabled != 0);
    }
}

std::int32_t IsButtonEnabled(Window* window, std::int32_t command) {
    QAction* action = FromWindow(window)->ButtonAction(command);
    return action != nullptr && action->isEnabled() ? 1 : 0;
}

void GetControlRect(Window* window, std::int32_t id, Rect* rect) {
    QWidget* control = FromWindow(window)->Control(id);
    // An unknown id gives a rectangle of four zeros, because a default QRect has width and height
    // 0.
    const QRect r = control == nullptr ? QRect() : control->geometry();
    *rect = Rect{r.x(), r.y(), r.width(), r.height()};
}

// Negative sizes are empty, as for any other control.
void SetControlRect(Window* window, std::int32_t id, const Rect* rect) {
    if (QWidget* control = FromWindow(window)->Control(id)) {
        control->setGeometry(rect->x, rect->y, qMax(0, rect->width), qMax(0, rect->height));
    }
}

std::int32_t AppendItem(Window* window, const char* label, const char* icon) {
    DialogWindow* dialog = FromWindow(window);
    if (dialog->list() == nullptr) return -1;
    const QString text = QString::fromUtf8(label == nullptr ? "" : label);
    auto* item = new QListWidgetItem(
        icon == nullptr ? dialog->IconForFileName(text) : dialog->TemplateIcon(icon), text);
    item->setToolTip(text);
    dialog->list()->addItem(item);
    // addItem puts the item at the end, so its index is the new count less one: the third item
    // gets index 2. Removing an earlier item shifts the later indexes down.
    return dialog->list()->count() - 1;
}

// Icons belong to their items, so the later items keep their own.
void RemoveItem(Window* window, std::int32_t index) {
    // takeItem only detaches the item and leaves its deletion to the caller. For an index out of
    // range it returns null, and deleting null does nothing.
    if (ItemList* list = FromWindow(window)->list()) delete list->takeItem(index);
}

std::int32_t ItemCount(Window* window) {
    ItemList* list = FromWindow(window)->list();
    return list == nullptr ? 0 : list->count();
}

std::int32_t IsItemSelected(Window* window, std::int32_t index) {
    ItemList* list = FromWindow(window)->list();
    QListWidgetItem* item = list == nullptr ? nullptr : list->item(index);
    return item != nullptr && item->isSelected() ? 1 : 0;
}

void SelectAllItems(Window* window) {
    if (ItemList* list = FromWindow(window)->list()) list->selectAll();
}

void SetViewMode(Window* window, std::int32_t mode) {
    DialogWindow* dialog = FromWindow(window);
    ItemList* list = dialog->list();
    if (list == nullptr) return;
    const int large = dialog->style()->pixelMetric(QStyle::PM_LargeIconSize);
    const int small = dialog->style()->pixelMetric(QStyle::PM_SmallIconSize);
    if (mode == kLargeIcons) {
        // Changing the view mode adjusts only properties that were not set explicitly before. As
        // this function sets flow itself, it has to set it again on each change, after the mode.
        list->setViewMode(QListView::IconMode);
        list->setFlow(QListView::LeftToRight);
        list->setIconSize(QSize(large, large));
    } else {
        list->setViewMode(QListView::ListMode);
        // Small icons and list view differ only here: the first fills rows from left to right, the
        // second fills columns from top to bottom. Wrapping then starts the next row or column at
        // the edge.
        list->setFlow(mode == kSmallIcons ? QListView::LeftToRight : QListView::TopToBottom);
        list->setWrapping(true);
        list->setIconSize(QSize(small, small));
    }
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    // Qt knows just two modes, and kSmallIcons and kListView both map to ListMode. The number is
    // stored on the widget so that GetViewMode can tell them apart; before the first SetViewMode
    // it reports kLargeIcons.
    list->setProperty("zepoViewMode", mode);
}

std::int32_t GetViewMode(Window* window) {
    ItemList* list = FromWindow(window)->list();
    if (list == nullptr) return kLargeIcons;
    const QVariant mode = list->property("zepoViewMode");
    return mode.isValid() ? mode.toInt() : kLargeIcons;
}

// Builds a menu tree from a flat array. position is shared by reference with the recursive calls,
// so the outer call goes on where the submenu stopped. With popup, item, end, item, the outer call
// reads entry 0, the inner one reads 1 and 2 and returns with position 3, and the outer one adds
// entry 3 to its own menu.
void AddEntries(QMenu* menu, const MenuEntry* entries, int count, int& position) {
    QActionGroup* radios = nullptr;
    while (position < count) {
        const MenuEntry& entry = entries[position++];
        const QString text = QString::fromUtf8(entry.text == nullptr ? "" : entry.text);
        if (entry.kind == kMenuEnd) return;
        if (entry.kind == kMenuSeparator) {
            menu->addSeparator();
            continue;
        }
        if (entry.kind == kMenuPopup) {
            QMenu* sub = menu->addMenu(text);
            sub->setObjectName(QStringLiteral("popup") + QString(text).remove('&'));
            AddEntries(sub, entries, count, position);
            continue;
        }
        QAction* action = menu->addAction(text);
        action->setObjectName(QStringLiteral("menu%1").arg(entry.command));
        action->setData(entry.command);
        action->setEnabled((entry.flags & kMenuDisabled) == 0);
        if (entry.kind == kMenuRadio) {
            // The group is made at the first radio entry and belongs to this call, so the radio
            // entries of one menu exclude each other, even across separators, while a submenu has
            // a group of its own.
            if (radios == nullptr) radios = new QActionGroup(menu);
            action->setCheckable(true);
            action->setActionGroup(radios);
        }
        // Comes after setCheckable, because only a checkable action can show a check mark.
        action->setChecked((entry.flags & kMenuChecked) != 0);
    }
}

std::int32_t PopupMenu(Window* window, const MenuEntry* entries, std::int32_t count, std::int32_t x,
                       std::int32_t y) {
    DialogWindow* dialog = FromWindow(window);
    QMenu menu(dialog);
    menu.setObjectName(QStringLiteral("listMenu"));
    int position = 0;
    AddEntries(&menu, entries, count, position);
    // The position is relative to the list's visible area, or to the dialog when it has no list,
    // and exec wants it in screen coordinates.
    QWidget* origin = dialog->list() != nullptr ? dialog->list()->viewport() : dialog;
    QAction* chosen = menu.exec(origin->mapToGlobal(QPoint(x, y)));
    // exec runs an event loop, so the dialog may have ended while the menu was open. A choice made
    // then is dropped like a dismissed menu.
    if (chosen == nullptr || dialog->finished()) return 0;
    return chosen->data().toInt();
}

std::int32_t SaveFileDialog(Window* window, const SaveFileSpec* spec, char* path,
                            std::int32_t size) {
    QFileDialog dialog(FromWindow(window), QString::fromUtf8(spec->title));
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // "*.*" means every file; Qt's "*.*" would want a dot in the name.
    QString pattern = QString::fromUtf8(spec->pattern);
    if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    QString filterName = QString::fromUtf8(spec->filterName);
    // The pattern is cut off the display name and added again in Qt's form: "All Files (*.*)"
    // becomes "All Files" and then "All Files (*)". A name without a bracket stays whole, as left
    // with -1 returns the full string.
    filterName = filterName.left(filterName.indexOf(QLatin1Char('('))).trimmed();
    dialog.setNameFilter(filterName + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    if (spec->defaultExtension != nullptr) {
        // Qt adds the suffix to a name typed without one: with "txt", "notes" becomes "notes.txt".
        dialog.setDefaultSuffix(QString::fromUtf8(spec->defaultExtension));
    }
    if (spec->defaultName != nullptr) dialog.selectFile(QString::fromUtf8(spec->defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
    const QString chosen = dialog.selectedFiles().first();
    // A read-only file is not accepted.
    const QFileInfo info(chosen);
    if (info.exists() && !info.isWritable()) return 0;
    const QByteArray bytes = QFile::encodeName(chosen);
    // One more byte is needed for the terminating NUL, so a path of 10 bytes requires a size of
    // 11. A path that does not fit gives 0, the same answer as a cancelled dialog, and leaves the
    // buffer untouched.
    if (bytes.size() + 1 > size) return 0;
    std::memcpy(path, bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
    return 1;
}

void MessageBox(Window* window, const char* text, const char* caption, std::int32_t icon) {
    const QMessageBox::Icon shown = icon == kBoxStop      ? QMessageBox::Critical
                                    : icon == kBoxWarning ? QMessageBox::Warning
                                                          : QMessageBox::Information;
    QMessageBox box(shown, QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::Ok,
                    FromWindow(window));
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

// The desktop's "open"; else xdg-open with the path as its only argument,
// no shell, reaped by a thread of its own. The result is not examined.
void ShellOpen(Window*, const char* path) {
    if (path == nullptr) return;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path)))) return;
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(path), nullptr};
    pid_t child = 0;
    // posix_spawnp returns an error number on failure. Then there is no child and nothing to wait
    // for.
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return;
    // A finished child stays in the process table until somebody waits for it. Waiting here would
    // block the GUI thread for as long as xdg-open runs, so a detached thread does it with its own
    // copy of the process id.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
}

std::int32_t GetText(Window* window, std::int32_t id, char* buffer, std::int32_t size) {
    QWidget* control = FromWindow(window)->Control(id);
    QString text;
    if (auto* box = qobject_cast<QLineEdit*>(control)) text = box->text();
    if (auto* body = qobject_cast<QPlainTextEdit*>(control)) text = body->toPlainText();
    const QByteArray bytes = text.toUtf8();
    // Keeps length + 1 within 32 bits in the lines below.
    if (bytes.size() >= 0x7FFFFFFF) return 0;
    const auto length = static_cast<std::int32_t>(bytes.size());
    // For the text "abc", a null buffer gives 4; a second call with size 4 copies three letters
    // and the NUL and returns 3. The caller sees that nothing was written when the result is
    // larger than size - 1.
    if (buffer == nullptr || size < length + 1) return length + 1;
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(length) + 1);
    return length;
}

void Edit(Window* window, std::int32_t id, std::int32_t action) {
    QWidget* control = FromWindow(window)->Control(id);
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        // A read-only control ignores every action, copying included; CopySelection has no such
        // test and serves those controls.
        if (box->isReadOnly()) return;
        if (action == kEditUndo) box->undo();
        if (action == kEditCut) box->cut();
        if (action == kEditCopy) box->copy();
        if (action == kEditPaste) box->paste();
    } else if (auto* body = qobject_cast<QPlainTextEdit*>(control)) {
        if (body->isReadOnly()) return;
        if (action == kEditUndo) body->undo();
        if (action == kEditCut) body->cut();
        if (action == kEditCopy) body->copy();
        if (action == kEditPaste) body->paste();
    }
}

std::int32_t EditState(Window* window, std::int32_t id, std::int32_t query) {
    QWidget* control = FromWindow(window)->Control(id);
    if (auto* box = qobject_cast<QLineEdit*>(control)) {
        if (query == kEditCanUndo) return box->isUndoAvailable() ? 1 : 0;
        if (query == kEditHasSelection) return box->hasSelectedText() ? 1 : 0;
    } else if (auto* body = qobject_cast<QPlainTextEdit*>(control)) {
        if (query == kEditCanUndo) return body->document()->isUndoAvailable() ? 1 : 0;
        if (query == kEditHasSelection) return body->textCursor().hasSelection() ? 1 : 0;
    }
    return 0;
}

std::int32_t ClipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr && data->hasText() ? 1 : 0;
}

void SelectOnlyItem(Window* window, std::int32_t index) {
    ItemList* list = FromWindow(window)->list();
    QListWidgetItem* item = list == nullptr ? nullptr : list->item(index);
    if (item == nullptr) return;
    list->setFocus(Qt::OtherFocusReason);
    list->clearSelection();
    // Done last, so that the requested item ends up as the current one whatever the change of
    // focus and the clearing did before.
    list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
}

void SetTopmost(Window* window) {
    // Changing a window flag makes Qt hide a window that is already visible, which is why this
    // belongs before the dialog is shown, for instance in the handler's start.
    FromWindow(window)->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void HideDialog(Window* window) {
    // Only takes the window off the screen. No result is reported here, so the host thread goes on
    // waiting until EndDialog.
    FromWindow(window)->hide();
}

std::int32_t Ask(Window* window, const char* text, const char* caption, std::int32_t icon) {
    const QMessageBox::Icon shown = icon == kBoxQuestion  ? QMessageBox::Question
                                    : icon == kBoxStop    ? QMessageBox::Critical
                                    : icon == kBoxWarning ? QMessageBox::Warning
                                                          : QMessageBox::Information;
    QMessageBox box(shown, QString::fromUtf8(caption), QString::fromUtf8(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, FromWindow(window));
    box.setObjectName(QStringLiteral("messageBox"));
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    // Whatever is neither Yes nor No counts as Cancel, so closing the box in any other way gives
    // the answer that commits to nothing.
    return answer == QMessageBox::Yes  ? kAnswerYes
           : answer == QMessageBox::No ? kAnswerNo
                                       : kAnswerCancel;
}

std::int32_t OpenFileDialog(Window* window, const OpenFileSpec* spec,
                            void (*each)(void* context, const char* path), void* context) {
    if (spec == nullptr || each == nullptr) return 0;
    QFileDialog dialog(FromWindow(window), QString::fromUtf8(spec->title));
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(spec->multiple != 0 ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    QStringList filters;
    for (std::int32_t i = 0; i < spec->filterCount; ++i) {
        // "*.*" means every file; Qt's "*.*" would want a dot in the name.
        QString pattern = QString::fromUtf8(spec->filters[i].pattern);
        if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        QString name = QString::fromUtf8(spec->filters[i].name);
        // Works as in SaveFileDialog: "Text Files (*.txt)" is reduced to "Text Files" before the
        // pattern is put back behind it.
        name = name.left(name.indexOf(QLatin1Char('('))).trimmed();
        filters << name + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.first());
    if (dialog.exec() != QDialog::Accepted) return 0;
    const QStringList chosen = dialog.selectedFiles();
    std::int32_t count = 0;
    for (const QString& path : chosen) {
        const QByteArray bytes = QFile::encodeName(path);
        // The pointer is valid only during this call, since bytes is a new local for each file. A
        // callback that needs the path later has to copy it.
        each(context, bytes.constData());
        ++count;
    }
    return count;
}

void SetButtonIcon(Window* window, std::int32_t command, const char* icon) {
    DialogWindow* dialog = FromWindow(window);
    if (QAction* action = dialog->ButtonAction(command))
        action->setIcon(dialog->TemplateIcon(icon));
}

void SetButtonMenu(Window* window, std::int32_t command, const MenuEntry* entries,
                   std::int32_t count) {
    FromWindow(window)->SetButtonMenu(command, entries, count);
}

void Shutdown() {
    Gui& gui = State();
    std::lock_guard<std::mutex> lock(gui.mutex);
    // Makes repeated calls harmless: the exit handler and the static destructor below both come
    // here, and whichever is second finds app already null.
    if (gui.app == nullptr) return;
    if (gui.ours) {
        // A thread cannot join itself, so this case has to be told apart before the join below.
        if (std::this_thread::get_id() == gui.thread.get_id()) {
            // The process is ending from the GUI thread itself (Qt lost
            // its display): nothing is left to wait for.
            gui.thread.detach();
        } else {
            // Queued, because exec runs on the other thread; quit makes it return there. The join
            // then waits until the thread has left its function, including the deletion of the
            // application when the process is not ending.
            QMetaObject::invokeMethod(gui.app, &QCoreApplication::quit, Qt::QueuedConnection);
            gui.thread.join();
        }
    }
    gui.app = nullptr;
    gui.ours = false;
    if (gui.x != nullptr) {
        xcb_disconnect(gui.x);
        gui.x = nullptr;
    }
}

// Ends the GUI thread when the plugin is unloaded or the process exits.
struct ShutdownAtUnload {
    // Gui is never destroyed, so its mutex and pointers can still be used while static objects are
    // being torn down.
    ~ShutdownAtUnload() { Shutdown(); }
} shutdownAtUnload;

// The entries are matched by position, so their order must be that of struct Api. Neighbours with
// the same signature, such as EnableMenuCommand and EnableButton, would be swapped without a
// compiler error.
const Api kApi = {
    kAbiVersion,
    sizeof(Api),
    RunDialog,
    OpenNested,
    EndDialog,
    SetText,
    SetFocus,
    FocusedControl,
    HasSelectedText,
    CopySelection,
    SelectAllText,
    EnableMenuCommand,
    EnableButton,
    IsButtonEnabled,
    GetControlRect,
    SetControlRect,
    AppendItem,
    RemoveItem,
    ItemCount,
    IsItemSelected,
    SelectAllItems,
    SetViewMode,
    GetViewMode,
    PopupMenu,
    SaveFileDialog,
    MessageBox,
    ShellOpen,
    RunOnCaller,
    Shutdown,
    GetText,
    Edit,
    EditState,
    ClipboardHasText,
    SelectOnlyItem,
    SetTopmost,
    HideDialog,
    Ask,
    OpenFileDialog,
    SetButtonIcon,
    SetButtonMenu,
};

}  // namespace
}  // namespace eml::toolkit

// C linkage keeps the symbol name unmangled and equal to kEntryName, and the visibility attribute
// exports it even when the library is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const eml::toolkit::Api* ZepoToolkitEntry(
    std::uint32_t abiVersion) {
    // Only an exact match is accepted, not a newer or older number: with kAbiVersion at 2, a
    // request for 1 or 3 gets null. The table is static, so the pointer stays valid as long as the
    // plugin is loaded.
    return abiVersion == eml::toolkit::kAbiVersion ? &eml::toolkit::kApi : nullptr;
}
