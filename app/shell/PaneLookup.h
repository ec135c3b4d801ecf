#pragma once

#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"

#include <memory>

namespace mornex {

// Item `index` of the main window's split view as `T` (a controller class or a pane
// interface); null when the split view, the item or the class is missing.
template <class T>
T* splitPane(const std::shared_ptr<ViewController>& splitVC, std::size_t index) {
    auto* split = dynamic_cast<SplitVC*>(splitVC.get());
    if (!split || split->splitViewItems.size() <= index) return nullptr;
    return dynamic_cast<T*>(split->splitViewItems[index].get());
}

// The reader's commands, only when item 2 is an ArticleVC.
inline ReaderCommands* readerCommands(const std::shared_ptr<ViewController>& splitVC) {
    return splitPane<ArticleVC>(splitVC, 2) ? splitPane<ReaderCommands>(splitVC, 2) : nullptr;
}

// The article list's commands, only when item 1 is a FeedVC.
inline ArticleListCommands* listCommands(const std::shared_ptr<ViewController>& splitVC) {
    return splitPane<FeedVC>(splitVC, 1) ? splitPane<ArticleListCommands>(splitVC, 1) : nullptr;
}

inline SidebarCommands* sidebarCommands(const std::shared_ptr<ViewController>& splitVC) {
    return splitPane<SidebarVC>(splitVC, 0) ? splitPane<SidebarCommands>(splitVC, 0) : nullptr;
}

} // namespace mornex
