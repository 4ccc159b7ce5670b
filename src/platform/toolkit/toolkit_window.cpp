// The dialog window: widgets from the template, placed in dialog units
// (the font's average character width / 4, its height / 8), and the
// forwarding of user input to the Handler.

#include "platform/toolkit/toolkit_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace eml::toolkit {

// Turns a dialog template into live Qt widgets and reports user input to a table of handler
// callbacks. Build sets the font and the dialog units, makes the menus, client area, controls and
// toolbar, then runs the handler's start; the timer runs only once start succeeds. Signals and
// filtered keys then pass through small forwarders that call the handler if its callback is set
// and Quiet is false. Closing the window only sends a command, so the dialog lasts until Finish,
// which marks it finished, hides it and deletes it from the event loop.
ClientArea::ClientArea(DialogWindow* window) : QWidget(window), window_(window) {}

void ClientArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    window_->OnResized(width(), height());
}

ItemList::ItemList(DialogWindow* window, QWidget* parent) : QListWidget(parent), window_(window) {}

// Tab would move the focus before keyPressEvent sees it: the list keeps it.
bool ItemList::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The window's event filter runs before this, so a Tab that arrives here is one the
        // handler did not take. It is swallowed and the focus stays in the list.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            key->accept();
            return true;
        }
    }
    return QListWidget::event(event);
}

void ItemList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Enter names no row, so -1 is sent; a double click sends the row of its item. Accepting
        // the key keeps Qt from offering it to the dialog next.
        window_->OnActivate(-1);
        return;
    }
    QListWidget::keyPressEvent(event);
}

// Only stores its arguments and sets up the timer; no widgets exist until Build. The timer is not
// started here, so the handler gets no tick before its start has succeeded.
DialogWindow::DialogWindow(const DialogTemplate& dialog, const Handler& handler, QWidget* parent)
    : QDialog(parent), template_(dialog), handler_(handler) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The timer keeps running while the window is busy, and ticks that fall in that time are
        // dropped, not saved up.
        if (!Quiet() && handler_.timer != nullptr) handler_.timer(handler_.context, ToWindow(this));
    });
}

DialogWindow::~DialogWindow() = default;

// Each value is scaled and rounded on its own. With units 1.5 and 1.625, x 7, y 10, width 50 and
// height 14 give 10.5, 16.25, 75 and 22.75, so the pixels are 11, 16, 75 and 23.
QRect DialogWindow::ToPixels(int x, int y, int width, int height) const {
    return QRect(qRound(x * unitX_), qRound(y * unitY_), qRound(width * unitX_),
                 qRound(height * unitY_));
}

// Returns 1 on success, otherwise whatever start returned; a null start counts as success. After a
// failure the window is marked finished but not deleted, and a later Finish returns at once, so
// disposing of it is left to the caller.
std::int32_t DialogWindow::Build(const char* caption) {
    // The templates are laid out for an 8-point font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    // Measured after setFont, so that the units fit the font the child widgets inherit. An average
    // width of 6 and a height of 13 give 1.5 and 1.625.
    const QFontMetrics metrics(font());
    unitX_ = metrics.averageCharWidth() / 4.0;
    unitY_ = metrics.height() / 8.0;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    int position = 0;
    BuildMenu(menuBar_, template_.menuBar, template_.menuBarCount, position, true);
    layout->setMenuBar(menuBar_);
    client_ = new ClientArea(this);
    layout->addWidget(client_);
    BuildControls();
    // Comes after the controls because later siblings stack on top in Qt, so the toolbar lies
    // above any control it overlaps.
    BuildToolbar();

    setWindowTitle(QString::fromUtf8(caption == nullptr ? "" : caption));
    if (template_.windowIcon != nullptr) setWindowIcon(TemplateIcon(template_.windowIcon));
    const QRect size = ToPixels(0, 0, template_.width, template_.height);
    // The template's height covers the client area alone, so the menu bar's height is added. The
    // menu must already be filled for its size hint to be right.
    resize(size.width(), size.height() + menuBar_->sizeHint().height());

    // All widgets exist by now, so start can look them up. Resizes are still held back because
    // started_ is false, but text that start puts into an edit box does reach the changed
    // callback.
    const std::int32_t started =
        handler_.start == nullptr ? 1 : handler_.start(handler_.context, ToWindow(this));
    if (started != 1) {
        finished_ = true;
        return started;
    }
    started_ = true;
    timer_.start();
    return 1;
}

