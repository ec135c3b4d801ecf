/*
 * Setters for the sync record's stored values, and the start value of a new record.
 */
#include "platform/Plinth/model/SyncMO.h"

#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/RecordSupport.h"

namespace Plinth {

void SyncMO::setSyncToken(const std::optional<std::string>& v) { setValue("syncToken", optionalValue(v)); }
void SyncMO::setSyncTokenID(const std::optional<std::string>& v) { setValue("syncTokenID", optionalValue(v)); }
void SyncMO::setLastSynced(const std::optional<Date>& v) { setValue("lastSynced", optionalValue(v)); }

// Leaves the token and the date unset; SyncStore::recordToken inserts by SQL and supplies this
// default itself.
void SyncMO::awakeFromInsert() { setSyncTokenID(std::string(DEFAULT_SYNC_TOKEN_ID)); }

} // namespace Plinth
