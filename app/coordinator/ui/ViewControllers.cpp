#include "app/coordinator/ui/ViewControllers.h"

#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"

#include <algorithm>

namespace mornex {

void ViewController::presentAsSheet(std::shared_ptr<ViewController> controller) {
    presented_.push_back(std::move(controller));
}

void ViewController::dismiss(const std::shared_ptr<ViewController>& controller) {
    std::erase(presented_, controller);
}

void ViewController::loadViewIfNeeded() {
    if (viewLoaded_) return;
    viewLoaded_ = true;
    loadView();
}

void FeedVC::setRepresentedObject(ListObject object) {
    if (object == representedObject_) return;
    representedObject_ = std::move(object);
    representedObjectChanged();
}

void ArticleVC::setRepresentedObject(std::shared_ptr<Plinth::Article> article) {
    article_ = std::move(article);
    representedObjectChanged();
}

bool operator<(const SidebarNode& a, const SidebarNode& b) {
    if (a.isLeaf && b.isLeaf) return Plinth::localizedStandardCompare(a.title, b.title) < 0;
    auto fa = std::dynamic_pointer_cast<Plinth::FolderMO>(a.representedObject);
    auto fb = std::dynamic_pointer_cast<Plinth::FolderMO>(b.representedObject);
    if (fa && fb) {
        auto ta = fa->title();
        if (!ta) return false;
        return Plinth::localizedStandardCompare(*ta, fb->title().value_or("")) < 0;
    }
    return a.id < b.id;
}

std::shared_ptr<SidebarNode> SidebarViewModel::node(const Plinth::ObjectID& objectID,
                                                    const std::vector<std::shared_ptr<SidebarNode>>* in) const {
    for (const auto& n : in ? *in : nodes) {
        if (n->representedObject && n->representedObject->objectID() == objectID) return n;
        if (auto found = node(objectID, &n->children)) return found;
    }
    return nullptr;
}

void OutlineView::expandItem(const std::shared_ptr<SidebarNode>& node, bool expandChildren) {
    if (!isExpanded(node)) expanded_.push_back(node);
    if (expandChildren)
        for (const auto& child : node->children) expandItem(child, true);
}

bool OutlineView::isExpanded(const std::shared_ptr<SidebarNode>& node) const {
    return std::any_of(expanded_.begin(), expanded_.end(), [&](const auto& w) { return w.lock() == node; });
}

namespace {
AppDelegate* sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }
void AppDelegate::setShared(AppDelegate* delegate) { sharedDelegate = delegate; }

std::shared_ptr<PreferencesWindowController> PreferencesController::preferencesWindowController() {
    if (!windowController_) windowController_ = std::make_shared<PreferencesWindowController>();
    return windowController_;
}

} // namespace mornex
