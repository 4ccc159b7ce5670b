// Driving the dialogs from a test: the host call runs on the test's main
// thread while a driver thread inspects and operates the widgets on the
// toolkit's GUI thread (the QApplication the plugin made).
#pragma once

#include <sys/stat.h>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/status.h"

namespace eml::dialogs::testing {

// Runs fn on the GUI thread and waits for it. fn must not open a nested
// event loop (menus, modal dialogs): post those with PostGui.
template <class F>
void OnGui(F&& fn) {
    QMetaObject::invokeMethod(qApp, std::forward<F>(fn), Qt::BlockingQueuedConnection);
}

template <class F>
void PostGui(F fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// Polls ready (evaluated on the GUI thread) every 10 ms for at most 10 s.
inline bool WaitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000; ++i) {
        if (QCoreApplication::instance() != nullptr) {
            bool done = false;
            OnGui([&] { done = ready(); });
            if (done) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// GUI thread: the visible dialog with that caption, or null.
inline QDialog* FindDialog(const QString& caption) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == caption) {
            return dialog;
        }
    }
    return nullptr;
}

// Waits for the dialog; null after 10 s.
inline QDialog* WaitForDialog(const QString& caption) {
    QDialog* found = nullptr;
    WaitFor([&] { return (found = FindDialog(caption)) != nullptr; });
    return found;
}

inline std::string ScreenshotDir() {
    std::string dir = EML_SCREENSHOT_DIR;
    std::string made;
    for (std::size_t at = 0; at != std::string::npos;) {
        at = dir.find('/', at + 1);
        made = dir.substr(0, at);
        mkdir(made.c_str(), 0755);
    }
    return dir;
}

// GUI thread: saves the widget's picture as <name>.png.
inline bool Screenshot(QWidget* widget, const char* name) {
    return widget->grab().save(QString::fromStdString(ScreenshotDir() + "/" + name + ".png"));
}

// GUI thread: the window with a popup or message box drawn over it where
// it shows.
inline bool ScreenshotWithPopup(QWidget* window, QWidget* popup, const char* name) {
    const QPixmap back = window->grab();
    const QPoint at = window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
    const QRect area = QRect(QPoint(0, 0), back.size()).united(QRect(at, popup->size()));
    QPixmap picture(area.size());
    picture.fill(Qt::darkGray);
    {
        QPainter painter(&picture);
        painter.drawPixmap(-area.topLeft(), back);
        painter.drawPixmap(at - area.topLeft(), popup->grab());
    }
    return picture.save(QString::fromStdString(ScreenshotDir() + "/" + name + ".png"));
}

// Runs show on this thread and driver on another; whatever the driver
// leaves open is closed afterwards, so show always returns.
inline EngineStatus Drive(const std::function<EngineStatus()>& show,
                          const std::function<void()>& driver) {
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        driver();
        for (int i = 0; i < 400 && !returned.load(); ++i) {
            if (QCoreApplication::instance() != nullptr) {
                PostGui([] {
                    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        auto* dialog = qobject_cast<QDialog*>(widget);
                        if (dialog != nullptr && dialog->isVisible()) dialog->reject();
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    const EngineStatus result = show();
    returned.store(true);
    thread.join();
    return result;
}

}  // namespace eml::dialogs::testing
