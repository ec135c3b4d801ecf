/*
 * Looks up feeds and deletes them. A look-up asks the context first and falls back to the
 * provider, whose pointer is null until one is set. Deleting a stored feed runs in a fixed order:
 * its rows go in one write transaction, its articles are removed next, and the contexts are told
 * last. A failure in the first stage reaches the caller as FeedDeleteError; one in the second is
 * logged and the notice still goes out.
 */
#include "platform/Plinth/model/FeedsStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/StoreErrors.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <sqlite3.h>

namespace Plinth {

FeedsStore& FeedsStore::shared() {
    static FeedsStore store;
    return store;
}

std::shared_ptr<FeedMO> FeedsStore::feed(std::int64_t feedID, ManagedObjectContext& context) const {
    FetchRequest<FeedMO> request;
    request.predicate = Predicate::comparison("feedID", PredicateOperator::equalTo, Value(feedID));
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    if (!found.empty()) return found.front();
    // Loaded once, so the null test and the call use the same pointer even if setFeedProvider runs
    // in between.
    if (auto* provider = feedProvider_.load()) return provider->feedForID(feedID, context);
    return nullptr;
}

void FeedsStore::feed(std::int64_t feedID, const std::shared_ptr<ManagedObjectContext>& context,
                      std::function<void(std::shared_ptr<FeedMO>)> completion) const {
    // The lambda holds its own reference to the context, which keeps it alive until the look-up
    // has run.
    context->perform([this, feedID, context, completion = std::move(completion)] {
        completion(feed(feedID, *context));
    });
}

std::vector<std::shared_ptr<FeedMO>> FeedsStore::allFeeds(ManagedObjectContext& context) const {
    return context.fetch(FetchRequest<FeedMO>());
}

void FeedsStore::deleteFeed(const std::shared_ptr<FeedMO>& given, ManagedObjectContext& context) const {
    if (!given) return;
    // Only the feed and what hangs off it are written, in a transaction of their own: the
    // caller's other unsaved changes stay unsaved, and a failure leaves nothing changed.
    const ObjectID id = given->objectID();
    // A temporary id has no stored row for the SQL below to find, so the object is dropped from
    // its context instead; one that belongs to another context is refused.
    if (id.isTemporaryID()) {
        if (given->managedObjectContext() != &context) throw FeedDeleteError();
        context.deleteObject(given);
        return;
    }
    const Model& model = context.model();
    ChangeNotification note;
    std::int64_t feedID = 0;
    try {
        inWriteTransaction(context, [&] {
            // Read before the row goes, because removeArticles needs the feedID afterwards. When
            // no row matches, the throw ends the transaction before anything is deleted.
            SqlStatement find(context, "SELECT feedID FROM FeedMO WHERE Z_PK = ?1", "delete the feed");
            find.bindInt(1, id.rowID());
            if (!find.step()) throw FeedDeleteError();
            feedID = sqlite3_column_int64(find.get(), 0);
            for (const char* entity : {"FeedMetaDataMO", "FeedOpenGraph"}) {
                // RETURNING hands back the key of each deleted row, so the notice can name these
                // records beside the feed.
                std::string sql = std::string("DELETE FROM ") + entity + " WHERE feed = ?1 RETURNING Z_PK";
                SqlStatement drop(context, sql.c_str(), "delete the feed");
                drop.bindInt(1, id.rowID());
                while (drop.step()) note.deleted.emplace_back(&model.entityNamed(entity), sqlite3_column_int64(drop.get(), 0), false);
            }
            SqlStatement drop(context, "DELETE FROM FeedMO WHERE Z_PK = ?1", "delete the feed");
            drop.bindInt(1, id.rowID());
            drop.run();
            note.deleted.push_back(id);
        });
    } catch (const FeedDeleteError&) {
        // Passed on unlogged; other standard exceptions are logged and turned into this same type
        // below.
        throw;
    } catch (const std::exception& e) {
        VIZidivuviv::HVLogger("Mornex", "Plinth").error(std::string("Deleting a feed failed: ") + e.what());
        throw FeedDeleteError();
    }
    try {
        ArticlesStore::shared().removeArticles(feedID, context);
    } catch (const std::exception& e) {
        // The feed is gone; its articles no longer show anywhere and go with the next clean-up.
        VIZidivuviv::HVLogger("Mornex", "Plinth").error(std::string("Removing a deleted feed's articles failed: ") + e.what());
    }
    // Told after its articles went: those who recount when a feed goes (its bookmarks among
    // the totals) count without them.
    mergeIntoAllContexts(context, note);
}

void FeedsStore::removeAll(ManagedObjectContext& context) const {
    batchDeleteAndMerge(context, {"FeedOpenGraph", "FeedMetaDataMO", "FeedMO"});
}

} // namespace Plinth
