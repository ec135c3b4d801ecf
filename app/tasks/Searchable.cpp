#include "app/tasks/Searchable.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/StripHTML.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/system/Constants.h"

#include <charconv>

namespace mornex {

namespace {
constexpr const char* kArticlePrefix = "article:";
constexpr const char* kFeedPrefix = "feed:";
constexpr const char* kURLType = "public.url";

// Every occurrence of `prefix` removed, as the search field reads identifiers back.
std::string withoutAll(std::string text, const std::string& prefix) {
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
    return text;
}
} // namespace

std::string feedSearchableIdentifier(std::int64_t feedID) {
    return kFeedPrefix + std::to_string(feedID);
}

std::string searchableIdentifier(const Plinth::FeedMO& feed) {
    return feedSearchableIdentifier(feed.feedID());
}

std::string searchableIdentifier(const Plinth::TUArticle& article) {
    return kArticlePrefix + article.identifier;
}

SearchableItemAttributeSet searchableAttributeSet(const Plinth::FeedMO& feed) {
    SearchableItemAttributeSet set;
    set.contentType = kURLType;
    set.title = feed.displayTitle();
    auto extra = feed.extra();
    set.contentDescription = extra && extra->summary ? *extra->summary : std::string();
    set.identifier = searchableIdentifier(feed);
    set.url = feed.url();
    return set;
}

std::optional<SearchableItemAttributeSet> searchableAttributeSet(const Plinth::TUArticle& article,
                                                                 Plinth::ManagedObjectContext* context) {
    if (article.metadata && article.metadata->isFiltered) return std::nullopt;
    Plinth::ManagedObjectContext* where = context;
    std::shared_ptr<Plinth::PersistenceController> controller;
    if (!where && (controller = Plinth::PersistenceController::shared())) where = controller->viewContext().get();
    std::shared_ptr<Plinth::FeedMO> feed;
    if (where) feed = Plinth::FeedsStore::shared().feed(article.feedID, *where);
    return searchableAttributeSet(article, feed.get());
}

std::optional<SearchableItemAttributeSet> searchableAttributeSet(const Plinth::TUArticle& article,
                                                                 const Plinth::FeedMO* feed) {
    if (article.metadata && article.metadata->isFiltered) return std::nullopt;

    bool ownTitle = article.title && !article.title->empty();
    std::string title = ownTitle ? *article.title
                        : article.textFromContent && !article.textFromContent->empty() ? *article.textFromContent
                                                                                        : localized("Untitled");
    SearchableItemAttributeSet set;
    set.contentType = kURLType;
    set.title = title;
    set.identifier = searchableIdentifier(article);
    set.creator = "Mornex";
    if (article.timestamp) set.contentCreationDate = article.timestamp->secondsSince1970;
    set.kind = "Article";
    if (ownTitle) {
        std::string text = Plinth::stripHTML(article.summary.value_or(std::string()));
        set.textContent = text.empty() ? localized("No Summary") : text;
    }
    if (feed) {
        set.containerIdentifier = searchableIdentifier(*feed);
        set.containerDisplayName = feed->displayTitle();
        set.containerTitle = feed->displayTitle();
    }

    std::vector<std::string> keywords;
    for (const auto& k : article.keywords)
        if (!k.text.empty()) keywords.push_back(k.text);
    set.keywords = std::move(keywords);
    if (article.author) set.organizations = std::vector<std::string>{*article.author};
    return set;
}

std::optional<SearchableReference> parseSearchableIdentifier(const std::string& identifier) {
    if (identifier.rfind(kArticlePrefix, 0) == 0)
        return SearchableReference{SearchableReference::article, withoutAll(identifier, kArticlePrefix), 0};
    if (identifier.rfind(kFeedPrefix, 0) == 0) {
        std::string rest = withoutAll(identifier, kFeedPrefix);
        std::string_view digits = rest;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::int64_t id = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            (digits.front() == '-' && digits.size() == 1))
            return std::nullopt;
        return SearchableReference{SearchableReference::feed, {}, id};
    }
    return std::nullopt;
}

} // namespace mornex
