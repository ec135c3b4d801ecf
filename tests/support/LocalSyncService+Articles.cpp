/*
 * Answers the service's article requests out of the shared ServiceState: one article, pages of a
 * feed, full text in two forms, read marks and bookmarks. registerArticleRoutes ties each path
 * pattern to a handler, which takes its ids from the matched groups or the JSON body, looks the
 * article up with state.article and builds a ServiceReply. The two full-text routes pick their
 * nodes through fullTextNodes, so they agree on the source and differ in the form they send. The
 * routes that set a flag on an article write it into the stored JSON first and then call
 * state.touchArticle with its id.
 */
#include "tests/support/LocalSyncService.h"
#include "tests/support/ServiceAreaSupport.h"

#include <algorithm>

namespace mornex::test {

namespace {

constexpr std::size_t kArticlePageSize = 40;

// Takes "modified" when it is text, else "created", else an empty text. Feed pages compare the
// results as text, so newest first holds for timestamps written in one format and zone; an article
// with neither sorts last.
std::string timestampOf(const nlohmann::json& article) {
    for (const char* key : {"modified", "created"})
        if (article.contains(key) && article[key].is_string()) return article[key].get<std::string>();
    return {};
}

// The article's full text nodes: its own "fullText" when the service has one, else its content.
nlohmann::json fullTextNodes(const nlohmann::json& article) {
    // An array counts even when it is empty, so an article with "fullText": [] gives no text
    // rather than falling back to its content.
    if (article.contains("fullText") && article["fullText"].is_array()) return article["fullText"];
    if (article.contains("content") && article["content"].is_array()) return article["content"];
    return nlohmann::json::array();
}

// Walks depth first, a node's own text before that of its items, with a line break put in only
// once something has been collected. A paragraph "A" followed by a list of "B" and "C" gives
// "A\nB\nC". Only "content" and "items" are followed, so text under other keys is left out.
void collectText(const nlohmann::json& node, std::string& out) {
    if (node.contains("content") && node["content"].is_string()) {
        if (!out.empty()) out += "\n";
        out += node["content"].get<std::string>();
    }
    if (node.contains("items") && node["items"].is_array())
        for (const auto& child : node["items"]) collectText(child, out);
}

} // namespace

void registerArticleRoutes(LocalSyncService& service) {
    // One article with its structured content.
    service.route("GET", "/2026\\.2/article/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        auto id = area::parseInt(request.pathParameters[0]);
        // An id that parseInt gives no value for takes the same way as an unknown one: a null
        // pointer, then 404.
        auto* article = id ? state.article(*id) : nullptr;
        if (!article) return ServiceReply::error(404, "Article not found");
        return ServiceReply::json(*article);
    });

