#include "app/coordinator/ArticleIntake.h"

#include "Networking/TUDTOArticle+Store.h"
#include "Networking/QueuedMarks.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"

#include <QString>

#include <cmath>
#include <unordered_map>

namespace mornex {

bool matchesKeywordFilters(const std::optional<std::string>& title, const std::unordered_set<std::string>& filters) {
    if (filters.empty() || !title || title->empty()) return false;
    const QString text = QString::fromStdString(*title);
    for (const auto& word : filters)
        if (!word.empty() && text.contains(QString::fromStdString(word), Qt::CaseInsensitive)) return true;
    return false;
}

namespace {

std::unordered_set<std::string> storedFilters(Plinth::ManagedObjectContext& context) {
    auto user = Plinth::UserStore::shared().getUser(context);
    if (!user) return {};
    auto list = user->filters();
    return {list.begin(), list.end()};
}

// The page's identifiers whose read mark the service has not confirmed yet, with that mark
// (true for read): of its articles and of its read states.
std::unordered_map<std::string, bool> unsentReadMarks(const std::vector<Plinth::ArticleInput>& articles,
                                                      const std::map<std::string, bool>& reads) {
    std::unordered_map<std::string, bool> out;
    auto marks = queuedReadMarks();
    if (!marks) return out;
    for (const auto& a : articles)
        if (auto mark = marks->pendingMark(a.identifier)) out.emplace(a.identifier, *mark);
    for (const auto& [id, read] : reads)
        if (auto mark = marks->pendingMark(id)) out.emplace(id, *mark);
    return out;
}

} // namespace

IntakeResult applyArticlePage(ArticlePage page, Plinth::ManagedObjectContext& context, const IntakeOptions& options) {
    auto& articles = Plinth::ArticlesStore::shared();
    const Plinth::Date now = options.now.value_or(articles.now());
    const Plinth::Date threshold = Plinth::readThreshold(now);
    const auto filters = options.filters ? *options.filters : storedFilters(context);
    std::vector<Plinth::ArticleInput> inputs = page.inputs ? std::move(*page.inputs) : storeInputs(page.articles);
    std::unordered_map<std::string, bool> pending;
    if (!options.keepReadState) pending = unsentReadMarks(inputs, page.reads);
    std::unordered_set<std::string> keep;
    if (options.keepReadState) keep = *options.keepReadState;
    for (const auto& [id, read] : pending) keep.insert(id);

    IntakeResult result;
    std::vector<std::string> microblogs, filtered;
    std::unordered_set<std::string> onPage;
    // Old articles the service sends unread: taken in read, while one already stored keeps
    // its state here (the end of the sync ages it, unless the user marked it unread).
    std::unordered_set<std::string> keepHere;
    for (auto& in : inputs) {
        if (in.identifier.empty()) continue;
        onPage.insert(in.identifier);
        if (in.feedID == 0) continue;
        result.valid.push_back(in.identifier);
        if (!in.read && (!in.timestamp || *in.timestamp <= threshold)) {
            in.read = true;
            keepHere.insert(in.identifier);
        }
        // The user's mark that the service has not heard of yet: a stored article keeps it
        // (below), and one stored anew (its feed added back meanwhile) takes it.
        if (auto mark = pending.find(in.identifier); mark != pending.end()) in.read = mark->second;
        if (!in.title || in.title->empty()) microblogs.push_back(in.identifier);
        if (matchesKeywordFilters(in.title, filters)) filtered.push_back(in.identifier);
    }
    for (const auto& id : keep)
        if (onPage.count(id)) keepHere.insert(id);

    std::vector<std::string> readIDs, unreadIDs;
    if (options.applyReadStates)
        for (const auto& [id, read] : page.reads) {
            // Stored articles go by their ids' decimal text: a key naming no article, or
            // naming one in another way, is taken by the same rule as the articles' ids.
            const auto number = Plinth::articleID(id);
            if (!number) continue;
            auto identifier = std::to_string(*number);
            if (!keep.count(identifier)) (read ? readIDs : unreadIDs).push_back(std::move(identifier));
        }

    std::vector<std::pair<std::int64_t, std::optional<std::string>>> names;
    names.reserve(page.customFeeds.size());
    for (const auto& c : page.customFeeds) names.emplace_back(c.feedID, c.title);

    Plinth::inWriteTransaction(context, [&] {
        auto stored = articles.upsert(inputs, context, keepHere);
        result.inserted = stored.inserted.size();
        result.updated = stored.updated.size();
        articles.mark(Plinth::ArticleFlag::microblog, true, microblogs, context);
        articles.mark(Plinth::ArticleFlag::filtered, true, filtered, context);
        result.readStatesChanged += articles.mark(Plinth::ArticleFlag::read, true, readIDs, context).changed.size();
        result.readStatesChanged += articles.mark(Plinth::ArticleFlag::read, false, unreadIDs, context).changed.size();
        result.renamedFeeds = Plinth::FeedsStore::shared().setLocalNames(names, context);
        if (page.recordsSync) Plinth::SyncStore::shared().recordToken(page.token, now, context);
        if (options.beforeCommit) options.beforeCommit();
    });
    return result;
}

} // namespace mornex
