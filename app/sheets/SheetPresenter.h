#pragma once

// The windows of the sheets the coordinator presents on the main window's split view.
// Main thread.

#include <memory>

class QWidget;

namespace mornex {

class BaseCoordinator;
class ViewController;

// Shows the sheet of a controller just presented on the split view, window-modal over
// `window`. False when no sheet shows that kind of controller.
bool showPresentedSheet(const std::shared_ptr<ViewController>& controller,
                        const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window);

} // namespace mornex
