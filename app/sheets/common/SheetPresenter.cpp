/*
 * Picks a dialog by the controller's runtime type, opens it without blocking and reports its end
 * to the presenter, so the returned pointer is valid only until the dialog closes.
 */
#include "app/sheets/common/SheetPresenter.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/folder/NewFolderView.h"
#include "platform/VIZidivuviv/MainThread.h"

namespace mornex {

QDialog* showSheet(const std::shared_ptr<ViewController>& controller, QWidget* window,
                   const std::shared_ptr<ViewController>& presenter, const std::shared_ptr<BaseCoordinator>& coordinator) {
    VIZidivuviv::assertMainThread();
    QDialog* sheet = nullptr;
    if (auto feed = std::dynamic_pointer_cast<NewFeedVC>(controller)) {
        sheet = new NewFeedView(coordinator, feed->url, window);
    } else if (auto folder = std::dynamic_pointer_cast<NewFolderVC>(controller)) {
        // The folder controller's own coordinator wins while it is alive; otherwise the caller's
        // steps in.
        auto owner = folder->coordinator.lock() ? folder->coordinator : std::weak_ptr<BaseCoordinator>(coordinator);
        sheet = new NewFolderView(folder->folder, owner, window);
    }
    // A null controller also ends here, since both casts then yield null.
    if (!sheet) return nullptr;
    std::weak_ptr<ViewController> weakPresenter = presenter;
    // Connected for accepting and cancelling alike; holding the presenter weakly lets it go away
    // while the sheet is open.
    QObject::connect(sheet, &QDialog::finished, sheet, [weakPresenter, controller] {
        if (auto p = weakPresenter.lock()) p->dismiss(controller);
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Makes the dialog window-modal by itself.
    sheet->open();
    return sheet;
}

} // namespace mornex
