#include "app/tasks/NotificationSelection.h"

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/SmartFolderMO.h"

#include <unordered_map>
#include <unordered_set>

namespace mornex {

NotificationSelection selectNewArticleNotifications(const std::vector<std::string>& valid,
                                                    const std::vector<std::shared_ptr<Plinth::SmartFolderMO>>& smartFolders,
                                                    Plinth::ManagedObjectContext& context) {
    NotificationSelection out;
    if (valid.empty()) return out;
    std::unordered_map<std::string, std::shared_ptr<Plinth::Article>> byID;
    for (auto& a : Plinth::ArticlesStore::shared().articles(valid, false, context))
        if (auto id = a->identifier()) byID.emplace(*id, a);

    std::vector<Plinth::Predicate> predicates;
    predicates.reserve(smartFolders.size());
    for (const auto& f : smartFolders) predicates.push_back(f->expandedPredicate(context));

    std::unordered_set<std::string> notified;
    std::map<Plinth::ObjectID, std::size_t> smartGroup;
    for (const auto& id : valid) {
        auto it = byID.find(id);
        if (it == byID.end() || notified.count(id)) continue;
        auto& article = *it->second;
        auto meta = article.metadata();
        if (meta && (meta->isFiltered() || meta->isRead())) continue;
        for (std::size_t i = 0; i < smartFolders.size(); ++i) {
            if (!predicates[i].evaluate(article, Plinth::Article::entityName(), context.keyPathResolver())) continue;
            // The first match decides: a folder that does not notify leaves the article to its feed.
            if (!smartFolders[i]->notifyNewArticles()) break;
            const auto key = smartFolders[i]->objectID();
            auto [g, added] = smartGroup.emplace(key, out.smartFolders.size());
            if (added) out.smartFolders.push_back({key, {}});
            out.smartFolders[g->second].articles.push_back(article.objectID());
            notified.insert(id);
            break;
        }
    }

    std::map<std::int64_t, std::shared_ptr<Plinth::FeedMO>> feeds;
    std::map<std::int64_t, NotificationSelection::FeedGroup> feedGroups;
    std::vector<std::int64_t> order;
    for (const auto& id : valid) {
        auto it = byID.find(id);
        if (it == byID.end() || notified.count(id)) continue;
        const auto feedID = it->second->feedID();
        auto f = feeds.find(feedID);
        if (f == feeds.end()) f = feeds.emplace(feedID, Plinth::FeedsStore::shared().feed(feedID, context)).first;
        const auto& feed = f->second;
        if (!feed) continue;
        auto meta = feed->metadata();
        if (!meta || !meta->localNotifications()) continue;
        auto [g, added] = feedGroups.emplace(feedID, NotificationSelection::FeedGroup{feed->objectID(), feedID, {}});
        if (added) order.push_back(feedID);
        g->second.articles.push_back(it->second->objectID());
    }
    for (auto feedID : order) {
        auto& group = feedGroups[feedID];
        if (group.articles.size() < kNotificationSummaryThreshold) {
            out.feeds.push_back(std::move(group));
            continue;
        }
        NotificationSelection::Summary summary{feedID, group.articles.size()};
        out.summaries.push_back(std::move(summary));
    }
    return out;
}

} // namespace mornex
