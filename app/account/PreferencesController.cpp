#include "app/account/PreferencesController.h"

#include "app/account/AccountUI.h"
#include "app/account/ArticlePreferenceViewController.h"
#include "app/account/FilterPreferencesViewController.h"
#include "app/account/GeneralPreferenceViewController.h"
#include "app/account/ImagesPreferenceViewController.h"
#include "app/account/MiscPreferenceViewController.h"
#include "app/coordinator/MacCoordinator.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

namespace mornex::account {

namespace {

// Tells its controller when the user closes it; Escape closes it.
class PreferencesWindow : public QWidget {
public:
    std::function<void()> onClose;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) close();
        else QWidget::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose) onClose();
    }
};

} // namespace

PreferencePane::PreferencePane(std::string identifier, const std::string& title, const std::string& symbolName,
                               std::string accessibilityDescription)
    : identifier_(std::move(identifier)),
      title_(localized(title)),
      icon_(symbolImage(symbolName)),
      accessibilityDescription_(std::move(accessibilityDescription)) {
    if (icon_.isNull()) fatal("No toolbar icon " + symbolName);
}

PreferencePane::~PreferencePane() = default;

QWidget* PreferencePane::view() {
    if (!view_) {
        view_ = new QWidget;
        view_->setObjectName(QString::fromStdString(identifier_));
        loadView(*view_);
    }
    return view_;
}

