#include "app/shell/Panes.h"

#include "app/coordinator/ui/ViewControllers.h"

#include <QWidget>

namespace mornex {

namespace {
template <class Controller>
Pane emptyPane(const char* name) {
    auto* view = new QWidget;
    view->setObjectName(name);
    return {std::make_shared<Controller>(), view};
}
} // namespace

Pane makeSidebarPane() { return emptyPane<SidebarVC>("sidebar"); }
Pane makeArticleListPane() { return emptyPane<FeedVC>("articles"); }
Pane makeReaderPane() { return emptyPane<ArticleVC>("reader"); }

} // namespace mornex
