// One dialog window of the toolkit plugin: a Qt dialog built from a
// DialogTemplate, forwarding what the user does to the dialog's Handler.
// Lives on the GUI thread only.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/toolkit/toolkit_api.h"

class QAction;
class QKeyEvent;
class QMenuBar;
class QToolBar;

namespace eml::toolkit {

class DialogWindow;

// The client area: where the template's controls live, below the menu bar.
class ClientArea : public QWidget {
  public:
    explicit ClientArea(DialogWindow* window);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    DialogWindow* window_;
};

// The item list: claims Tab and Enter, opens items on Enter and double click.
class ItemList : public QListWidget {
  public:
    ItemList(DialogWindow* window, QWidget* parent);

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    DialogWindow* window_;
};

class DialogWindow : public QDialog {
  public:
    // done receives the result once, when the window of an ended dialog is
    // destroyed (not for a start failure, which Build returns itself).
    DialogWindow(const DialogTemplate& dialog, const Handler& handler, QWidget* parent);
    ~DialogWindow() override;

    // Builds the widgets and runs the handler's start: 1, or its failure.
    std::int32_t Build(const char* caption);
    void ShowCentred(const QRect& over);
    void Finish(std::int32_t result);
    bool finished() const { return finished_; }
    void SetDone(std::function<void(std::int32_t)> done) { done_ = std::move(done); }
    // The host call whose thread waits for this dialog (nested ones share
    // their opener's); null for none.
    void SetHostCall(void* call) { hostCall_ = call; }
    void* hostCall() const { return hostCall_; }
    // While busy (work handed to the host runs), the handler hears nothing.
    void SetBusy(bool busy) { busy_ = busy; }
    bool Quiet() const { return finished_ || busy_; }

    QWidget* Control(std::int32_t id) const { return controls_.value(id, nullptr); }
    QAction* MenuAction(std::int32_t command) const { return menuActions_.value(command, nullptr); }
    QAction* ButtonAction(std::int32_t command) const {
        return buttonActions_.value(command, nullptr);
    }
    ItemList* list() const { return list_; }
    ClientArea* client() const { return client_; }
    QIcon TemplateIcon(const char* name) const;
    QIcon IconForFileName(const QString& name) const;
    const Handler& handler() const { return handler_; }

    void OnResized(int width, int height);
    void OnActivate(int item);
    // A drop-down arrow on the toolbar button of command, opening entries.
    void SetButtonMenu(std::int32_t command, const MenuEntry* entries, int count);
    void BuildMenu(QWidget* menu, const MenuEntry* entries, int count, int& position, bool bar);

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildControls();
    void BuildToolbar();
    QRect ToPixels(int x, int y, int width, int height) const;
    void Command(std::int32_t command);
    void OnChanged(std::int32_t id);
    bool OnKey(QObject* watched, QKeyEvent* event);

    DialogTemplate template_;
    Handler handler_;
    ClientArea* client_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    ItemList* list_ = nullptr;
    QTimer timer_;
    QHash<std::int32_t, QWidget*> controls_;
    QHash<std::int32_t, QAction*> menuActions_;
    QHash<std::int32_t, QAction*> buttonActions_;
    QHash<QObject*, std::int32_t> buttonCommands_;
    QHash<QObject*, std::int32_t> keyControls_;  // controls whose keys go to the handler
    std::function<void(std::int32_t)> done_;
    void* hostCall_ = nullptr;
    double unitX_ = 1.5;
    double unitY_ = 1.625;
    bool finished_ = false;
    bool started_ = false;
    bool busy_ = false;
};

inline DialogWindow* FromWindow(Window* window) {
    return reinterpret_cast<DialogWindow*>(window);
}
inline Window* ToWindow(DialogWindow* window) {
    return reinterpret_cast<Window*>(window);
}

}  // namespace eml::toolkit