PreferencesWindowController::PreferencesWindowController(std::vector<std::unique_ptr<PreferencePane>> panes)
    : panes_(std::move(panes)) {
    auto* window = new PreferencesWindow;
    window_.reset(window);
    window->onClose = [this] { windowClosed(); };
    window->setObjectName("preferences");
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar(window);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setMovable(false);
    // One pane needs no switching.
    toolbar_->setVisible(panes_.size() > 1);
    layout->addWidget(toolbar_);
    stack_ = new QStackedWidget(window);
    layout->addWidget(stack_, 1);
    auto* group = new QActionGroup(window);
    for (const auto& pane : panes_) {
        auto* action = toolbar_->addAction(pane->toolbarItemIcon(), QString::fromStdString(pane->paneTitle()));
        action->setObjectName(QString::fromStdString(pane->paneIdentifier()));
        action->setCheckable(true);
        action->setToolTip(QString::fromStdString(pane->accessibilityDescription()));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = pane->paneIdentifier()] { selectPane(id); });
        // The panes are the window's tabs: reached with Tab like every other control.
        if (auto* button = toolbar_->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
            button->installEventFilter(this);
        }
    }
    // The keys of a tabbed window, whichever control has the focus: they reach the window
    // before any control can take them as a change of its value.
    auto addPaneKeys = [&](const char* name, int step, QList<QKeySequence> keys) {
        auto* action = new QAction(window);
        action->setObjectName(name);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, step] { selectAdjacentPane(step); });
        window->addAction(action);
    };
    addPaneKeys("nextPane", 1,
                {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    addPaneKeys("previousPane", -1,
                {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                 QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
}

PreferencesWindowController::~PreferencesWindowController() = default;

PreferencePane* PreferencesWindowController::pane(const std::string& identifier) const {
    for (const auto& p : panes_)
        if (p->paneIdentifier() == identifier) return p.get();
    return nullptr;
}

void PreferencesWindowController::selectPane(const std::string& identifier) {
    VIZidivuviv::assertMainThread();
    auto* p = pane(identifier);
    if (!p) return;
    // Where the window is before anything changes: laying out a wider pane widens the window
    // at once, from its left edge, and its middle would be lost.
    const QRect before = window_->geometry();
    auto* view = p->view();
    if (stack_->indexOf(view) < 0) stack_->addWidget(view);
    p->viewWillAppear();
    // The window takes the height of the pane shown, not of the tallest pane.
    for (int i = 0; i < stack_->count(); ++i) {
        auto* page = stack_->widget(i);
        const auto policy = page == view ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    // The focus leaves a pane that goes for the new pane's tab, not for whatever control of the
    // new pane comes next, where an arrow key would change a setting unseen.
    if (auto* focused = window_->focusWidget(); focused && stack_->isAncestorOf(focused) && !view->isAncestorOf(focused))
        if (auto* button = paneButton(identifier)) button->setFocus(Qt::OtherFocusReason);
    stack_->setCurrentWidget(view);
    selected_ = identifier;
    for (auto* action : toolbar_->actions())
        action->setChecked(action->objectName().toStdString() == identifier);
    window_->setWindowTitle(QString::fromStdString(p->paneTitle()));
    window_->layout()->activate();
    // A shown window keeps its place: it grows and shrinks about its middle, its top edge
    // staying put, so switching panes never walks it across the screen.
    const QSize wanted = window_->sizeHint().expandedTo(window_->minimumSizeHint());
    // The window is as large as its pane and no larger by hand: a window manager frames a
    // window of one size without a resize handle along its foot. The old pane's size is let
    // go first, so the new one comes in the single step below.
    if (!window_->isVisible()) return window_->setFixedSize(wanted);
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (!placedAt_.count({before.left(), before.top()})) {
        middleTwice_ = 2 * before.left() + before.width();
        placedAt_.clear();
    }
    const int left = (middleTwice_ - wanted.width()) >> 1;  // halved, rounding down on either side of 0
    placedAt_.insert({left, before.top()});
    // Place and size in one step: a move and a resize sent apart can lose the move.
    window_->setGeometry(left, before.top(), wanted.width(), wanted.height());
    window_->setFixedSize(wanted);
}

QWidget* PreferencesWindowController::paneButton(const std::string& identifier) const {
    for (auto* action : toolbar_->actions())
        if (action->objectName().toStdString() == identifier) return toolbar_->widgetForAction(action);
    return nullptr;
}

void PreferencesWindowController::selectAdjacentPane(int step) {
    VIZidivuviv::assertMainThread();
    if (panes_.empty()) return;
    const int count = static_cast<int>(panes_.size());
    int at = 0;
    for (int i = 0; i < count; ++i)
        if (panes_[static_cast<std::size_t>(i)]->paneIdentifier() == selected_) at = i;
    const auto& identifier = panes_[static_cast<std::size_t>(((at + step) % count + count) % count)]->paneIdentifier();
    selectPane(identifier);
    if (auto* button = paneButton(identifier)) button->setFocus(Qt::TabFocusReason);
}

bool PreferencesWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            selectAdjacentPane(key->key() == Qt::Key_Right ? 1 : -1);
            return true;
        }
        // A button would pass the focus on with these, down into the pane's controls, where
        // the next press changes a setting.
        if (modifiers == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) return true;
    }
    return QObject::eventFilter(watched, event);
}

void PreferencesWindowController::showWindow() {
    VIZidivuviv::assertMainThread();
    if (selected_.empty() && !panes_.empty()) selectPane(panes_.front()->paneIdentifier());
    else if (auto* p = pane(selected_)) p->viewWillAppear();
    keepAlive_ = shared_from_this();
    if (!shown && centreOn && centreOn->isVisible()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(centreOn->frameGeometry().center());
        window_->move(frame.topLeft());
    }
    // The focus starts on the pane's tab, where no key changes a setting.
    if (auto* button = paneButton(selected_)) button->setFocus(Qt::OtherFocusReason);
    window_->show();
    window_->raise();
    window_->activateWindow();
    shown = true;
}

void PreferencesWindowController::close() { window_->close(); }

void PreferencesWindowController::windowClosed() {
    // Let go later: the window is still handling its close.
    VIZidivuviv::postToMain([keep = std::move(keepAlive_)] {});
}

std::shared_ptr<PreferencesWindowController> PreferencesController::preferencesWindowController() {
    if (!windowController_) {
        std::vector<std::unique_ptr<PreferencePane>> panes;
        panes.push_back(std::make_unique<GeneralPreferenceViewController>(environment_));
        panes.push_back(std::make_unique<ImagesPreferenceViewController>());
        panes.push_back(std::make_unique<ArticlePreferenceViewController>());
        panes.push_back(std::make_unique<FilterPreferencesViewController>(environment_.coordinator));
        panes.push_back(std::make_unique<MiscPreferenceViewController>(environment_.updater));
        windowController_ = std::make_shared<PreferencesWindowController>(std::move(panes));
        windowController_->centreOn = environment_.mainWindow;
    }
    return windowController_;
}

} // namespace mornex::account