// Reads a flat list in which a popup entry opens a level and an end entry closes it. All levels
// advance the same position: for popup, item, end, popup, the bar reads entry 0, the nested call
// reads 1 and 2 and returns, and the bar goes on at 3.
void DialogWindow::BuildMenu(QWidget* menu, const MenuEntry* entries, int count, int& position,
                             bool bar) {
    int topIndex = 0;
    QActionGroup* radios = nullptr;
    while (position < count) {
        const MenuEntry& entry = entries[position++];
        const QString text = QString::fromUtf8(entry.text == nullptr ? "" : entry.text);
        if (entry.kind == kMenuEnd) return;
        if (entry.kind == kMenuPopup) {
            auto* popup = new QMenu(text, menu);
            popup->setObjectName(QStringLiteral("popup") + QString(text).remove('&'));
            if (bar) {
                static_cast<QMenuBar*>(menu)->addMenu(popup);
                // Counts the popups on the bar from 0, and menuShown receives this index. Nested
                // popups have none and are not reported.
                const int index = topIndex++;
                connect(popup, &QMenu::aboutToShow, this, [this, index] {
                    if (!Quiet() && handler_.menuShown != nullptr) {
                        handler_.menuShown(handler_.context, ToWindow(this), index);
                    }
                });
            } else {
                static_cast<QMenu*>(menu)->addMenu(popup);
            }
            BuildMenu(popup, entries, count, position, false);
            continue;
        }
        // Past this point menu must be a QMenu, so the bar level may hold only popups and end
        // entries.
        auto* target = static_cast<QMenu*>(menu);
        if (entry.kind == kMenuSeparator) {
            target->addSeparator();
            continue;
        }
        QString label = text;
        // Qt draws the text after a tab in the shortcut column. This only displays the keys; it
        // does not bind them to the action.
        if (entry.shortcut != nullptr)
            label += QLatin1Char('\t') + QString::fromUtf8(entry.shortcut);
        QAction* action = target->addAction(label);
        action->setObjectName(QStringLiteral("menu%1").arg(entry.command));
        action->setData(entry.command);
        action->setEnabled((entry.flags & kMenuDisabled) == 0);
        if (entry.kind == kMenuRadio) {
            // One group serves the whole menu level, so its radio entries exclude each other even
            // across separators.
            if (radios == nullptr) radios = new QActionGroup(target);
            action->setCheckable(true);
            action->setActionGroup(radios);
        }
        // Qt emits toggled for this, not triggered, so setting the initial mark sends no command.
        action->setChecked((entry.flags & kMenuChecked) != 0);
        // If a command occurs twice, the later action replaces the earlier one in the lookup,
        // though both still send the command.
        menuActions_.insert(entry.command, action);
        const std::int32_t command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { Command(command); });
    }
}

