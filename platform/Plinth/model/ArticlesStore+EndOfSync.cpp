#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

namespace Plinth {

std::vector<ObjectID> ArticlesStore::endOfSyncIDs(ManagedObjectContext& context) const {
    // The same rows as endOfSyncRequest: unread and stamped at or before the intake's age limit
    // (an unread row is only ever made for a status row). Asked of the article table, the time
    // bound matched nearly every stored article.
    const Date limit = readThreshold(now());
    const auto* entity = &context.model().entityNamed(Article::entityName());
    SqlStatement s(context, "SELECT Z_PK FROM ArticleUnread WHERE timestamp <= ?1");
    s.bind(1, Value(limit));
    std::vector<ObjectID> out;
    while (s.step()) out.emplace_back(entity, sqlite3_column_int64(s.get(), 0), false);
    return out;
}

} // namespace Plinth
