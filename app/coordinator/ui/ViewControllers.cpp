/*
 * Holds the state behind the main window's controllers and the sidebar's tree. Setting what a list
 * or reader shows stores it and then calls a hook for the derived view. Sidebar rows are built as
 * whole trees by SidebarNode::make, ordered by operator< and compared with the next tree by
 * sameNodes. Parents own their children and children point back weakly, while lookups and
 * expansion walk down through the children.
 */
#include "app/coordinator/ui/ViewControllers.h"

#include "app/coordinator/ui/PaneCommands.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/RecordSupport.h"

#include <algorithm>
#include <utility>

namespace mornex {

void ViewController::presentAsSheet(std::shared_ptr<ViewController> controller) {
    // Sharing ownership keeps the sheet alive until dismiss() drops it.
    presented_.push_back(std::move(controller));
}

void ViewController::dismiss(const std::shared_ptr<ViewController>& controller) {
    // Does nothing when the controller is not among the presented ones.
    std::erase(presented_, controller);
}

void ViewController::loadViewIfNeeded() {
    if (viewLoaded_) return;
    // Set before loadView() runs, so a loadView() that itself asks for the view does not recurse.
    viewLoaded_ = true;
    loadView();
}

void FeedVC::setRepresentedObject(ListObject object) {
    // Records compare by pointer and fixed lists by number: setting 2 while 2 is shown stops here,
    // but another object for the same feed counts as a change.
    if (object == representedObject_) return;
    representedObject_ = std::move(object);
    representedObjectChanged();
}

void ArticleVC::setRepresentedObject(std::shared_ptr<Plinth::Article> article) {
    // Unlike FeedVC there is no test for an equal value, so the hook runs for the same article
    // too, which the default redownload() relies on. The hook comes before the toolbar check so
    // that validation sees the reader already updated.
    article_ = std::move(article);
    representedObjectChanged();
    // The window's items follow the shown article.
    if (auto* window = MainWindowCommands::shared()) window->validateToolbar();
}

std::shared_ptr<SidebarNode> SidebarNode::make(SidebarNodeKind kind, std::int64_t id, std::string title,
                                              std::shared_ptr<Plinth::ManagedObject> representedObject,
                                              SidebarTint tintColor, std::optional<std::string> imageName,
                                              std::optional<std::string> imageURL,
                                              std::vector<std::shared_ptr<SidebarNode>> children) {
    auto node = std::make_shared<SidebarNode>();
    node->kind = kind;
    node->id = id;
    node->title = std::move(title);
    node->representedObject = std::move(representedObject);
    node->tintColor = tintColor;
    node->imageName = std::move(imageName);
    node->imageURL_ = std::move(imageURL);
    node->children = std::move(children);
    // The group shows a disclosure even when it holds nothing.
    node->isLeaf = kind != SidebarNodeKind::group && node->children.empty();
    // A weak link, so parent and child do not keep each other alive. The children must not be
    // null.
    for (const auto& child : node->children) child->parent = node;
    return node;
}

const std::optional<std::string>& SidebarNode::imageURL() const {
    // The work is taken out before it is called, so it runs at most once and later calls return
    // the stored result, even when that is empty.
    if (imageURLWork_) imageURL_ = std::exchange(imageURLWork_, nullptr)();
    return imageURL_;
}

void SidebarNode::setImageURL(std::function<std::optional<std::string>()> work) {
    // Clears the old address; the new work replaces any that has not run yet.
    imageURL_.reset();
    imageURLWork_ = std::move(work);
}

namespace {

// Classes of the order: fixed lists, the group, folders (a new, empty one among them), leaves.
int rank(const SidebarNode& n) {
    if (n.kind == SidebarNodeKind::fixedList) return 0;
    if (n.kind == SidebarNodeKind::group) return 1;
    if (n.kind == SidebarNodeKind::folder || !n.isLeaf) return 2;
    return 3;
}

std::optional<std::string> folderTitle(const SidebarNode& n) {
    // The record's title wins over the node's and may be absent, which is what lets untitled
    // folders be told apart in the order.
    if (auto folder = std::dynamic_pointer_cast<Plinth::FolderMO>(n.representedObject)) return folder->title();
    return n.title;
}

// The rows under a node as the outline shows them, all the way down: the same records in the
// same order under the same titles. Their pictures are drawn from the records themselves.
bool sameRows(const std::vector<std::shared_ptr<SidebarNode>>& a, const std::vector<std::shared_ptr<SidebarNode>>& b) {
    // With both ends given, std::equal also reports lists of different length as unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x->kind == y->kind && x->id == y->id && x->title == y->title && x->isLeaf == y->isLeaf &&
               sameRows(x->children, y->children);
    });
}

} // namespace