    // One page (from 1) of a feed's articles, newest first, 40 a page.
    service.route("GET", "/2023\\.10/feed/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        auto feedID = area::parseInt(request.pathParameters[0]);
        if (!feedID || !state.feed(*feedID)) return ServiceReply::error(404, "Feed not found");
        auto page = area::parseInt(request.queryValue("page").value_or("1"));
        if (!page || *page < 0) return ServiceReply::error(400, "Invalid page");
        std::vector<const nlohmann::json*> articles;
        for (const auto& a : state.articles)
            if (a.value("feedID", std::int64_t(0)) == *feedID) articles.push_back(&a);
        // The stable sort keeps articles with equal timestamps in the order of state.articles, so
        // two requests for neighbouring pages split them alike while the state is unchanged.
        std::stable_sort(articles.begin(), articles.end(),
                         [](auto* a, auto* b) { return timestampOf(*a) > timestampOf(*b); });
        // Page 0 passes the check above and is raised to 1 here; otherwise the subtraction would
        // go to -1 and wrap to a huge index as std::size_t. Pages 0 and 1 start at index 0, page 2
        // at 40, page 3 at 80.
        const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(*page, 1) - 1) * kArticlePageSize;
        auto out = nlohmann::json::array();
        // A page past the last article leaves the loop at once and answers an empty array, not an
        // error. With 45 articles, page 2 holds indexes 40 to 44.
        for (std::size_t i = first; i < articles.size() && i < first + kArticlePageSize; ++i) out.push_back(*articles[i]);
        return ServiceReply::json(out);
    });

    // Full text as the reader service gives it: the article's text joined.
    service.route("GET", "/2\\.2/corvatile/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        auto id = area::parseInt(request.pathParameters[0]);
        auto* article = id ? state.article(*id) : nullptr;
        if (!article) return ServiceReply::error(404, "Article not found");
        std::string text;
        for (const auto& node : fullTextNodes(*article)) collectText(node, text);
        return ServiceReply::json({{"id", *id}, {"title", article->value("title", std::string())}, {"content", text}});
    });

    // Extracted full text: the nodes as one JSON text, and a cover image when there is one.
    service.route("GET", "/2025\\.8/extract/(\\d+)", [](const ServiceRequest& request, ServiceState& state) {
        auto id = area::parseInt(request.pathParameters[0]);
        auto* article = id ? state.article(*id) : nullptr;
        if (!article) return ServiceReply::error(404, "Article not found");
        // dump() turns the nodes into a text, so the client gets a JSON string inside the JSON
        // reply and has to parse "content" a second time.
        nlohmann::json reply = {{"content", fullTextNodes(*article).dump()}};
        if (article->contains("coverImage") && (*article)["coverImage"].is_string())
            reply["coverImage"] = (*article)["coverImage"];
        return ServiceReply::json(reply);
    });

    // Read or unread marks: {"articles": [ids]}; answers each article's new state.
    service.route("POST", "/2025\\.7/articles/read/(true|false)", [](const ServiceRequest& request, ServiceState& state) {
        const bool read = request.pathParameters[0] == "true";
        const auto body = request.json();
        if (!body.is_object() || !body.contains("articles") || !body["articles"].is_array())
            return ServiceReply::error(400, "Expected {\"articles\": [ids]}");
        // Tested before the loop, so a list that is too long is refused with no article changed;
        // exactly 100 ids still pass.
        if (body["articles"].size() > 100) return ServiceReply::error(413, "At most 100 articles at a time");
        auto items = nlohmann::json::array();
        for (const auto& id : body["articles"]) {
            if (!id.is_number_integer()) return ServiceReply::error(400, "Article ids are integers");
            const auto articleID = id.get<std::int64_t>();
            auto* article = state.article(articleID);
            if (article) {
                (*article)["read"] = read;
                state.touchArticle(articleID);
            }
            // An unknown id does not fail the batch. Its "status" is false, which tells that the
            // article was not found and says nothing of the read mark. Ids arrive as integers but
            // go back as texts, one entry for each id sent, repeats included.
            items.push_back({{"articleID", std::to_string(articleID)}, {"status", article != nullptr}});
        }
        return ServiceReply::json(items);
    });

    // The bookmarks exchange: {"articleIDs": [ids]} of the client's bookmarks; answers the
    // service's bookmarks and which of the client's are no longer bookmarked.
    service.route("POST", "/2025\\.9/user/bookmarks", [](const ServiceRequest& request, ServiceState& state) {
        const auto body = request.json();
        if (!body.is_object() || !body.contains("articleIDs") || !body["articleIDs"].is_array())
            return ServiceReply::error(400, "Expected {\"articleIDs\": [ids]}");
        // This exchange changes nothing in the state. If the service has 1 and 2 bookmarked and
        // the client sends "2" and "3", the answer is bookmarks ["1","2"] and deleted ["3"].
        auto bookmarks = nlohmann::json::array();
        for (const auto& a : state.articles)
            if (a.value("bookmarked", false)) bookmarks.push_back(std::to_string(a.value("id", std::int64_t(0))));
        auto deleted = nlohmann::json::array();
        for (const auto& id : body["articleIDs"]) {
            if (!id.is_string()) return ServiceReply::error(400, "Article ids are texts");
            auto articleID = area::parseInt(id.get<std::string>());
            auto* article = articleID ? state.article(*articleID) : nullptr;
            // Ids that do not parse, ids of unknown articles and articles without the bookmark all
            // count as deleted, and each is sent back exactly as the client wrote it.
            if (!article || !article->value("bookmarked", false)) deleted.push_back(id);
        }
        return ServiceReply::json({{"bookmarks", bookmarks}, {"deleted", deleted}});
    });

    // Bookmark flag of one article.
    service.route("POST", "/article/(\\d+)/bookmark", [](const ServiceRequest& request, ServiceState& state) {
        auto id = area::parseInt(request.pathParameters[0]);
        auto* article = id ? state.article(*id) : nullptr;
        if (!article) return ServiceReply::error(404, "Article not found");
        const auto body = request.json();
        if (!body.is_object() || !body.contains("bookmark") || !body["bookmark"].is_boolean())
            return ServiceReply::error(400, "Expected {\"bookmark\": true|false}");
        (*article)["bookmarked"] = body["bookmark"];
        state.touchArticle(*id);
        return ServiceReply::json({{"status", true}});
    });
}

} // namespace mornex::test
