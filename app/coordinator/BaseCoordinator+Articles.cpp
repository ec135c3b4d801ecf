// Full text: extracted once by the service, stored as the article's content beside its
// regular content, served from the store afterwards, and removed on request. All store
// work runs on the processing context; only object ids and identifiers cross to it.

#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

namespace mornex {

namespace {

using ContentList = std::vector<std::shared_ptr<Plinth::ArticleContent>>;

void saveQuietly(Plinth::ManagedObjectContext& context) {
    try {
        context.saveIfNeeded();
    } catch (const std::exception& e) {
        BaseCoordinator::logger().error("Error saving full text: " + errorDescription(e));
    }
}

// A node is content when it or a node below it holds text, an address or any item.
bool holdsContent(const Plinth::ArticleContent& node) {
    return !node.items().empty() || node.url() || !Plinth::Article::textFromContent(node).empty();
}

bool holdsContent(const ContentList& nodes) {
    return std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return n && holdsContent(*n); });
}

struct FullTextOutcome {
    bool found = false;       // the article exists
    bool hasContent = false;  // it now shows full text
    bool busy = false;        // another fetch for it was under way
};

// One extraction per article at a time: a second one would store a second tree.
class FetchesUnderWay {
public:
    bool claim(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        return identifiers_.insert(identifier).second;
    }
    void release(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        identifiers_.erase(identifier);
    }

private:
    std::mutex mutex_;
    std::set<std::string> identifiers_;
};

FetchesUnderWay& fetchesUnderWay() {
    static FetchesUnderWay fetches;
    return fetches;
}

// Every stored full-text tree of the article except `kept`.
ContentList otherTrees(const std::string& identifier, const std::shared_ptr<Plinth::ArticleContent>& kept,
                       Plinth::ManagedObjectContext& ctx) {
    ContentList out;
    for (auto& tree : Plinth::ArticlesStore::shared().getContent(identifier, true, ctx).value_or(ContentList{}))
        if (tree && tree != kept && (!kept || tree->objectID() != kept->objectID())) out.push_back(tree);
    return out;
}

// The shared steps: the stored full text when there is some, else the service's extraction.
FullTextOutcome loadFullText(const std::shared_ptr<Plinth::ManagedObjectContext>& ctx, const Plinth::ObjectID& objectID,
                             const std::optional<std::string>& givenIdentifier,
                             const std::optional<std::string>& givenLogName) {
    struct Start {
        std::string identifier, logName;
        bool stored = false;
    };
    auto start = ctx->performAndWait([&]() -> std::optional<Start> {
        auto article = Plinth::Managed::object<Plinth::Article>(objectID, *ctx);
        if (!article) return std::nullopt;
        auto identifier = givenIdentifier ? givenIdentifier : article->identifier();
        if (!identifier) return std::nullopt;
        Start s{*identifier, givenLogName.value_or(article->title().value_or("") + " - " + article->url().value_or(""))};
        BaseCoordinator::logger().info("Loading full text for " + s.logName);
        article->setupMetadataIfNil(*ctx);
        auto stored = Plinth::ArticlesStore::shared().getContent(s.identifier, true, *ctx);
        // An empty stored list is no full text: extract instead.
        if (stored && holdsContent(*stored)) {
            BaseCoordinator::logger().info("Got full text from the data store for " + s.logName);
            // Trees stored twice by an earlier fetch: the newest one stays.
            const auto& newest = stored->back();
            for (auto it = stored->begin(); it + 1 < stored->end(); ++it)
                if (*it && (*it)->objectID() != newest->objectID()) ctx->deleteObject(*it);
            stored->erase(stored->begin(), stored->end() - 1);
            article->setContent(*stored);
            article->metadata()->setFulltext(true);
            saveQuietly(*ctx);
            s.stored = true;
        }
        return s;
    });
    if (!start) return {};
    if (start->stored) return {true, true};

    if (!fetchesUnderWay().claim(start->identifier)) {
        BaseCoordinator::logger().info("Full text is already being fetched for " + start->logName);
        return {true, false, true};
    }
    struct Release {
        std::string identifier;
        ~Release() { fetchesUnderWay().release(identifier); }
    } release{start->identifier};

    BaseCoordinator::logger().info("Fetching full text using the new version for " + start->logName);
    ExtractedContent extracted;
    try {
        extracted = extractContent(FeedsManager::shared(), start->identifier, ctx);
    } catch (...) {
        ctx->performAndWait([&] { saveQuietly(*ctx); });
        throw;
    }
    BaseCoordinator::logger().info("Got full text using the new version for " + start->logName);
    return ctx->performAndWait([&]() -> FullTextOutcome {
        auto article = Plinth::Managed::object<Plinth::Article>(objectID, *ctx);
        if (!article) return {};
        if (extracted.coverImage) article->setCoverImage(extracted.coverImage);
        // Only content makes the article show full text; an empty extraction is not kept.
        if (extracted.content && !holdsContent(*extracted.content)) {
            ctx->deleteObject(extracted.content);
            extracted.content = nullptr;
        }
        if (extracted.content) {
            // The new tree replaces any earlier one in the same save.
            for (auto& earlier : otherTrees(start->identifier, extracted.content, *ctx)) ctx->deleteObject(earlier);
            article->setContent({extracted.content});
            article->setupMetadataIfNil(*ctx);
            article->metadata()->setFulltext(true);
        }
        const bool hasContent = extracted.content != nullptr;
        if (hasContent) BaseCoordinator::logger().info("got full text for " + start->logName);
        else BaseCoordinator::logger().info("got empty content for " + start->logName + ". Exiting.");
        saveQuietly(*ctx);
        return {true, hasContent};
    });
}

} // namespace

