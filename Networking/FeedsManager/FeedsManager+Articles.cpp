/*
 * Sends the article requests and turns their replies into store objects or plain results. Each
 * request goes through exchange, and its status is checked before the body is parsed, so an error
 * page never reaches the store. Work on stored objects runs inside performAndWait on one context:
 * getArticle saves there, extractContent leaves its new nodes unsaved, and getArticles only
 * produces input for a later intake. markRead splits long lists and calls itself for each chunk.
 */
#include "Networking/FeedsManager/FeedsManager+Articles.h"

#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "Networking/QueuedMarks.h"
#include "Networking/TUDTOArticle+Store.h"
#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/ContentType.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUArticleContent.h"

#include <algorithm>

namespace mornex {

using namespace requests;

namespace {

// An empty array passes too, since all_of holds for no elements. A caller that needs at least one
// node has to check for that itself, as getArticle does.
bool isObjectArray(const nlohmann::json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_object(); });
}

// The content list of a single-article reply (an array of node objects, or JSON text of one).
std::vector<nlohmann::json> contentList(const nlohmann::json& content) {
    if (isObjectArray(content)) return content.get<std::vector<nlohmann::json>>();
    if (!content.is_string()) throw FeedsManager::invalidResponseError();
    const auto parsed = parseJSON(content.get<std::string>());
    if (isObjectArray(parsed)) return parsed.get<std::vector<nlohmann::json>>();
    // One node sent as JSON text counts as a list of one.
    if (parsed.is_object()) return {parsed};
    if (!parsed.is_array()) throw FeedsManager::invalidResponseError();
    std::vector<nlohmann::json> list;
    // A mixed array is flattened by one level, in order, and anything else in it is skipped: [{a},
    // [{b}, {c}], 5] gives a, b, c. An inner array that holds a non-object is skipped whole.
    for (const auto& element : parsed) {
        if (element.is_object()) {
            list.push_back(element);
        } else if (isObjectArray(element)) {
            for (const auto& inner : element) list.push_back(inner);
        }
    }
    return list;
}

// A case-sensitive search of the whole address, so a match in the host or the query rules the
// image out as well.
bool isCoverCandidate(const std::string& url) {
    return url.find("wp0") == std::string::npos && url.find("avatar") == std::string::npos;
}

// The parsed reply of a request about one article; a refusal is an error, never the data.
nlohmann::json articleReply(FeedsManager& client, const std::string& path, const std::string& articleID) {
    auto reply = exchange(client, path, "GET");
    // Tested ahead of the general status check so that the error can name the article.
    if (reply.response.statusCode == 404) throw notFound("article " + articleID);
    requireSuccessStatus(reply);
    return parseJSON(reply.data);
}

std::shared_ptr<Plinth::ManagedObjectContext> requireContext(std::shared_ptr<Plinth::ManagedObjectContext> context) {
    if (!context) throw makeError("The client has no store context.", 500);
    return context;
}

} // namespace

// The node itself is tried before its children, and each child's subtree is finished before the
// next child. A rejected image does not end the search: its own children and later siblings are
// still tried. The recursion goes as deep as the tree.
std::optional<std::string> coverImage(const Plinth::ArticleContent& node) {
    if (Plinth::isImage(node.typed())) {
        if (auto url = node.url(); url && isCoverCandidate(*url)) return url;
    }
    for (const auto& child : node.items())
        if (auto found = coverImage(*child)) return found;
    return std::nullopt;
}

// The same walk and the same URL rule for the TUArticleContent tree, where a child pointer may be
// null and is then passed over.
std::optional<std::string> coverImage(const Plinth::TUArticleContent& node) {
    if (Plinth::isImage(Plinth::contentTypeFromRaw(node.type))) {
        if (node.url && isCoverCandidate(*node.url)) return node.url;
    }
    for (const auto& child : node.items)
        if (child)
            if (auto found = coverImage(*child)) return found;
    return std::nullopt;
}

