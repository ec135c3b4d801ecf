#pragma once
// The window's coordinator started with the article list shown (420 x 900), as the list and
// clean-up benchmarks open it. Call on the main thread.
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"

#include <memory>

namespace mornex_bench {

inline void openListWindow(std::shared_ptr<mornex::MacCoordinator>& coordinator,
                           std::shared_ptr<mornex::ArticleListVC>& list,
                           const std::shared_ptr<mornex::SplitVC>& split) {
    coordinator = mornex::MacCoordinator::create();
    list = mornex::ArticleListVC::create(coordinator);
    split->splitViewItems = {std::make_shared<mornex::SidebarVC>(), list, std::make_shared<mornex::ArticleVC>()};
    coordinator->start(split);
    list->view()->resize(420, 900);
    list->view()->show();
}

} // namespace mornex_bench