void DialogWindow::BuildControls() {
    const QPalette dialogPalette = palette();
    for (int i = 0; i < template_.controlCount; ++i) {
        const ControlSpec& spec = template_.controls[i];
        const QString text = QString::fromUtf8(spec.text == nullptr ? "" : spec.text);
        QWidget* widget = nullptr;
        switch (spec.type) {
            case kLabel:
                widget = new QLabel(text, client_);
                static_cast<QLabel*>(widget)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                break;
            case kLineBox: {
                auto* box = new QLineEdit(text, client_);
                box->setReadOnly(true);
                box->setFrame(false);
                box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                QPalette flat = dialogPalette;
                // Painting the field in the window colour makes it look like a label while its
                // text can still be selected and copied.
                flat.setColor(QPalette::Base, dialogPalette.color(QPalette::Window));
                box->setPalette(flat);
                widget = box;
                break;
            }
            case kBodyBox: {
                auto* body = new QPlainTextEdit(text, client_);
                body->setReadOnly(true);
                body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                // Must follow setReadOnly, which replaces these flags and would leave selection by
                // mouse only.
                body->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
                widget = body;
                break;
            }
            case kEditLine: {
                auto* box = new QLineEdit(text, client_);
                box->setFrame(true);
                const std::int32_t id = spec.id;
                // Connected after the constructor has set the text, so the template's text does
                // not count as a change. Text set later by code does.
                connect(box, &QLineEdit::textChanged, this, [this, id] { OnChanged(id); });
                widget = box;
                break;
            }
            case kEditBody: {
                auto* body = new QPlainTextEdit(text, client_);
                body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                body->setTabChangesFocus(false);
                const std::int32_t id = spec.id;
                connect(body, &QPlainTextEdit::textChanged, this, [this, id] { OnChanged(id); });
                widget = body;
                break;
            }
            case kItemList: {
                list_ = new ItemList(this, client_);
                list_->setFrameShape(QFrame::StyledPanel);
                list_->setFrameShadow(QFrame::Sunken);
                list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
                list_->setMovement(QListView::Static);
                list_->setResizeMode(QListView::Adjust);
                list_->setContextMenuPolicy(Qt::CustomContextMenu);
                list_->setWordWrap(true);
                connect(list_, &QListWidget::itemDoubleClicked, this,
                        [this](QListWidgetItem* item) { OnActivate(list_->row(item)); });
                connect(
                    list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
                        if (!Quiet() && handler_.contextMenu != nullptr) {
                            // The position is relative to the list's viewport, not to the screen.
                            handler_.contextMenu(handler_.context, ToWindow(this), at.x(), at.y());
                        }
                    });
                widget = list_;
                break;
            }
            default:
                // An unknown type makes no widget and no entry, so Control returns null for its
                // id.
                continue;
        }
        widget->setObjectName(QString::number(spec.id));
        if (spec.type == kEditLine || spec.type == kEditBody || spec.type == kItemList) {
            widget->installEventFilter(this);
            keyControls_.insert(widget, spec.id);
        }
        QRect place = ToPixels(spec.x, spec.y, spec.width, spec.height);
        // A label grows to fit its text but never shrinks: 40 units at 1.5 make 60 pixels, and a
        // text needing 72 gets 72.
        if (spec.type == kLabel) place.setWidth(qMax(place.width(), widget->sizeHint().width()));
        widget->setGeometry(place);
        controls_.insert(spec.id, widget);
    }
    if (list_ != nullptr) {
        list_->setViewMode(QListView::IconMode);
        const int large = style()->pixelMetric(QStyle::PM_LargeIconSize);
        list_->setIconSize(QSize(large, large));
    }
}

void DialogWindow::BuildToolbar() {
    // With no buttons toolbar_ stays null, which OnResized and SetButtonMenu check for.
    if (template_.buttonCount == 0) return;
    toolbar_ = new QToolBar(client_);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    for (int i = 0; i < template_.buttonCount; ++i) {
        const ToolButton& spec = template_.buttons[i];
        // Command 0 marks a separator, so no button can carry that number.
        if (spec.command == 0) {
            toolbar_->addSeparator();
            continue;
        }
        QAction* action = toolbar_->addAction(
            TemplateIcon(spec.icon), QString::fromUtf8(spec.label == nullptr ? "" : spec.label));
        action->setObjectName(QStringLiteral("tool%1").arg(spec.command));
        action->setEnabled(spec.enabled != 0);
        buttonActions_.insert(spec.command, action);
        if (QWidget* button = toolbar_->widgetForAction(action)) {
            button->setObjectName(QStringLiteral("tool%1").arg(spec.command));
            button->installEventFilter(this);
            buttonCommands_.insert(button, spec.command);
        }
        const std::int32_t command = spec.command;
        connect(action, &QAction::triggered, this, [this, command] { Command(command); });
    }
    // The toolbar is a plain child of the client area, outside any layout, so its place is set by
    // hand here and again in OnResized.
    toolbar_->setGeometry(0, 0, client_->width(), toolbar_->sizeHint().height());
    // The toolbar is found as control 0 and takes the place of a template control with that id.
    controls_.insert(0, toolbar_);
}