std::shared_ptr<Plinth::Article> getArticle(FeedsManager& client, const std::string& id,
                                            std::shared_ptr<Plinth::ManagedObjectContext> context) {
    // The segment is for the path only; the id as given names the article in errors and finds its
    // stored content below.
    const std::string segment = articlePathSegment(id);
    auto object = articleReply(client, "/2026.2/article/" + segment, id);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    auto it = object.find("content");
    if (it == object.end()) throw FeedsManager::invalidResponseError();
    const auto nodes = contentList(*it);
    // Refused before the store is touched. From here on there is at least one node, so the branch
    // below for a size other than 1 means two or more.
    if (nodes.empty()) throw FeedsManager::invalidResponseError();
    // Article::from must not see the content, which is built or reused separately below. The erase
    // leaves `nodes` intact, because contentList returned copies.
    object.erase("content");

    auto ctx = requireContext(context ? context : client.moc());
    // The block has finished when this returns, which is what makes capturing the locals by
    // reference valid.
    return ctx->performAndWait([&] {
        auto article = Plinth::Article::from(object, *ctx);
        // A stored article keeps its read, bookmark and other local flags: the reply's copy is
        // older than the local marks, and a flag changed here would move no counter.
        // One stored anew takes the user's read mark that has not reached the service yet
        // over the reply's state, which predates it.
        if (auto identifier = article->identifier()) {
            if (Plinth::ArticlesStore::shared().findArticle(*identifier, false, *ctx)) {
                // Only metadata that is still unsaved, and so came from this reply, is deleted.
                // Metadata already in the store holds the local flags and has to stay.
                if (auto meta = article->metadata(); meta && meta->isInserted()) ctx->deleteObject(meta);
            } else if (auto meta = article->metadata()) {
                // With no queued mark the reply's read state stands.
                if (auto queued = queuedReadMark(*identifier)) meta->setIsRead(*queued);
            }
        }

        // Content already stored for this id wins: when it is found, the nodes of the reply are
        // not used at all.
        Plinth::FetchRequest<Plinth::ArticleContent> stored;
        stored.setPredicate("articleID == %@", {Plinth::Value(id)});
        stored.fetchLimit = 1;
        auto found = ctx->fetch(stored);
        std::shared_ptr<Plinth::ArticleContent> node;
        if (!found.empty()) {
            node = found.front();
        } else {
            // The article gets exactly one root. A single node becomes that root itself, while
            // several are placed under a new container node.
            if (nodes.size() == 1) {
                node = Plinth::ArticleContent::from(nodes.front(), *ctx);
            } else {
                std::vector<std::shared_ptr<Plinth::ArticleContent>> children;
                for (const auto& n : nodes) children.push_back(Plinth::ArticleContent::from(n, *ctx));
                node = ctx->insertNew<Plinth::ArticleContent>();
                node->setTyped(Plinth::ContentType::container);
                node->addItemsSet(children);
            }
            node->setArticleID(article->identifier());
        }
        // A cover the article already has is kept. A root without children is not searched, so a
        // lone image node sets no cover.
        if (!node->items().empty() && !article->coverImage()) article->setCoverImage(coverImage(*node));
        article->setContent({node});
        Plinth::PersistenceController::shared()->save(ctx);
        return article;
    });
}

