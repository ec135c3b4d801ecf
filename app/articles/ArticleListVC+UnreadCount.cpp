// The list's unread count, shown as the window's subtitle.

#include "app/articles/ArticleListVC.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/articles/ListRequests.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/Debouncer.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"

#include <QString>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

std::string subtitleFor(std::uint64_t count) {
    if (count == 0) return {};
    const char* format = count == 1 ? "%1 unread article" : "%1 unread articles";
    return QString::fromStdString(localized(format)).arg(static_cast<qulonglong>(count)).toStdString();
}

} // namespace

void ArticleListVC::bindUnreadCount() {
    QObject::disconnect(unreadCountConnection_);
    QObject::disconnect(bookmarksReadConnection_);
    unreadCountObservation_.reset();
    ++unreadBookmarksAsked_;
    const ListObject& list = representedObject();
    auto set = [this](std::uint64_t v) { setUnreadCount(v); };
    if (auto* fixed = std::get_if<std::int64_t>(&list)) {
        if (*fixed == 1) unreadCountConnection_ = coordinator_->subscribeTotalUnread(this, set);
        else if (*fixed == 2) unreadCountConnection_ = coordinator_->subscribeTotalToday(this, set);
        else if (*fixed == 3) {
            // The unread among the bookmarks: counted again when bookmarks or read states change.
            auto recount = [this](std::uint64_t) { countUnreadBookmarks(); };
            unreadCountConnection_ = coordinator_->subscribeTotalBookmarks(this, recount);
            bookmarksReadConnection_ = coordinator_->subscribeTotalUnread(this, recount);
        }
        return;
    }
    // A record: its count now, then again after its changes settle for 0.2 s.
    auto bind = [&](const auto& record, auto count) {
        if (!record) return;
        setUnreadCount(count(*record));
        std::weak_ptr<ArticleListVC> weak = weakSelf();
        std::weak_ptr<std::remove_reference_t<decltype(*record)>> weakRecord = record;
        auto* debouncer = unreadCountDebouncer_.get();
        unreadCountObservation_ = record->observeChanges([weak, weakRecord, debouncer, count] {
            debouncer->debounce([weak, weakRecord, count] {
                auto self = weak.lock();
                auto r = weakRecord.lock();
                if (self && r) self->setUnreadCount(count(*r));
            });
        });
    };
    if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&list))
        bind(*feed, [](const Plinth::FeedMO& f) { return f.unread(); });
    else if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&list))
        bind(*folder, [](const Plinth::FolderMO& f) { return f.unread(); });
    else if (auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&list))
        bind(*smart, [](const Plinth::SmartFolderMO& f) { return f.unreadCount(); });
}

void ArticleListVC::countUnreadBookmarks() {
    auto predicate = currentListPredicate();
    if (!predicate) return;
    if (!idReader_) idReader_ = Plinth::PersistenceController::shared()->temporaryContext("ArticleListIDs", false);
    auto reader = idReader_;
    const std::uint64_t asked = ++unreadBookmarksAsked_;
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    reader->perform([reader, weak, asked, predicate = std::move(*predicate)] {
        std::int64_t count = 0;
        try {
            count = Plinth::ArticlesStore::shared().unreadCount(predicate, *reader);
        } catch (...) {
            return;  // the count stays as it was
        }
        VIZidivuviv::postToMain([weak, asked, count] {
            auto self = weak.lock();
            if (self && asked == self->unreadBookmarksAsked_) self->setUnreadCount(static_cast<std::uint64_t>(count));
        });
    });
}

void ArticleListVC::setUnreadCount(std::uint64_t count) {
    assertMainThread();
    const bool changed = std::exchange(unreadCount_, count) != count;
    coordinator_->setWindowSubtitle(subtitleFor(count));
    // The mark-all-read item goes by this count: it follows each change, not only a rebuild
    // (a feed just added is counted after its list was shown).
    if (changed)
        if (auto* window = MainWindowCommands::shared()) window->validateToolbar();
}

} // namespace mornex
