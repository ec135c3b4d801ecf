#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"

#include <optional>
#include <string>

namespace Plinth {

// The change-token state of the sync. A new record carries DEFAULT_SYNC_TOKEN_ID, so the
// next sync starts afresh.
class SyncMO : public ManagedObject {
public:
    static std::string entityName() { return "SyncMO"; }
    static FetchRequest<SyncMO> fetchRequest() { return FetchRequest<SyncMO>(); }

    std::optional<std::string> syncToken() const { return stringValue("syncToken"); }
    void setSyncToken(const std::optional<std::string>& v);
    std::optional<std::string> syncTokenID() const { return stringValue("syncTokenID"); }
    void setSyncTokenID(const std::optional<std::string>& v);
    std::optional<Date> lastSynced() const { return dateValue("lastSynced"); }
    void setLastSynced(const std::optional<Date>& v);

    void awakeFromInsert() override;
};

} // namespace Plinth
