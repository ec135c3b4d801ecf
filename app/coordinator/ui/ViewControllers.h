#pragma once

// The controllers of the main window and its sheets, as far as the coordinator touches
// them. Their views come with the window, list, reader and sheet modules, which derive
// from these classes; what is here keeps the state the coordinator sets and reads.

#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/predicate/Predicate.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Plinth {
class Article;
class FeedMO;
class FolderMO;
class ManagedObject;
class SmartFolderMO;
class TUFolder;
} // namespace Plinth

namespace mornex {

class BaseCoordinator;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    virtual ~ViewController() = default;

    // Shows `controller` as a sheet of this one.
    virtual void presentAsSheet(std::shared_ptr<ViewController> controller);
    virtual void dismiss(const std::shared_ptr<ViewController>& controller);
    const std::vector<std::shared_ptr<ViewController>>& presentedViewControllers() const { return presented_; }

    bool isViewLoaded() const { return viewLoaded_; }
    void loadViewIfNeeded();

    virtual void presentError(const std::exception_ptr& error) { (void)error; }

protected:
    virtual void loadView() {}

private:
    std::vector<std::shared_ptr<ViewController>> presented_;
    bool viewLoaded_ = false;
};

// The main window's split view: sidebar, article list and reader, in that order.
class SplitVC : public ViewController {
public:
    std::vector<std::shared_ptr<ViewController>> splitViewItems;
};

// What the article list shows: a feed, a folder, a smart folder, or a fixed list
// (1 Unread, 2 Today, 3 Bookmarks).
using ListObject = std::variant<std::monostate, std::shared_ptr<Plinth::FeedMO>, std::shared_ptr<Plinth::FolderMO>,
                                std::shared_ptr<Plinth::SmartFolderMO>, std::int64_t>;

class FeedVC : public ViewController {
public:
    const ListObject& representedObject() const { return representedObject_; }
    // Setting the list it already shows rebuilds nothing.
    void setRepresentedObject(ListObject object);
    // Rebuilds the list's fetched results for the current list.
    virtual void resetupFRC() { ++resetupCount; }
    int resetupCount = 0;
    // Draws the rows again as they stand now: their relative dates ("3 hours ago").
    virtual void redrawRows() {}

protected:
    virtual void representedObjectChanged() {}

private:
    ListObject representedObject_;
};

class ArticleVC : public ViewController {
public:
    const std::shared_ptr<Plinth::Article>& representedObject() const { return article_; }
    void setRepresentedObject(std::shared_ptr<Plinth::Article> article);
    // Shows `article` again after its content was downloaded anew; the same article set as
    // the represented object would not be drawn again.
    virtual void redownload(const std::shared_ptr<Plinth::Article>& article) { setRepresentedObject(article); }

protected:
    virtual void representedObjectChanged() {}

private:
    std::shared_ptr<Plinth::Article> article_;
};

// What a sidebar row stands for. A node's identity is (kind, id): the fixed lists are
// 1 Unread, 2 Today, 3 Bookmarks, the smart-folder group is 4, every other node carries its
// record's own id, so ids of different kinds never collide.
enum class SidebarNodeKind : std::uint8_t { fixedList, group, smartFolder, folder, feed };

// Tints of the rows' symbols; the view maps them to palette colours.
enum class SidebarTint : std::uint8_t { none, blue, red, orange, accent };

// One sidebar row. A rebuild makes new nodes; nodes are not edited after they are made,
// except the title while the user renames the row.
class SidebarNode {
public:
    // Makes the node and becomes the parent of each child.
    static std::shared_ptr<SidebarNode> make(SidebarNodeKind kind, std::int64_t id, std::string title,
                                             std::shared_ptr<Plinth::ManagedObject> representedObject = nullptr,
                                             SidebarTint tintColor = SidebarTint::none,
                                             std::optional<std::string> imageName = std::nullopt,
                                             std::optional<std::string> imageURL = std::nullopt,
                                             std::vector<std::shared_ptr<SidebarNode>> children = {});

    SidebarNodeKind kind = SidebarNodeKind::fixedList;
    std::int64_t id = 0;
    std::string title;
    std::shared_ptr<Plinth::ManagedObject> representedObject;
    SidebarTint tintColor = SidebarTint::none;
    std::optional<std::string> imageName;
    std::weak_ptr<SidebarNode> parent;
    bool isLeaf = true;
    std::vector<std::shared_ptr<SidebarNode>> children;

