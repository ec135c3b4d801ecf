#pragma once

// The three panes of the main window. A pane module plugs in by making its controller (derived
// from the coordinator's SidebarVC, FeedVC or ArticleVC) and its widget in Panes.cpp.

#include <memory>

class QWidget;

namespace mornex {

class ViewController;

struct Pane {
    std::shared_ptr<ViewController> controller;
    QWidget* view = nullptr;  // handed to the split view, which takes ownership
};

Pane makeSidebarPane();
Pane makeArticleListPane();
Pane makeReaderPane();

} // namespace mornex
