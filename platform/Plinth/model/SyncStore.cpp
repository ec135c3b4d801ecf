/*
 * Finds or creates the sync record through a context, deletes it in bulk, and converts sync dates
 * to and from text. The store and its formatter are shared objects built on first use.
 */
#include "platform/Plinth/model/SyncStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/SyncMO.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace Plinth {

std::string SyncDateFormatter::string(Date date) const {
    // Rounds down, not towards zero: -0.0005 s becomes -1 ms and prints as 1969-12-31T23:59:59Z,
    // where a plain cast would give 1970.
    auto ms = static_cast<qint64>(std::floor(date.secondsSince1970 * 1000.0));
    QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    return dt.toString("yyyy-MM-dd'T'HH:mm:ss'Z'").toStdString();
}

std::optional<Date> SyncDateFormatter::date(const std::string& text) const { return jsonread::parseISODate(text); }

// 719162 days of 86400 seconds before 1970-01-01.
Date distantPast() { return Date{-62135596800.0}; }

SyncStore& SyncStore::shared() {
    static SyncStore store;
    return store;
}

const SyncDateFormatter& SyncStore::dateFormatter() {
    static const SyncDateFormatter formatter;
    return formatter;
}

// A created record is not saved here, so the caller has to save the context to keep it.
std::shared_ptr<SyncMO> SyncStore::getSyncItem(ManagedObjectContext& context) const {
    FetchRequest<SyncMO> request;
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    if (!found.empty()) return found.front();
    return context.insertNew<SyncMO>();
}

void SyncStore::removeAll(ManagedObjectContext& context) const { batchDeleteAndMerge(context, {"SyncMO"}); }

} // namespace Plinth
