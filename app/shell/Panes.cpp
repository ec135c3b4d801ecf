/*
 * Builds a controller and its widget for each of the main window's three panes, then lets the
 * reader call back into the article list. Both panes must exist before connectPanes can join them,
 * since it works on their concrete controllers.
 */
#include "app/shell/Panes.h"

#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/FocusFrame.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/reader/ArticleController.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "app/sidebar/SidebarController.h"

#include <QWidget>

namespace mornex {

namespace {
// Pairs a default-made Controller with a blank named widget, so a caller without a coordinator
// still gets both halves of a pane.
template <class Controller>
Pane emptyPane(const char* name) {
    auto* view = new QWidget;
    view->setObjectName(name);
    return {std::make_shared<Controller>(), view};
}
} // namespace

Pane makeSidebarPane() {
    auto sidebar = std::make_shared<SidebarController>();
    return {sidebar, sidebar->view()};
}
Pane makeArticleListPane(std::shared_ptr<MacCoordinator> coordinator) {
    if (!coordinator) return emptyPane<FeedVC>("articles");
    auto list = ArticleListVC::create(std::move(coordinator));
    auto* view = list->view();
    view->setObjectName("articles");
    return {list, view};
}
Pane makeReaderPane() {
    // Set only when none is shared yet, so a source installed earlier stays in use.
    if (!MornexArticleReader::ImageSource::shared())
        MornexArticleReader::ImageSource::setShared(std::make_shared<MornexArticleReader::LoaderImageSource>());
    auto reader = std::make_shared<ArticleController>();
    QWidget* view = reader->view();
    view->setObjectName("reader");
    // The article's text shows no focus of its own.
    new FocusFrame(view);
    return {reader, view};
}

void connectPanes(const Pane& list, const Pane& reader) {
    auto articles = std::dynamic_pointer_cast<ArticleListVC>(list.controller);
    auto controller = std::dynamic_pointer_cast<ArticleController>(reader.controller);
    // A bare list pane holds a plain FeedVC, so the cast gives null and the reader stays
    // unconnected.
    if (!articles || !controller) return;
    // Held weakly, so the reader's callback doesn't keep the list alive; once the list is gone, a
    // reload does nothing.
    std::weak_ptr<ArticleListVC> weak = articles;
    controller->reloadArticleRow = [weak](const std::shared_ptr<Plinth::Article>& article) {
        if (auto l = weak.lock()) l->reloadArticleRow(article);
    };
}

} // namespace mornex