bool BaseCoordinator::getFullTextAndExtrapolate(const Plinth::ObjectID& article) {
    auto ctx = Plinth::PersistenceController::shared()->processingContext();
    return loadFullText(ctx, article, std::nullopt, std::nullopt).hasContent;
}

void BaseCoordinator::getFullTextAndExtrapolate(const std::string& identifier, const Plinth::ObjectID& objectID,
                                                const std::string& logIdentifier) {
    auto ctx = Plinth::PersistenceController::shared()->processingContext();
    const bool exists = ctx->performAndWait([&] { return Plinth::Managed::object<Plinth::Article>(objectID, *ctx) != nullptr; });
    if (!exists) throw makeError("Article not found", 404);
    auto outcome = loadFullText(ctx, objectID, identifier, logIdentifier);
    if (!outcome.found) throw makeError("Article not found", 404);
    if (outcome.busy) throw makeError("The full text of this article is already being fetched.", 409);
    if (!outcome.hasContent) throw makeError("Got empty context for id " + identifier, 501);
}

void BaseCoordinator::clearFullText(const Plinth::ObjectID& objectID) {
    auto ctx = Plinth::PersistenceController::shared()->processingContext();
    ctx->performAndWait([&] {
        auto article = Plinth::Managed::object<Plinth::Article>(objectID, *ctx);
        if (!article || !article->identifier()) return;
        const auto identifier = *article->identifier();
        auto& store = Plinth::ArticlesStore::shared();
        const auto& loaded = article->content();
        // Every stored tree goes, the loaded one with them.
        ContentList doomed = store.getContent(identifier, true, *ctx).value_or(ContentList{});
        if (!loaded.empty() && loaded.front()->articleID().value_or("").find("fulltext") != std::string::npos)
            doomed.insert(doomed.end(), loaded.begin(), loaded.end());
        std::unordered_set<const Plinth::ArticleContent*> seen;
        for (const auto& record : doomed)
            if (record && seen.insert(record.get()).second) ctx->deleteObject(record);
        ctx->saveIfNeeded();
        article->setContent(store.getContent(identifier, false, *ctx).value_or(ContentList{}));
        article->setupMetadataIfNil(*ctx);
        article->metadata()->setFulltext(false);
        ctx->saveIfNeeded();
    });
}

} // namespace mornex