// Tooltips are asked for by command number when they are about to show;
// the keys the handler wants of a control reach it before the control.
bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && keyControls_.contains(watched)) {
        if (OnKey(watched, static_cast<QKeyEvent*>(event))) return true;
    }
    if (event->type() == QEvent::ToolTip && buttonCommands_.contains(watched)) {
        // The handler is given 64 bytes and returns the length it wrote, so the text needs no
        // terminator. Zero or less means no tooltip.
        char text[64] = {};
        const std::int32_t length =
            handler_.tooltip == nullptr
                ? 0
                : handler_.tooltip(handler_.context, buttonCommands_.value(watched), text, 64);
        auto* help = static_cast<QHelpEvent*>(event);
        if (length > 0) {
            QToolTip::showText(help->globalPos(), QString::fromUtf8(text, length),
                               static_cast<QWidget*>(watched));
        } else {
            QToolTip::hideText();
        }
        // Handled even without a text, since Qt would otherwise show the action's label as the
        // tooltip.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The first icon with a matching name wins. A null or unknown name gives a null icon, which
// callers can test with isNull.
QIcon DialogWindow::TemplateIcon(const char* name) const {
    if (name == nullptr) return QIcon();
    for (int i = 0; i < template_.iconCount; ++i) {
        const Icon& icon = template_.icons[i];
        if (qstrcmp(icon.name, name) != 0) continue;
        QPixmap pixmap;
        pixmap.loadFromData(icon.png, icon.size, "PNG");
        return QIcon(pixmap);
    }
    return QIcon();
}

// By name only: the file need not exist.
QIcon DialogWindow::IconForFileName(const QString& name) const {
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Tries the exact type, then its broader family, then the template's own icon. A name ending
    // in .pdf asks the theme for application-pdf, then x-office-document, then falls back to
    // FileIcon.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = TemplateIcon("FileIcon");
    return icon;
}

// The rectangle must be in screen coordinates, as move places a top-level window. A 400 by 300
// window over a 1000 by 800 area at the origin lands at 300, 250.
void DialogWindow::ShowCentred(const QRect& over) {
    QRect frame = geometry();
    frame.moveCenter(over.center());
    move(frame.topLeft());
    show();
    raise();
    activateWindow();
}

void DialogWindow::Finish(std::int32_t result) {
    // Only the first call counts; later results are dropped. The flag is set before hide, so
    // nothing that hiding sets off reaches the handler.
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    hide();
    // The waiting caller hears of the end only once the window is wholly
    // gone (a call queued when it is destroyed), so no window of a finished
    // call is left for the process's exit.
    if (done_) {
        // Moved out of the member because the window's members are gone by the time destroyed is
        // emitted. The receiver is qApp for the same reason: a connection to this window would die
        // with it.
        std::function<void(std::int32_t)> done = std::move(done_);
        connect(
            this, &QObject::destroyed, qApp, [done, result] { done(result); },
            Qt::QueuedConnection);
    }
    // If a handler callback led here, the signal that called it is still running on this window's
    // widgets, so they must outlive it.
    deleteLater();
}

// Menus, toolbar buttons, button menus and closing all meet here. A command given while Quiet is
// dropped, not queued.
void DialogWindow::Command(std::int32_t command) {
    if (!Quiet() && handler_.command != nullptr) {
        handler_.command(handler_.context, ToWindow(this), command);
    }
}

void DialogWindow::OnChanged(std::int32_t id) {
    if (!Quiet() && handler_.changed != nullptr)
        handler_.changed(handler_.context, ToWindow(this), id);
}

bool DialogWindow::OnKey(QObject* watched, QKeyEvent* event) {
    // False leaves the key to the control, so normal editing goes on while the window is busy or
    // the handler has no key callback.
    if (Quiet() || handler_.key == nullptr) return false;
    std::int32_t key = 0;
    switch (event->key()) {
        case Qt::Key_Tab:
            key = kKeyTab;
            break;
        case Qt::Key_Backtab:
            key = kKeyBacktab;
            break;
        case Qt::Key_Delete:
            key = kKeyDelete;
            break;
        case Qt::Key_Backspace:
            key = kKeyBackspace;
            break;
        default:
            return false;
    }
    // Qt reports Shift+Tab as Backtab with Shift held, so the handler gets kKeyBacktab together
    // with kModShift.
    std::int32_t modifiers = 0;
    if ((event->modifiers() & Qt::ShiftModifier) != 0) modifiers |= kModShift;
    if ((event->modifiers() & Qt::ControlModifier) != 0) modifiers |= kModControl;
    if ((event->modifiers() & Qt::AltModifier) != 0) modifiers |= kModAlt;
    if (handler_.key(handler_.context, ToWindow(this), keyControls_.value(watched), key,
                     modifiers) == 0) {
        return false;
    }
    // Qt offers a key that is not accepted to the parent widget next, so returning true alone is
    // not enough.
    event->accept();
    return true;
}

// Does nothing if the command has no toolbar button. The list is flat: popup and end entries are
// skipped. These actions are not recorded for MenuAction.
void DialogWindow::SetButtonMenu(std::int32_t command, const MenuEntry* entries, int count) {
    QAction* action = ButtonAction(command);
    auto* button = action == nullptr || toolbar_ == nullptr
                       ? nullptr
                       : qobject_cast<QToolButton*>(toolbar_->widgetForAction(action));
    if (button == nullptr) return;
    QMenu* old = button->menu();
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("buttonMenu%1").arg(command));
    QActionGroup* radios = nullptr;
    for (int i = 0; i < count; ++i) {
        const MenuEntry& entry = entries[i];
        if (entry.kind == kMenuSeparator) {
            menu->addSeparator();
            continue;
        }
        if (entry.kind != kMenuItem && entry.kind != kMenuRadio) continue;
        QAction* item = menu->addAction(QString::fromUtf8(entry.text == nullptr ? "" : entry.text));
        item->setObjectName(QStringLiteral("menu%1").arg(entry.command));
        item->setEnabled((entry.flags & kMenuDisabled) == 0);
        if (entry.kind == kMenuRadio) {
            if (radios == nullptr) radios = new QActionGroup(menu);
            item->setCheckable(true);
            item->setActionGroup(radios);
        }
        item->setChecked((entry.flags & kMenuChecked) != 0);
        const std::int32_t chosen = entry.command;
        connect(item, &QAction::triggered, this, [this, chosen] { Command(chosen); });
    }
    button->setMenu(menu);
    // The main part of the button still sends its own command; only the arrow opens the menu.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    // The old menu belongs to the button and would pile up with each call. It goes last and later,
    // as one of its own actions may have led to this call.
    if (old != nullptr) old->deleteLater();
}

void DialogWindow::OnResized(int width, int height) {
    if (toolbar_ != nullptr) toolbar_->setGeometry(0, 0, width, toolbar_->sizeHint().height());
    // Tests the two flags instead of Quiet, so the handler can lay out its controls even while
    // busy.
    if (started_ && !finished_ && handler_.resized != nullptr) {
        handler_.resized(handler_.context, ToWindow(this), width, height);
    }
}

void DialogWindow::OnActivate(int item) {
    if (!Quiet() && handler_.activate != nullptr) {
        handler_.activate(handler_.context, ToWindow(this), item);
    }
}

// Qt calls this for Escape. The base version is not called, so the dialog stays open until the
// handler has it finished.
void DialogWindow::reject() {
    Command(template_.closeCommand);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open. QDialog's own closeEvent would call reject and
    // send the close command a second time.
    event->ignore();
    Command(template_.closeCommand);
}

}  // namespace eml::toolkit
