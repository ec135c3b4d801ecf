#pragma once

// The preferences window: a toolbar of panes (General, Images, Reader, Filters, Misc) over
// the pane shown. Built afresh each time the settings command is chosen; the window keeps
// its controller alive while it is open. Main thread only.

#include "app/coordinator/ui/ViewControllers.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QStackedWidget;
class QToolBar;
class QWidget;

namespace mornex {
class MacCoordinator;
class UpdaterController;
} // namespace mornex

namespace mornex::account {

// What the panes need from the application.
struct PreferencesEnvironment {
    std::shared_ptr<MacCoordinator> coordinator;
    // The application's software-update switches; they live as long as the process.
    UpdaterController* updater = nullptr;
    // Shows the account reset sheet on `window`; when empty the pane's button is disabled.
    std::function<void(QWidget* window)> showResetSheet;
    // The window opens centred on this one (the main window).
    QPointer<QWidget> mainWindow;
};

// One pane: its identifier, localized title and toolbar icon, and its view (made on first use).
class PreferencePane : public QObject {
    Q_OBJECT
public:
    PreferencePane(std::string identifier, const std::string& title, const std::string& symbolName,
                   std::string accessibilityDescription);
    ~PreferencePane() override;

    const std::string& paneIdentifier() const { return identifier_; }
    const std::string& paneTitle() const { return title_; }
    const QIcon& toolbarItemIcon() const { return icon_; }
    const std::string& accessibilityDescription() const { return accessibilityDescription_; }

    QWidget* view();
    // Each time the pane is about to be shown.
    virtual void viewWillAppear() {}

protected:
    // Fills the freshly made view.
    virtual void loadView(QWidget& view) = 0;

private:
    std::string identifier_;
    std::string title_;
    QIcon icon_;
    std::string accessibilityDescription_;
    QPointer<QWidget> view_;
};

class PreferencesWindowController : public QObject,
                                    public mornex::PreferencesWindowController,
                                    public std::enable_shared_from_this<PreferencesWindowController> {
    Q_OBJECT
public:
    explicit PreferencesWindowController(std::vector<std::unique_ptr<PreferencePane>> panes);
    ~PreferencesWindowController() override;

    // Shows the window (the first pane unless one was chosen); the controller stays alive
    // until the window closes.
    void showWindow() override;
    void close();
    QWidget* window() const { return window_.get(); }
    QToolBar* toolbar() const { return toolbar_; }

    const std::vector<std::unique_ptr<PreferencePane>>& panes() const { return panes_; }
    PreferencePane* pane(const std::string& identifier) const;
    template <class T>
    T* pane() const {
        for (const auto& p : panes_)
            if (auto* t = dynamic_cast<T*>(p.get())) return t;
        return nullptr;
    }
    void selectPane(const std::string& identifier);
    const std::string& selectedPane() const { return selected_; }
    // The pane `step` places after (or, negative, before) the one shown, round the ends; the
    // keyboard focus goes to its toolbar button.
    void selectAdjacentPane(int step);
    // The toolbar button of that pane.
    QWidget* paneButton(const std::string& identifier) const;
    // Where the window first opens: centred on this window when it is shown.
    QPointer<QWidget> centreOn;

protected:
    // Left and Right on a pane's toolbar button go to the pane beside it, as on a tab bar; Up
    // and Down do nothing there.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowClosed();

    // Panes first: the window (and the views in it) goes before them.
    std::vector<std::unique_ptr<PreferencePane>> panes_;
    std::unique_ptr<QWidget> window_;
    QToolBar* toolbar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::string selected_;
    // The window's middle, doubled so that it is whole, kept from switch to switch: placing
    // each pane about it, rather than about the last placement, loses no pixel to rounding.
    // `placedAt_` holds where the window was put about that middle: the window manager may
    // report any of them late, even mixed with a later size; anywhere else, the user moved it.
    int middleTwice_ = 0;
    std::set<std::pair<int, int>> placedAt_;
    std::shared_ptr<PreferencesWindowController> keepAlive_;
};

// Assembles the window from the five panes, in window order.
class PreferencesController {
public:
    explicit PreferencesController(PreferencesEnvironment environment) : environment_(std::move(environment)) {}
    std::shared_ptr<PreferencesWindowController> preferencesWindowController();
    void show() { preferencesWindowController()->showWindow(); }

private:
    PreferencesEnvironment environment_;
    std::shared_ptr<PreferencesWindowController> windowController_;
};

} // namespace mornex::account
