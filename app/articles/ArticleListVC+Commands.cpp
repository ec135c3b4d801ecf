#include "app/articles/ArticleListVC.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ListMarking.h"
#include "app/coordinator/MacCoordinator.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <QListView>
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
    std::vector<Plinth::Predicate> parts;
    if (auto list = currentListPredicate()) parts.push_back(*list);
    parts.push_back(Plinth::Predicate::comparison("metadata.isRead", Plinth::PredicateOperator::equalTo, Plinth::Value(false)));
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    markMatchingRead(*coordinator_, Plinth::Predicate::andPredicate(std::move(parts)),
                     [weak](std::size_t count, std::exception_ptr error) {
                         auto self = weak.lock();
                         if (!self) return;
                         if (count == 0) {
                             self->resetFeedUnreadCount();
                             listLogger().info("No items to be marked read. Exiting.");
                             return;
                         }
                         if (error) return self->presentError(error);
                         // The rows stay where they are and are drawn again with their new state.
                         const int selected = self->selectedRow();
                         self->setUnreadCount(0);
                         self->model_->reloadAll();
                         if (selected >= 0 && selected < self->model_->rowCount()) self->selectRow(selected);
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

bool ArticleListVC::validateArticleNavigationItem(const std::string& title) const {
    const int rows = model_->rowCount();
    const int row = selectedRow();
    if (title == localized("Previous Article")) return rows >= 2 && row > 0;
    if (title == localized("Next Article")) return rows >= 2 && row < rows - 1;
    return false;
}

bool ArticleListVC::validateToolbarItem(const std::string& identifier) const {
    // Sorting stays available at a count of 0, so an unread-only order can be left again.
    if (identifier == "main.markRead") return unreadCount_ != 0;
    static const char* readerItems[] = {"main.headings", "main.appearance", "main.share",
                                        "main.read",     "main.bookmark",   "main.browser"};
    for (const char* readerItem : readerItems) {
        if (identifier != readerItem) continue;
        auto* split = dynamic_cast<SplitVC*>(coordinator_->splitVC().get());
        auto* reader = split && split->splitViewItems.size() > 2 ? dynamic_cast<ArticleVC*>(split->splitViewItems[2].get())
                                                                  : nullptr;
        // The reader's items need an article in the reader.
        return reader && reader->representedObject() != nullptr;
    }
    return true;
}

} // namespace mornex
