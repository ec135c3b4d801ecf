/*
 * Switches an article between its regular content and its full text, and refetches it on request.
 * Full text comes from the store when it is there, otherwise from a background operation whose
 * callback reads the result back through the view context. contentWork_ holds the identifiers of
 * articles with a fetch or clear under way, and both directions consult it before starting.
 * Callbacks reach the controller through weak pointers or a captured shared pointer, and compare
 * the article they worked on with the one shown now before changing its state.
 */
#include "app/reader/ArticleController.h"

#include "app/coordinator/MacCoordinator.h"
#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {
// Keeps a missing value apart from an empty one in the log: a missing one prints nil, an empty one
// prints Optional("").
std::string optionalText(const std::optional<std::string>& v) { return v ? "Optional(\"" + *v + "\")" : "nil"; }
} // namespace

// The automatic fetch (no sender) that cannot give full text shows the article's regular
// content instead, so a new selection never leaves the previous article on screen. A fetch
// that ends after the user moved on leaves the article now shown to its own work.
void ArticleController::finishFullText(QObject* sender, const Plinth::ObjectID& fetchedFor, bool automatic, bool shown) {
    // The sender is enabled before the check below, so the control does not stay disabled when the
    // user has moved to another article.
    setSenderEnabled(sender, true);
    auto a = article();
    // With no article shown the check passes, so the processing state is still cleared.
    if (a && a->objectID() != fetchedFor) return;
    setIsProcessing(false);
    if (automatic && !shown && a) render(false);
}

// Tries the store first and the network second. An automatic call that cannot start for the
// article shown falls back to its regular content, while a refused call from the user beeps.
void ArticleController::getFullText(QObject* sender, bool automatic) {
    assertMainThread();
    auto a = article();
    if (!a || !a->metadata() || a->metadata()->fulltext() || !a->identifier() || !a->url()) {
        if (automatic && a) return render(false);
        if (beep) beep();
        return;
    }
    std::string identifier = *a->identifier();
    // One entry per article covers both fetching and clearing, so the two cannot overlap for the
    // same identifier in this controller.
    if (contentWork_.count(identifier)) {
        // Shown again while its fetch runs: that fetch shows it when it ends.
        if (!automatic) {
            if (beep) beep();
            return;
        }
        // The running fetch finds this mark when it ends and then behaves as an automatic one,
        // even if the user had started it.
        awaitingFetch_.insert(identifier);
        setIsProcessing(true);
        return;
    }
    setIsProcessing(true);
    setSenderEnabled(sender, false);

    auto view = Plinth::PersistenceController::shared()->viewContext();
    // The true asks for full text, where removeFullText passes false for the regular content. An
    // empty stored list counts as none and leads on to the fetch.
    if (auto stored = Plinth::ArticlesStore::shared().getContent(identifier, true, *view); stored && !stored->empty()) {
        a->setupMetadataIfNil(*view);
        a->setContent(std::move(*stored));
        // This flag decides which way is open: getFullText refuses an article that has it set, and
        // removeFullText one that has not.
        a->metadata()->setFulltext(true);
        if (view->hasChanges()) view->saveAsync([](std::exception_ptr) {});
        reloadIfCurrent(a);
        setSenderEnabled(sender, true);
        return;
    }

    std::string url = *a->url();
    logger().info("Fetching full text for " + identifier + ", url: " + url);
    // The callback can outlive both the controller and the control that started it, so neither is
    // held strongly. The identifier, address and object id are copied for the same reason.
    std::weak_ptr<ArticleController> weak = weakSelf();
    QPointer<QObject> weakSender(sender);
    auto objectID = a->objectID();
    // Entered before the operation starts, so that the callback finds the entry to erase however
    // soon it runs.
    contentWork_.insert(identifier);
    operations.getFullTextAndExtrapolate(identifier, [weak, weakSender, objectID, identifier, url, automatic](
                                                         bool stored, std::exception_ptr error) {
        auto self = weak.lock();
        bool awaited = false;
        if (self) {
            self->contentWork_.erase(identifier);
            // True only if the article was shown again during the fetch. For example, the user
            // starts a fetch on A, opens B and returns to A: if the fetch then fails,
            // finishFullText renders A's regular content.
            awaited = self->awaitingFetch_.erase(identifier) > 0;
        }
        std::shared_ptr<Plinth::Article> updated;
        bool shown = false;
        if (error) {
            logger().error("Error fetching fulltext for " + url + ", error: " + errorDescription(error));
            // Tests automatic and not awaited, so a fetch the user asked for still reports its
            // error after the article was left and shown again.
            if (self && !automatic) self->presentError(error);
        } else if (!stored) {
            logger().error("Something failed when fetching fulltext, not reloading");
        } else {
            auto view = Plinth::PersistenceController::shared()->viewContext();
            // The operation reports only a flag, so the article is looked up by its id and
            // refreshed with its metadata before the content is read.
            updated = Plinth::Managed::object<Plinth::Article>(objectID, *view);
            if (updated) {
                view->refresh(updated, true);
                if (auto meta = updated->metadata()) view->refresh(meta, true);
                if (auto content = Plinth::ArticlesStore::shared().getContent(identifier, true, *view))
                    updated->setContent(std::move(*content));
                if (self) {
                    // Worked out before the reload. An empty reader counts as current too, and a
                    // false value here makes finishFullText treat the text as not shown.
                    bool current = !self->article() || self->article()->identifier() == updated->identifier();
                    self->reloadIfCurrent(updated);
                    shown = current;
                }
            }
        }
        if (self) self->finishFullText(weakSender, objectID, automatic || awaited, shown);
    });
}