    std::size_t count() const { return children.size(); }
    bool isGroup() const { return kind == SidebarNodeKind::group; }
    // The row's picture address. One given as work is worked out when first asked: a launch
    // makes thousands of feed rows, and only comparing one tree with the next asks (main thread).
    const std::optional<std::string>& imageURL() const;
    void setImageURL(std::function<std::optional<std::string>()> work);

private:
    mutable std::optional<std::string> imageURL_;
    mutable std::function<std::optional<std::string>()> imageURLWork_;
};

// A total order: fixed lists by id, the group, folders (empty or not) by folder title
// (untitled last), then every other leaf by title; ties by kind and id.
bool operator<(const SidebarNode& a, const SidebarNode& b);
// Same identity, title, images, tint, leafness and parent, and the same rows below (records,
// order and titles; the record itself and the children's pictures are not compared).
bool operator==(const SidebarNode& a, const SidebarNode& b);
// Same length and equal nodes position by position.
bool sameNodes(const std::vector<std::shared_ptr<SidebarNode>>& a, const std::vector<std::shared_ptr<SidebarNode>>& b);

class SidebarViewModel {
public:
    std::vector<std::shared_ptr<SidebarNode>> nodes;
    // Depth first through `in` (the whole tree when absent).
    std::shared_ptr<SidebarNode> node(const Plinth::ObjectID& objectID,
                                      const std::vector<std::shared_ptr<SidebarNode>>* in = nullptr) const;
};

// The sidebar's outline: which rows are expanded and which is selected.
class OutlineView {
public:
    virtual ~OutlineView() = default;
    virtual bool isSelected(const std::shared_ptr<SidebarNode>& node) const { return selected_ == node; }
    virtual void expandItem(const std::shared_ptr<SidebarNode>& node, bool expandChildren);
    virtual void select(const std::shared_ptr<SidebarNode>& node) { selected_ = node; }
    bool isExpanded(const std::shared_ptr<SidebarNode>& node) const;

private:
    std::shared_ptr<SidebarNode> selected_;
    std::vector<std::weak_ptr<SidebarNode>> expanded_;
};

class SidebarVC : public ViewController {
public:
    SidebarViewModel viewModel;
    std::weak_ptr<OutlineView> outlineView;
    // A record asked to be selected before its row was built (a feed just added): selected
    // when the rows next come, unless the user has chosen another row meanwhile.
    std::optional<Plinth::ObjectID> selectWhenListed;
};

// The main window, as far as titles and being in front go.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void setTitle(const std::string& title) { title_ = title; }
    const std::string& title() const { return title_; }
    virtual void setSubtitle(const std::string& subtitle) { subtitle_ = subtitle; }
    const std::string& subtitle() const { return subtitle_; }
    virtual bool isVisible() const { return visible_; }
    virtual void makeKeyAndOrderFront() { visible_ = true; }

private:
    std::string title_;
    std::string subtitle_;
    bool visible_ = false;
};

class MainWindowController {
public:
    std::shared_ptr<MainWindow> window;
};

// The application's delegate: holds the main window's controller once it has loaded.
class AppDelegate {
public:
    static AppDelegate* shared();
    static void setShared(AppDelegate* delegate);
    std::shared_ptr<MainWindowController> mainWindowController;
};

class OnboardingController : public ViewController {};

class PreferencesWindowController {
public:
    virtual ~PreferencesWindowController() = default;
    virtual void showWindow() { shown = true; }
    bool shown = false;
};

class PreferencesController {
public:
    virtual ~PreferencesController() = default;
    // Made on first use.
    std::shared_ptr<PreferencesWindowController> preferencesWindowController();

private:
    std::shared_ptr<PreferencesWindowController> windowController_;
};

class NewFeedVC : public ViewController {
public:
    std::string url;
    // Told once when the sheet closes: whether the user subscribed.
    std::function<void(bool subscribed)> onFinished;
};

class NewFolderVC : public ViewController {
public:
    NewFolderVC(std::shared_ptr<Plinth::TUFolder> folder, std::weak_ptr<BaseCoordinator> coordinator)
        : folder(std::move(folder)), coordinator(std::move(coordinator)) {}
    std::shared_ptr<Plinth::TUFolder> folder;
    std::weak_ptr<BaseCoordinator> coordinator;
    bool isEditing = false;
};

class SmartFolderController : public ViewController {
public:
    std::uint64_t id = 0;
    std::string folderTitle;
    bool notifyNewArticles = true;
    std::optional<Plinth::Predicate> predicate;
};

} // namespace mornex
