/*
 * Copies a content node and, through with() and load() calling each other, the whole tree below it
 * into plain values. The copies are new objects and are not put in the cache here.
 */
#include "platform/Plinth/model/TUArticleContent.h"

#include <algorithm>
#include <limits>

namespace Plinth {

ValueCache<TUArticleContent>& TUArticleContent::cache() {
    static ValueCache<TUArticleContent> c;
    return c;
}

std::shared_ptr<TUArticleContent> TUArticleContent::with(const ArticleContent& node) {
    auto value = std::make_shared<TUArticleContent>();
    value->load(node);
    return value;
}

void TUArticleContent::load(const ArticleContent& node) {
    sourceID_ = node.objectID();
    id = node.objectID().isNull() ? std::string() : node.objectID().uriRepresentation();
    identifier = node.identifier();
    type = node.type().value_or("unknown");
    // Clamped before the narrowing cast, so a level of 40000 becomes 32767 instead of wrapping to
    // a negative number; a missing level is 0.
    level = static_cast<std::int16_t>(std::clamp<std::int64_t>(node.level().value_or(0),
                                                               std::numeric_limits<std::int16_t>::min(),
                                                               std::numeric_limits<std::int16_t>::max()));
    content = node.content();
    url = node.url();
    items.clear();
    for (const auto& child : node.items()) items.push_back(with(*child));
}

} // namespace Plinth
