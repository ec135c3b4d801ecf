#include "platform/Plinth/model/TUArticle.h"

#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"

namespace Plinth {
namespace {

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

void TUArticle::updateState() {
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

    textFromContent.reset();
    std::vector<std::shared_ptr<ArticleContent>> content = article.content();
    if (content.empty() && !identifier.empty() && article.managedObjectContext()) {
        bool fullText = metadata && metadata->fulltext;
        auto stored = ArticlesStore::shared().getContent(identifier, fullText, *article.managedObjectContext());
        if (!stored && fullText) stored = ArticlesStore::shared().getContent(identifier, false, *article.managedObjectContext());
        if (stored) content = *stored;
    }
    for (const auto& node : content)
        if ((textFromContent = firstText(*node))) break;
    updateState();
}

} // namespace Plinth