// False when no article is shown or it has no identifier, since work is tracked by identifier
// alone.
bool ArticleController::isChangingContent() const {
    auto a = article();
    auto id = a ? a->identifier() : std::nullopt;
    return id && contentWork_.count(*id);
}

// The reverse of getFullText: it needs an article already marked as full text with no work
// running, and beeps otherwise.
void ArticleController::removeFullText(QObject* sender) {
    assertMainThread();
    auto a = article();
    if (!a || !a->metadata() || !a->metadata()->fulltext() || !a->identifier() ||
        contentWork_.count(*a->identifier())) {
        if (beep) beep();
        return;
    }
    setIsProcessing(true);
    setSenderEnabled(sender, false);
    std::weak_ptr<ArticleController> weak = weakSelf();
    QPointer<QObject> weakSender(sender);
    auto objectID = a->objectID();
    const std::string identifier = *a->identifier();
    contentWork_.insert(identifier);
    operations.clearFullText(identifier, [weak, weakSender, objectID, identifier](std::exception_ptr error) {
        auto self = weak.lock();
        // The entry goes whether the clear succeeded or failed; left behind, it would block each
        // later fetch or clear of this article.
        if (self) self->contentWork_.erase(identifier);
        if (!error) {
            auto view = Plinth::PersistenceController::shared()->viewContext();
            if (auto found = Plinth::Managed::object<Plinth::Article>(objectID, *view)) {
                view->refresh(found, true);
                if (auto meta = found->metadata()) view->refresh(meta, true);
                // The regular content, read afresh.
                found->setContent({});
                // The content was emptied just above, so the full text does not linger on the
                // article when the store has no regular content to give.
                if (auto id = found->identifier())
                    if (auto content = Plinth::ArticlesStore::shared().getContent(*id, false, *view))
                        found->setContent(std::move(*content));
                if (self) self->reloadIfCurrent(found);
            }
        } else if (self) {
            self->presentError(error);
        }
        // The article itself is brought up to date even when the controller is gone; only the
        // steps on the interface need it.
        if (!self) return;
        setSenderEnabled(weakSender, true);
        // The article shown now may be busy with work of its own.
        if (auto shown = self->article(); !shown || shown->objectID() == objectID) self->setIsProcessing(false);
    });
}

void ArticleController::redownloadArticle() {
    assertMainThread();
    logger().info("Refetching article");
    auto a = article();
    if (!a) return;
    loadViewIfNeeded();
    articleView_->setArticleDataSource(nullptr);
    auto self = std::static_pointer_cast<ArticleController>(shared_from_this());
    auto identifier = a->identifier();
    auto url = a->url();
    if (!identifier) return;
    // The callback holds the controller strongly, so it stays alive until the refetch has
    // answered.
    coordinator()->reloadArticleContent(*identifier, [self, identifier, url](std::exception_ptr error,
                                                                            std::shared_ptr<Plinth::Article> refreshed) {
        if (error) {
            // The same mapped error goes to the log and to the user, so both tell the same story.
            auto mapped = RARezeroridu::networkErrorOrError(error);
            logger().error("Failed to refetch for " + optionalText(identifier) + " > " + optionalText(url) +
                           ", error: " + mapped.message());
            self->presentError(std::make_exception_ptr(mapped));
            return;
        }
        if (!refreshed) {
            // Nothing came back: the shown content stays, and the user hears of it.
            logger().info("Refetch returned nothing for " + optionalText(identifier));
            // The data source was taken away before the refetch, so a new one is built, for the
            // article shown now, which may differ from the one requested.
            if (auto shown = self->article()) self->articleView_->setArticleDataSource(
                std::make_shared<MornexArticleReader::ArticleDataSource>(shown, self->coordinator()->feed(shown->feedID())));
            self->presentError(std::make_exception_ptr(makeError("The article could not be downloaded again.", 404)));
            return;
        }
        std::weak_ptr<ArticleController> weak = self;
        if (auto s = weak.lock()) s->redownload(refreshed);
    });
}

// Only the id of the given article is used: the object worked on is the view context's own, and
// nothing happens if that context has none.
void ArticleController::redownload(const std::shared_ptr<Plinth::Article>& given) {
    assertMainThread();
    if (!given) return;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto a = Plinth::Managed::object<Plinth::Article>(given->objectID(), *view);
    if (!a) return;
    logger().info("Setting up refetched article for " + optionalText(a->identifier()) + " > " + optionalText(a->url()));
    // Emptied before the article is set up again, so that the content held from before the refetch
    // is not what gets shown.
    a->setContent({});
    setRepresentedObject(a);
    setupArticle();
}

} // namespace mornex
