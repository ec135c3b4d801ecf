#include "platform/Plinth/model/FeedsStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/StoreErrors.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"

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
    if (auto* provider = feedProvider_.load()) return provider->feedForID(feedID, context);
    return nullptr;
}

void FeedsStore::feed(std::int64_t feedID, const std::shared_ptr<ManagedObjectContext>& context,
                      std::function<void(std::shared_ptr<FeedMO>)> completion) const {
    context->perform([this, feedID, context, completion = std::move(completion)] {
        completion(feed(feedID, *context));
    });
}

std::vector<std::shared_ptr<FeedMO>> FeedsStore::allFeeds(ManagedObjectContext& context) const {
    return context.fetch(FetchRequest<FeedMO>());
}

void FeedsStore::deleteFeed(const std::shared_ptr<FeedMO>& given, ManagedObjectContext& context) const {
    if (!given) return;
    // The feed may come from another context (the sidebar's): delete it as seen in this one.
    auto feed = given->managedObjectContext() == &context
                    ? given
                    : std::dynamic_pointer_cast<FeedMO>(context.object(given->objectID()));
    if (!feed) throw FeedDeleteError();
    std::int64_t feedID = feed->feedID();
    try {
        if (auto meta = feed->metadata()) context.deleteObject(meta);
        context.deleteObject(feed);
        context.save();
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
}

void FeedsStore::removeAll(ManagedObjectContext& context) const {
    batchDeleteAndMerge(context, {"FeedOpenGraph", "FeedMetaDataMO", "FeedMO"});
}

} // namespace Plinth
