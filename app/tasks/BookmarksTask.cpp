/*
 * Brings the local bookmark flags into line with the service. run() blocks the task and posts the
 * work to its executor, where the ids of the bookmarked articles are sent and two lists come back:
 * flags are cleared from one, then set from the other, fetching articles the store lacks. Objects
 * are read and changed inside performAndWait on one context, while the exchange itself happens
 * outside it. If anything changed, the coordinator is asked for a recount and, on the main thread,
 * to refresh the list shown.
 */
#include "app/tasks/BookmarksTask.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/tasks/SpotlightTask.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/RARezeroridu/HVURLSession.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace mornex {

namespace {

// Strict on purpose of the exchange: a missing key, a value that is no array or a single item that
// is no string rejects the whole reply before a flag is touched. An empty array is valid and means
// nothing to do.
std::vector<std::string> stringList(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) throw FeedsManager::invalidResponseError();
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string()) throw FeedsManager::invalidResponseError();
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The reply's article ids as stored articles are named; one that names no article is skipped.
std::vector<std::string> articleIdentifiers(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        // The number is printed anew, so lookups get its plain decimal form whatever the reply's
        // spelling. A bad id costs only itself, and the result can be shorter than the input.
        if (auto number = Plinth::articleID(id)) out.push_back(std::to_string(*number));
        else BookmarksTask::logger().error("Skipping a bookmark that is no article id: " + id);
    }
    return out;
}

} // namespace

BookmarksTask::BookmarksRes BookmarksTask::BookmarksRes::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) throw FeedsManager::invalidResponseError();
    return {stringList(json, "bookmarks"), stringList(json, "deleted")};
}

BookmarksTask::BookmarksTask(std::weak_ptr<BaseCoordinator> coordinator) : coordinator_(std::move(coordinator)) {}

const VIZidivuviv::HVLogger& BookmarksTask::logger() {
    static const VIZidivuviv::HVLogger instance("Mornex", "BookmarksTask");
    return instance;
}

std::shared_ptr<Plinth::ManagedObjectContext> BookmarksTask::context() {
    // The task's own context is preferred. Otherwise one is made once and kept, because run() asks
    // again after runAsync() to save, and must get the context that holds the changes.
    if (auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc())) return ctx;
    if (!ownContext_) ownContext_ = Plinth::PersistenceController::shared()->newTaskContext(name());
    return ownContext_;
}

void BookmarksTask::started() {
    logger().info("Started");
    // No timer leads to a run; the task waits until it is woken.
    setNextWakeup(VIZidivuviv::distantFuture());
}

void BookmarksTask::cleanup() {
    OperationTask::cleanup();
    // Set after the base class's cleanup, so that this wake-up time is the one that stands.
    setNextWakeup(VIZidivuviv::distantFuture());
}

void BookmarksTask::run() {
    // run() returns before the posted work is done, so the task stays blocked until that work
    // calls unblock(). The shared pointer captured below keeps the task alive until then.
    block();
    auto self = std::static_pointer_cast<BookmarksTask>(shared_from_this());
    executor().post([self] {
        try {
            self->runAsync();
        } catch (const std::exception& e) {
            // Caught here so that a failed exchange still reaches the save and unblock() below;
            // the task would otherwise stay blocked.
            logger().error(std::string("error updating bookmarks: ") + errorDescription(e));
        }
        Plinth::PersistenceController::shared()->saveNoError(self->context());
        self->unblock();
    });
}

void BookmarksTask::runAsync() {
    if (!FeedsManager::shared().userID()) {
        logger().warning("No user setup, exiting");
        return;
    }
    auto ctx = context();
    auto reply = process(ctx);
    if (!reply) return;
    // Clearing goes first, so an id found in both lists ends up bookmarked. The results are kept
    // in two variables rather than joined with ||, which would skip the setting whenever the
    // clearing had changed something.
    const bool unbookmarked = unbookmarkArticles(articleIdentifiers(reply->deleted), ctx);
    const bool bookmarked = bookmarkArticles(articleIdentifiers(reply->bookmarks), ctx);
    if (!unbookmarked && !bookmarked) return;
    // The counts follow what the exchange changed (an article fetched unread counts too), and
    // so does the list shown: the sync's own re-query ran before the exchange stored its
    // articles (a bookmark the service keeps of a feed that left comes back only now).
    auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    coordinator->setNeedsUpdateCounters(true);
    // Holds the coordinator weakly again: it may be gone by the time the main thread gets here,
    // and a waiting call should not keep it alive.
    VIZidivuviv::postToMain([weak = coordinator_] {
        if (auto c = weak.lock()) c->refreshShownList();
    });
}

