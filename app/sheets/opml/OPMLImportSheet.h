#pragma once

// The OPML import sheet as the main window presents it, and the coordinator's side of it:
// the hook that presents it and the delegate that creates folders and subscribes feeds
// through the coordinator's operations. Main thread.

#include "app/coordinator/ui/ViewControllers.h"
#include "app/sheets/opml/OPMLImportView.h"

#include <QPointer>

class QAction;
class QWidget;

namespace mornex {

class BaseCoordinator;

// Holds the plan until the window shows the sheet, and closes it again.
class OPMLImportHostingController : public ViewController {
public:
    OPMLImportHostingController(OPMLImport plan, std::shared_ptr<OPMLImportViewDelegate> delegate, QAction* sender,
                                std::weak_ptr<ViewController> presenter);
    ~OPMLImportHostingController() override;

    const OPMLImport& plan() const { return plan_; }
    // The sheet, window-modal over `window`, made and shown on the first call.
    OPMLImportView* show(QWidget* window, OPMLImportView::Wait wait = {});
    OPMLImportView* view() const { return view_; }

    // Dismissing itself closes the sheet, leaves the presenter and gives the command back.
    void dismiss(const std::shared_ptr<ViewController>& controller) override;

private:
    OPMLImport plan_;
    std::shared_ptr<OPMLImportViewDelegate> delegate_;
    QPointer<QAction> sender_;
    std::weak_ptr<ViewController> presenter_;
    QPointer<OPMLImportView> view_;
};

// The coordinator's import hook: disables a menu-item sender (the sheet gives it back when
// it closes) and presents the sheet for `plan` on the split view; nothing without one.
void showOPMLImport(BaseCoordinator& coordinator, QAction* sender, OPMLImport plan);

// Shows the window of a presented import sheet; false for any other controller.
bool showOPMLImportSheet(const std::shared_ptr<ViewController>& controller, QWidget* window);

// The coordinator's answers to the sheet. Folders and feeds are matched by exact text:
// a folder by its stored title, a feed by its stored address.
class CoordinatorOPMLImport : public OPMLImportViewDelegate {
public:
    explicit CoordinatorOPMLImport(std::weak_ptr<BaseCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}
    void addOPMLFolder(const std::string& title, std::function<void()> done) override;
    void addOPMLFeed(const std::string& url, const std::optional<std::string>& folder,
                     std::function<void(bool, std::exception_ptr)> done) override;
    void dismissOPMLImport() override;

private:
    std::weak_ptr<BaseCoordinator> coordinator_;
};

} // namespace mornex
