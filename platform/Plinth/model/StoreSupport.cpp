#include "platform/Plinth/model/StoreSupport.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/StoreCoordinator.h"

#include <QDateTime>

#include <cmath>

namespace Plinth {

void mergeIntoAllContexts(ManagedObjectContext& context, const ChangeNotification& note) {
    if (note.empty()) return;
    auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator) {
        context.mergeChanges(note);
        return;
    }
    auto contexts = coordinator->registeredContexts();
    bool includesSelf = false;
    for (const auto& c : contexts) includesSelf = includesSelf || c.get() == &context;
    if (!includesSelf) context.mergeChanges(note);
    ManagedObjectContext::mergeChanges(note, contexts);
}

std::int64_t batchDeleteAndMerge(ManagedObjectContext& context, const std::vector<std::string>& entityNames,
                                 const Predicate& predicate) {
    ChangeNotification note;
    std::int64_t total = 0;
    for (const auto& name : entityNames) {
        BatchDeleteRequest request(name);
        request.predicate = predicate;
        request.resultType = BatchDeleteRequest::ResultType::objectIDs;
        BatchResult result = context.execute(request);
        total += result.count;
        note.deleted.insert(note.deleted.end(), result.objectIDs.begin(), result.objectIDs.end());
    }
    mergeIntoAllContexts(context, note);
    return total;
}

Date startOfDay(Date now) {
    auto ms = static_cast<qint64>(std::floor(now.secondsSince1970 * 1000.0));
    QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    QDateTime start = local.date().startOfDay();
    return Date{static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0};
}

} // namespace Plinth
