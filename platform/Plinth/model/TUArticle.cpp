/*
 * Copies articles into plain values by two routes. load() reads a record with its enclosures,
 * metadata and content, and ends by deriving the state; searchValues() fills values straight from
 * a query in batches, and falls back to with() for untitled articles. Both share the keyword
 * splitting, while the text of the content comes from load() alone.
 */
#include "platform/Plinth/model/TUArticle.h"

#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

namespace Plinth {
namespace {

// Searches depth first: a node's own text comes before that of its children, and an empty string
// counts as none.
std::optional<std::string> firstText(const ArticleContent& node) {
    if (auto own = node.content(); own && !own->empty()) return own;
    for (const auto& child : node.items())
        if (auto t = firstText(*child)) return t;
    return std::nullopt;
}

std::vector<TUKeyword> splitKeywords(const std::optional<std::string>& text) {
    std::vector<TUKeyword> out;
    if (!text) return out;
    std::string word;
    // The added comma flushes the last word, so no extra step is needed after the loop. Words are
    // trimmed and blank ones dropped: " a b, ,c" gives "a b" and "c".
    for (char c : *text + ",") {
        if (c == ',') {
            auto b = word.find_first_not_of(" \t"), e = word.find_last_not_of(" \t");
            if (b != std::string::npos) out.push_back({word.substr(b, e - b + 1)});
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    return out;
}

} // namespace

ValueCache<TUArticle>& TUArticle::cache() {
    static ValueCache<TUArticle> c;
    return c;
}

std::shared_ptr<TUArticle> TUArticle::with(const Article& article) {
    auto value = std::make_shared<TUArticle>();
    value->load(article);
    return value;
}

// To read on, pass the returned `lastRowID` as the next `afterRowID`. With rows 5, 9 and 12 and a
// limit of 2, a start at 0 gives 5 and 9 and sets it to 9; the next call gives 12.
std::vector<std::shared_ptr<TUArticle>> TUArticle::searchValues(std::int64_t afterRowID, std::size_t limit,
                                                                ManagedObjectContext& context, std::int64_t& lastRowID) {
    std::vector<std::shared_ptr<TUArticle>> out;
    const EntityDescription& entity = context.model().entityNamed(Article::entityName());
    {
        // The left join keeps articles that have no metadata row, and coalesce counts those as not
        // filtered.
        SqlStatement s(context,
                       "SELECT a.Z_PK, a.identifier, a.feedID, a.title, a.summary, a.author, a.url, a.timestamp, "
                       "a.coverImage, a.keywords FROM Article a LEFT JOIN ArticleLocalMeta m ON m.Z_PK = a.Z_PK "
                       "WHERE a.Z_PK > ?1 AND coalesce(m.isFiltered, 0) = 0 ORDER BY a.Z_PK LIMIT ?2",
                       "read articles for search");
        s.bindInt(1, afterRowID);
        s.bindInt(2, static_cast<std::int64_t>(limit));
        auto text = [&](int column) -> std::optional<std::string> {
            // The text is fetched before its length, since SQLite's byte count then refers to the
            // UTF-8 form. The bytes are copied because the pointer does not outlive the next step.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), column));
            if (!p) return std::nullopt;
            return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), column)));
        };
        while (s.step()) {
            lastRowID = sqlite3_column_int64(s.get(), 0);
            auto value = std::make_shared<TUArticle>();
            value->sourceID_ = ObjectID(&entity, lastRowID, false);
            value->identifier = text(1).value_or(std::string());
            value->feedID = sqlite3_column_int64(s.get(), 2);
            value->title = text(3);
            value->summary = text(4);
            value->author = text(5);
            value->url = text(6);
            if (sqlite3_column_type(s.get(), 7) != SQLITE_NULL) value->timestamp = Date{sqlite3_column_double(s.get(), 7)};
            value->coverImage = text(8);
            value->keywords = splitKeywords(text(9));
            // The query does not read the read and bookmark flags, so these are defaults and
            // `state` stays unread.
            value->metadata = TUArticleLocalMeta{};
            out.push_back(std::move(value));
        }
    }
    // An untitled article shows its content's text: read through the record, as few are.
    for (auto& value : out) {
        if (value->title && !value->title->empty()) continue;
        // The full copy replaces the query's value, enclosures and real metadata included. If the
        // record can't be had, the query's value stays.
        if (auto article = std::dynamic_pointer_cast<Article>(context.existingObject(value->sourceID_)))
            value = with(*article);
    }
    return out;
}

void TUArticle::updateState() {
    // Bookmarked is tested first, so an article both read and bookmarked gets 2. Without metadata
    // it is unread.
    if (metadata && metadata->isBookmarked) state = bookmarked;
    else if (metadata && metadata->isRead) state = read;
    else state = unread;
}

void TUArticle::load(const Article& article) {
    sourceID_ = article.objectID();
    identifier = article.identifier().value_or(std::string());
    feedID = article.feedID();
    title = article.title();
    summary = article.summary();
    author = article.author();
    url = article.url();
    timestamp = article.timestamp();
    coverImage = article.coverImage();
    keywords = splitKeywords(article.keywords());
    enclosures.clear();
    for (const auto& e : article.enclosuresSet()) enclosures.push_back({e->url(), e->type().value_or(""), e->length()});
    if (auto meta = article.metadata())
        metadata = TUArticleLocalMeta{meta->isRead(), meta->isBookmarked(), meta->isFiltered(), meta->fulltext()};
    else
        metadata.reset();

    // Cleared first because the loop below assigns nothing when there is no content, and a reload
    // would keep the old text.
    textFromContent.reset();
    std::vector<std::shared_ptr<ArticleContent>> content = article.content();
    // When the record has no content nodes, stored content is looked up by identifier, which needs
    // the article's context. Articles marked for full text try that version first, then the
    // ordinary one.
    if (content.empty() && !identifier.empty() && article.managedObjectContext()) {
        bool fullText = metadata && metadata->fulltext;
        auto stored = ArticlesStore::shared().getContent(identifier, fullText, *article.managedObjectContext());
        if (!stored && fullText) stored = ArticlesStore::shared().getContent(identifier, false, *article.managedObjectContext());
        if (stored) content = *stored;
    }
    for (const auto& node : content)
        if ((textFromContent = firstText(*node))) break;
    // Comes after `metadata` is filled, as the state is derived from it.
    updateState();
}

} // namespace Plinth
