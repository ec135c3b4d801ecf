#include "platform/Plinth/model/ArticleParagraphText.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"

#include <algorithm>

namespace Plinth {

bool articleParagraphText(Article& article) {
    auto title = article.title();
    if (!title || !title->empty()) return false;
    auto identifier = article.identifier();
    if (!identifier) return false;

    std::vector<std::shared_ptr<ArticleContent>> blocks = article.content();
    if (blocks.empty()) {
        auto* context = article.managedObjectContext();
        if (!context) return false;
        auto& store = ArticlesStore::shared();
        auto found = store.getContent(*identifier, true, *context);
        if (!found || found->empty()) found = store.getContent(*identifier, false, *context);
        if (found) blocks = std::move(*found);
    }
    if (blocks.empty()) return false;

    // The first block's text, else the first paragraph's (the last block's when there is
    // none): an article whose content has no text keeps its title and summary column.
    bool shows = !Article::textFromContent(*blocks.front()).empty();
    if (!shows) {
        auto paragraph = std::find_if(blocks.begin(), blocks.end(),
                                      [](const auto& b) { return b && b->typed() == ContentType::paragraph; });
        const auto& chosen = paragraph != blocks.end() ? *paragraph : blocks.back();
        shows = chosen && !Article::textFromContent(*chosen).empty();
    }
    if (shows) article.setContent(std::move(blocks));
    return shows;
}

} // namespace Plinth
