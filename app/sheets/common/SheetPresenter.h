#pragma once

// Shows the sheets that the coordinator presents on the main window's split view (the
// add-feed and folder sheets) as window-modal dialogs. Main thread.

#include <memory>

class QDialog;
class QWidget;

namespace mornex {

class BaseCoordinator;
class ViewController;

// Opens the dialog of `controller` over `window`; when it closes, `controller` is dismissed
// from `presenter`. Null for a controller this module has no sheet for.
QDialog* showSheet(const std::shared_ptr<ViewController>& controller, QWidget* window,
                   const std::shared_ptr<ViewController>& presenter, const std::shared_ptr<BaseCoordinator>& coordinator);

} // namespace mornex