FeedArticlePage getArticles(FeedsManager& client, std::int64_t feedID, std::uint64_t page) {
    // Refused locally, without a request: feed ids start at 1.
    if (feedID < 1) throw FeedsManager::statusError(417);
    auto reply = exchange(client, "/2023.10/feed/" + std::to_string(feedID), "GET", {{"page", std::to_string(page)}});
    if (reply.response.statusCode == 404) throw notFound("feed " + std::to_string(feedID));
    // An error reply is never a page of articles.
    requireSuccessStatus(reply);
    auto list = parseJSON(reply.data);
    // Frees the reply text once it is parsed, so that the text and the parsed tree are not both
    // held during the loop.
    reply.data = std::string();
    FeedArticlePage out;
    if (!isObjectArray(list)) return out;
    // Counted before anything is read, so unreadable articles stay in the number: 50 sent with 2
    // unreadable gives articleCount 50, 48 articles and a leftOutCount() of 2.
    out.articleCount = list.size();
    out.articles.reserve(list.size());

    // Read as a change-set page's articles are, so both are stored by one rule; this page may
    // leave out what a change set always carries, which then reads as empty. Texts are moved
    // out, never copied: a reply may nest deep.
    coding::Reader reader{DateStrategy::iso8601, TUDTOArticle::recordName};
    reader.setTakesTexts(true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& object = list[i];
        // A null is treated like a missing key, here and for the keys below, so the reader finds a
        // value of the expected kind.
        for (const char* key : {"title", "url", "author", "guid"})
            if (!object.contains(key) || object[key].is_null()) object[key] = "";
        if (!object.contains("feedID") || object["feedID"].is_null()) object["feedID"] = 0;
        if (!object.contains("enclosures") || object["enclosures"].is_null()) object["enclosures"] = nlohmann::json::array();
        for (const char* key : {"fulltext", "read", "bookmarked"})
            if (!object.contains(key) || object[key].is_null()) object[key] = false;
        // An id sent as text is read by the same rule as one sent as a number.
        if (auto id = object.find("id"); id != object.end() && id->is_string())
            *id = Plinth::articleID(id->get<std::string>()).value_or(0);
        // Content in any other form (JSON text, as some services send it) is no content: the
        // article is kept without it; the single-article request (Redownload) reads that form.
        if (auto content = object.find("content"); content != object.end() && !isObjectArray(*content))
            *content = nlohmann::json::array();
        // Built before the read, which may move texts out of the object. An id sent as text is
        // already a number here; one that names no article was set to 0 above and is reported as
        // "article 0".
        const auto id = object.find("id");
        std::string name = id != object.end() && id->is_number_integer() ? "article " + id->dump()
                                                                          : "the article at position " + std::to_string(i);
        coding::Reader::Step at(reader, i);
        // A failure costs this one article and the loop goes on with the next.
        try {
            out.articles.push_back(readStoreInput(object, reader));
        } catch (const std::exception& e) {
            // Past the tenth the name and reason are dropped, but the article still counts in
            // leftOutCount().
            if (out.leftOut.size() < FeedArticlePage::kNamedLeftOut) out.leftOut.push_back(std::move(name) + ": " + e.what());
        }
        // Releases this element's tree at once, so memory shrinks as the page is read instead of
        // holding every article in both forms.
        object = nlohmann::json();
    }
    reader.logDropped();
    return out;
}

FeedArticlePage getArticles(FeedsManager& client, const Plinth::FeedMO& feed, std::uint64_t page) {
    return getArticles(client, feed.feedID(), page);
}

// Checks only that the reply is an object; which keys it holds is for the caller to test.
nlohmann::json getFullText(FeedsManager& client, const std::string& articleID) {
    auto object = articleReply(client, "/2.2/corvatile/" + articlePathSegment(articleID), articleID);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    return object;
}

ExtractedContent extractContent(FeedsManager& client, const std::string& articleID,
                                const std::shared_ptr<Plinth::ManagedObjectContext>& context) {
    const auto object = articleReply(client, "/2025.8/extract/" + articlePathSegment(articleID), articleID);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    auto it = object.find("content");
    // The content has to be JSON text of an array of nodes. This is narrower than contentList: a
    // direct array, a single object or nested arrays are refused.
    if (it == object.end() || !it->is_string()) throw FeedsManager::invalidResponseError();
    const auto nodes = parseJSON(it->get<std::string>());
    if (!isObjectArray(nodes)) throw FeedsManager::invalidResponseError();

    ExtractedContent result;
    if (auto cover = object.find("coverImage"); cover != object.end() && cover->is_string()) {
        // An address that fails the check leaves the cover unset and does not fail the extraction.
        auto url = Plinth::jsonread::validURL(cover->get<std::string>());
        if (url) result.coverImage = url;
    }
    auto ctx = requireContext(context);
    result.content = ctx->performAndWait([&] {
        std::vector<std::shared_ptr<Plinth::ArticleContent>> made;
        for (const auto& n : nodes) made.push_back(Plinth::ArticleContent::from(n, *ctx));
        std::shared_ptr<Plinth::ArticleContent> node;
        if (made.size() == 1) {
            node = made.front();
        } else {
            // Also taken for an empty list, which gives a root without items.
            node = ctx->insertNew<Plinth::ArticleContent>();
            node->setItemsSet(made);
        }
        // The prefix keeps this node apart from the article's own content: "fulltext-42" is not
        // matched when getArticle looks up articleID "42".
        node->setArticleID("fulltext-" + articleID);
        node->setFulltext(true);
        node->setTyped(Plinth::ContentType::container);
        return node;
    });
    return result;
}