bool operator<(const SidebarNode& a, const SidebarNode& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra == 2) {
        auto ta = folderTitle(a), tb = folderTitle(b);
        // When just one folder has a title, it goes first; when neither has, the tie is settled by
        // kind and id below.
        if (ta.has_value() != tb.has_value()) return ta.has_value();
        if (ta) {
            if (int c = Plinth::localizedStandardCompare(*ta, *tb); c != 0) return c < 0;
        }
    } else if (ra == 3) {
        if (int c = Plinth::localizedStandardCompare(a.title, b.title); c != 0) return c < 0;
    }
    // Two feeds both titled "News" with ids 5 and 9 reach this point, and 5 goes first. Without
    // it, different rows could count as equivalent in a sort.
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.id < b.id;
}

bool operator==(const SidebarNode& a, const SidebarNode& b) {
    if (&a == &b) return true;
    // The picture address is compared last, so its deferred work runs only when all else here
    // matches. Children go through sameRows() and not this operator, because this one climbs to
    // the parents: using it downwards as well would bounce between parent and child without end.
    if (a.kind != b.kind || a.id != b.id || a.title != b.title || a.imageName != b.imageName ||
        a.isLeaf != b.isLeaf || !sameRows(a.children, b.children) || a.imageURL() != b.imageURL())
        return false;
    auto pa = a.parent.lock(), pb = b.parent.lock();
    if (bool(pa) != bool(pb) || (pa && !(*pa == *pb))) return false;
    return a.tintColor == b.tintColor;
}

bool sameNodes(const std::vector<std::shared_ptr<SidebarNode>>& a, const std::vector<std::shared_ptr<SidebarNode>>& b) {
    // Compares the nodes and not the pointers, so a rebuilt tree can equal the old one; null
    // entries are not allowed.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return *x == *y; });
}

std::shared_ptr<SidebarNode> SidebarViewModel::node(const Plinth::ObjectID& objectID,
                                                    const std::vector<std::shared_ptr<SidebarNode>>* in) const {
    for (const auto& n : in ? *in : nodes) {
        if (n->representedObject && n->representedObject->objectID() == objectID) return n;
        // The address of a child list is never null, so an empty one ends the search there and
        // does not restart it from the whole tree.
        if (auto found = node(objectID, &n->children)) return found;
    }
    return nullptr;
}

void OutlineView::expandItem(const std::shared_ptr<SidebarNode>& node, bool expandChildren) {
    // Entries are weak and matched by pointer, so the list keeps no old tree alive and a rebuilt
    // row starts out collapsed until it is expanded again.
    if (!isExpanded(node)) expanded_.push_back(node);
    if (expandChildren)
        for (const auto& child : node->children) expandItem(child, true);
}

bool OutlineView::isExpanded(const std::shared_ptr<SidebarNode>& node) const {
    return std::any_of(expanded_.begin(), expanded_.end(), [&](const auto& w) { return w.lock() == node; });
}

namespace {
// Not owned: the delegate must outlive its registration or be replaced by null first.
AppDelegate* sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }
void AppDelegate::setShared(AppDelegate* delegate) { sharedDelegate = delegate; }

std::shared_ptr<PreferencesWindowController> PreferencesController::preferencesWindowController() {
    // Later calls return this same controller, so its state carries over between openings.
    if (!windowController_) windowController_ = std::make_shared<PreferencesWindowController>();
    return windowController_;
}

} // namespace mornex
