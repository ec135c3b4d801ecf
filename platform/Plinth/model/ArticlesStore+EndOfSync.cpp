#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/StoreSupport.h"

#include <sqlite3.h>

namespace Plinth {

std::vector<ObjectID> ArticlesStore::endOfSyncIDs(ManagedObjectContext& context) const {
    // Unread and stamped at or before the intake's age limit (an unread row is only ever made
    // for a status row), except those the user marked unread here: the service holds them
    // unread too, and reading them here alone would part the two for good.
    const Date limit = readThreshold(now());
    const auto* entity = &context.model().entityNamed(Article::entityName());
    SqlStatement s(context, "SELECT Z_PK FROM ArticleUnread WHERE timestamp <= ?1 AND kept = 0");
    s.bind(1, Value(limit));
    std::vector<ObjectID> out;
    while (s.step()) out.emplace_back(entity, sqlite3_column_int64(s.get(), 0), false);
    return out;
}

} // namespace Plinth