MarkReadResult markRead(FeedsManager& client, bool read, const std::vector<std::int64_t>& articleIDs) {
    MarkReadResult result;
    if (articleIDs.empty()) return result;
    // All ids are checked before the first request, so one invalid id throws with nothing sent,
    // however long the list is.
    for (auto id : articleIDs)
        if (!Plinth::isArticleID(id)) throw makeError("\"" + std::to_string(id) + "\" is not a valid article identifier.", 400);
    // The end of the recursion: the chunks made below are never longer than this, so each is sent
    // here in one request.
    if (articleIDs.size() <= kMarkReadChunk) {
        auto reply = exchange(client, std::string("/2025.7/articles/read/") + (read ? "true" : "false"), "POST", {},
                              nlohmann::json{{"articles", articleIDs}});
        requireSuccessStatus(reply);
        const auto refused = refusedMarks(reply.data, articleIDs);
        // Walks the ids as given, which keeps their order; an id given twice is listed twice.
        for (auto id : articleIDs) (refused.count(id) ? result.refused : result.accepted).push_back(id);
        return result;
    }
    // 250 ids go out as chunks starting at 0, 100 and 200, with sizes 100, 100 and 50.
    for (std::size_t start = 0; start < articleIDs.size(); start += kMarkReadChunk) {
        const std::size_t size = std::min(kMarkReadChunk, articleIDs.size() - start);
        std::vector<std::int64_t> chunk(articleIDs.begin() + static_cast<std::ptrdiff_t>(start),
                                        articleIDs.begin() + static_cast<std::ptrdiff_t>(start + size));
        try {
            auto part = markRead(client, read, chunk);
            result.accepted.insert(result.accepted.end(), part.accepted.begin(), part.accepted.end());
            result.refused.insert(result.refused.end(), part.refused.begin(), part.refused.end());
            result.failed.insert(result.failed.end(), part.failed.begin(), part.failed.end());
            if (auto logger = clientLogger())
                logger->info("Done iteration in " + std::to_string(start) + "..." + std::to_string(size));
        } catch (const std::exception& error) {
            // The exception tells nothing about single ids, so the whole chunk is listed as
            // failed. Chunks already sent keep their results.
            result.failed.insert(result.failed.end(), chunk.begin(), chunk.end());
            if (auto logger = clientLogger()) logger->error(errorDescription(error));
        }
    }
    return result;
}

// Null articles and those without a valid identifier appear in none of the result lists. If none
// is left, nothing is sent and the result is empty.
MarkReadResult markRead(FeedsManager& client, bool read, const std::vector<std::shared_ptr<Plinth::TUArticle>>& articles) {
    std::vector<std::int64_t> ids;
    for (const auto& article : articles) {
        if (!article) continue;
        // An identifier that names no article is left out: the request would refuse it along
        // with the whole batch.
        if (auto id = Plinth::articleID(article->identifier)) ids.push_back(*id);
    }
    return markRead(client, read, ids);
}

std::optional<MarkBookmarkItem> markBookmark(FeedsManager& client, bool bookmark, const std::string& articleID) {
    auto reply = exchange(client, "/article/" + articlePathSegment(articleID) + "/bookmark", "POST", {},
                          nlohmann::json{{"bookmark", bookmark}});
    if (reply.response.statusCode == 404) throw notFound("article " + articleID);
    requireSuccessStatus(reply);
    // An empty body after a success status still means the mark was taken, so nullopt is not a
    // refusal; refusals throw.
    if (reply.data.empty()) return std::nullopt;
    return decodeReply<MarkBookmarkItem>(reply.data);
}

} // namespace mornex
