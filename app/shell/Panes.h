#pragma once

// The three panes of the main window. A pane module plugs in by making its controller (derived
// from the coordinator's SidebarVC, FeedVC or ArticleVC) and its widget in Panes.cpp.

#include <memory>

class QWidget;

namespace mornex {

class MacCoordinator;
class ViewController;

struct Pane {
    std::shared_ptr<ViewController> controller;
    QWidget* view = nullptr;  // handed to the split view, which takes ownership
};

Pane makeSidebarPane();
// The article list of `coordinator`; without one (a window with nothing to show) a bare pane.
Pane makeArticleListPane(std::shared_ptr<MacCoordinator> coordinator = nullptr);
Pane makeReaderPane();
// The reader has the list reload an article's row after it changed the article.
void connectPanes(const Pane& list, const Pane& reader);

} // namespace mornex