std::optional<BookmarksTask::BookmarksRes> BookmarksTask::process(const std::shared_ptr<Plinth::ManagedObjectContext>& ctx) {
    // Only strings leave the block, so the context is not held during the request. Articles
    // without an identifier are left out.
    auto identifiers = ctx->performAndWait([&] {
        auto& store = Plinth::ArticlesStore::shared();
        std::vector<std::string> ids;
        for (const auto& article : store.objects(store.bookmarkedIDs(*ctx), *ctx))
            if (auto id = article->identifier()) ids.push_back(*id);
        return ids;
    });
    auto session = FeedsManager::shared().mainSession();
    // For articles 12 and 34 the body is {"articleIDs":["12","34"]}. An empty list is sent too,
    // since the service may still name bookmarks to add here.
    auto reply = session->POST<BookmarksRes>("/2025.9/user/bookmarks", {}, nlohmann::json{{"articleIDs", identifiers}});
    // Checked before the decoding error, because a reply such as 304 has no body to decode. The
    // empty result ends the run with no flag touched.
    if (reply.response.statusCode >= 300) {
        logger().info("Bookmarks Coordinator: No changes in bookmarks. Exiting.");
        return std::nullopt;
    }
    // Passed on to run(), which logs it; nothing has been changed at this point.
    if (reply.decodingError) std::rethrow_exception(reply.decodingError);
    return reply.value;
}

bool BookmarksTask::unbookmarkArticles(const std::vector<std::string>& identifiers,
                                       const std::shared_ptr<Plinth::ManagedObjectContext>& ctx) {
    return ctx->performAndWait([&] {
        bool changed = false;
        for (const auto& id : identifiers) {
            auto article = Plinth::ArticlesStore::shared().findArticle(id, true, *ctx);
            if (!article) continue;
            // Only a real flip counts as a change, so a repeated list causes no recount. An
            // article without metadata has no flag to clear, and none is created for it.
            if (auto meta = article->metadata(); meta && meta->isBookmarked()) {
                meta->setIsBookmarked(false);
                changed = true;
            }
        }
        return changed;
    });
}

bool BookmarksTask::bookmarkArticles(const std::vector<std::string>& identifiers,
                                     const std::shared_ptr<Plinth::ManagedObjectContext>& ctx) {
    // Returns before the saves below; flags cleared just before are still saved by run().
    if (identifiers.empty()) return false;
    bool changed = false;
    // Must be called inside performAndWait on the context. The metadata is created first because
    // the flag lives there, and an article that has none would otherwise stay unmarked.
    auto bookmark = [&changed](Plinth::Article& article, Plinth::ManagedObjectContext& context) {
        article.setupMetadataIfNil(context);
        if (auto meta = article.metadata(); meta && !meta->isBookmarked()) {
            meta->setIsBookmarked(true);
            changed = true;
        }
    };
    // Marks the stored articles in one go and collects the other ids, so that fetching happens
    // outside this block.
    auto missing = ctx->performAndWait([&] {
        std::vector<std::string> absent;
        for (const auto& id : identifiers) {
            if (auto article = Plinth::ArticlesStore::shared().findArticle(id, true, *ctx)) bookmark(*article, *ctx);
            else absent.push_back(id);
        }
        return absent;
    });
    auto& controller = *Plinth::PersistenceController::shared();
    // Saved before the fetches, so the flags set so far do not wait for the network.
    controller.saveNoError(ctx);
    std::vector<std::string> fetched;
    for (const auto& id : missing) {
        try {
            auto article = getArticle(FeedsManager::shared(), id, ctx);
            ctx->performAndWait([&] { bookmark(*article, *ctx); });
            // Counts as a change even if the flag was already set: an article was added, and the
            // counts and the list depend on it.
            changed = true;
            fetched.push_back(id);
        } catch (const std::exception&) {
            // Not stored and not fetchable: the other bookmarks still apply.
        }
    }
    // Saved before the search task hears of the new articles, as it is handed their ids and not
    // the articles.
    controller.saveNoError(ctx);
    controller.saveAllContexts();
    // What it stored is found by search as the sync's articles are.
    if (!fetched.empty())
        if (auto spotlight =
                std::dynamic_pointer_cast<SpotlightTask>(VIZidivuviv::OperationsManager::shared().task("Spotlight")))
            spotlight->queueStoredArticles(fetched);
    return changed;
}

} // namespace mornex
