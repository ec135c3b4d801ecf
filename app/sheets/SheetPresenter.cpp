/*
 * Offers a presented controller to the sheet openers in turn and stops at the first that returns
 * true, so later ones are not asked; a null controller gives false before any of them is tried.
 */
#include "app/sheets/SheetPresenter.h"

#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/folder/NewFolderView.h"
#include "app/sheets/opml/OPMLImportSheet.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"

namespace mornex {

bool showPresentedSheet(const std::shared_ptr<ViewController>& controller,
                        const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window) {
    if (!controller) return false;
    return showOPMLImportSheet(controller, window) || showSmartFolderSheet(controller, coordinator, window) ||
           showNewFeedSheet(controller, coordinator, window) || showNewFolderSheet(controller, coordinator, window);
}

} // namespace mornex
