#include "app/articles/ArticleListVC.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListTableView.h"
#include "app/articles/ListMarking.h"
#include "app/coordinator/MacCoordinator.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <QMessageBox>
#include <QPushButton>

namespace mornex {

using VIZidivuviv::assertMainThread;

void ArticleListVC::markAllRead() { confirmMarkAllRead(); }

void ArticleListVC::confirmMarkAllRead() {
    assertMainThread();
    if (!Keys::showMarkReadPrompt().value()) return markAllReadInBackground();
    QMessageBox alert(QMessageBox::Warning, QString::fromStdString(localized("Mark All Read?")),
                      QString::fromStdString(localized("Mark All Read?")), QMessageBox::NoButton, view_);
    alert.setInformativeText(QString::fromStdString(localized("Are you sure you want to mark all unread articles as read?")));
    auto* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto* mark = alert.addButton(QString::fromStdString(localized("Mark All Read")), QMessageBox::AcceptRole);
    // Cancel comes first and is the default: Return never marks.
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    if (alert.clickedButton() == mark) markAllReadInBackground();
}

void ArticleListVC::_markAllRead() { markAllReadInBackground(); }

void ArticleListVC::markAllReadInBackground() {
    assertMainThread();
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    markMatchingRead(*coordinator_, currentListPredicate(),
                     [weak](std::size_t count, std::exception_ptr error) {
                         auto self = weak.lock();
                         if (!self) return;
                         // A store that could not say what is unread is a failure, never
                         // "nothing to mark": it is shown, and no counter moves.
                         if (error) return self->presentError(error);
                         if (count == 0) {
                             // A list that showed no unread count changes in nothing: the command
                             // says so, as one with nothing to act on does (from the keys, the
                             // only sign of it). One that showed a count drops it.
                             const bool showedUnread = self->unreadCount_ != 0;
                             self->resetFeedUnreadCount();
                             listLogger().info("No items to be marked read. Exiting.");
                             if (!showedUnread) self->beep();
                             return;
                         }
                         // The rows stay where they are and are drawn again with their new state;
                         // the row with the keyboard is heard anew once read.
                         const int selected = self->selectedRow();
                         self->setUnreadCount(0);
                         self->model_->reloadAll();
                         if (selected >= 0 && selected < self->model_->rowCount()) self->selectRow(selected);
                         if (self->tableView_) self->tableView_->tellCurrentRowWhenRead();
                         self->coordinator_->updateCounters();
                     });
}

void ArticleListVC::resetFeedUnreadCount() {
    if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&representedObject()); feed && *feed)
        (*feed)->setUnread(0);
}

void ArticleListVC::selectNextArticle() {
    assertMainThread();
    loadViewIfNeeded();
    const int rows = model_->rowCount();
    const int row = selectedRow();
    if (rows >= 2 && row != rows - 1) selectRow(row + 1);
    else beep();
}

void ArticleListVC::selectPreviousArticle() {
    assertMainThread();
    loadViewIfNeeded();
    const int rows = model_->rowCount();
    const int row = selectedRow();
    if (rows >= 2 && row > 0) selectRow(row - 1);
    else beep();
}

void ArticleListVC::deselectAll() {
    if (tableView_) tableView_->clearSelection();
}

bool ArticleListVC::validateArticleNavigationItem(const UserInterfaceItem& item) {
    const int rows = model_->rowCount();
    const int row = selectedRow();
    if (item.title == localized("Previous Article") || (item.title.empty() && item.identifier == "goToPrevArticle:"))
        return rows >= 2 && row > 0;
    if (item.title == localized("Next Article") || (item.title.empty() && item.identifier == "goToNextArticle:"))
        return rows >= 2 && row < rows - 1;
    return false;
}

bool ArticleListVC::validateToolbarItem(const UserInterfaceItem& item) {
    const std::string& identifier = item.identifier;
    // Sorting stays available at a count of 0, so an unread-only order can be left again.
    if (identifier == "main.markRead") return unreadCount_ != 0;
    static const char* readerItems[] = {"main.headings", "main.appearance", "main.share",
                                        "main.read",     "main.bookmark",   "main.browser"};
    for (const char* readerItem : readerItems) {
        if (identifier != readerItem) continue;
        auto* split = dynamic_cast<SplitVC*>(coordinator_->splitVC().get());
        auto* pane = split && split->splitViewItems.size() > 2 ? split->splitViewItems[2].get() : nullptr;
        auto* reader = dynamic_cast<ReaderCommands*>(pane);
        UserInterfaceItem asked = item;
        return dynamic_cast<ArticleVC*>(pane) && reader && reader->validateToolbarItem(asked);
    }
    return true;
}

} // namespace mornex
