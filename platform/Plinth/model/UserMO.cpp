/*
 * Converts the user between the service's JSON and the stored record, keeping the filter words as
 * one encoded text value that filters() decodes on every call.
 */
#include "platform/Plinth/model/UserMO.h"

#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/Plinth/model/SyncStore.h"

namespace Plinth {

std::shared_ptr<UserMO> UserMO::from(const nlohmann::json& d, ManagedObjectContext& context) {
    auto user = context.insertNew<UserMO>();
    auto id = jsonread::int64(d, "id");
    // "userID" counts only when "id" gives no integer; with neither, the user gets id 0.
    if (!id) id = jsonread::int64(d, "userID");
    user->setUserID(id.value_or(0));
    user->setUUID(jsonread::text(d, "uuid"));
    user->setFilters(jsonread::textList(d, "filters"));
    user->setValue("status", optionalValue(jsonread::int64(d, "status")));
    user->setValue("created", optionalValue(jsonread::date(d, "created")));
    return user;
}

void UserMO::setUUID(const std::optional<std::string>& v) { setValue("uuid", optionalValue(v)); }
std::vector<std::string> UserMO::filters() const { return decodeTextList(stringValue("filters")); }
void UserMO::setFilters(const std::vector<std::string>& words) { setValue("filters", encodeTextList(words)); }

nlohmann::json UserMO::toJSON() const {
    nlohmann::json out = {{"id", userID()}, {"filters", filters()}};
    if (auto u = uuid()) out["uuid"] = *u;
    // status() answers a plain integer, so the stored value is tested for null first; an unset
    // status is then left out of the object.
    if (!isNull(value("status"))) out["status"] = status();
    if (auto c = created()) out["created"] = SyncStore::dateFormatter().string(*c);
    return out;
}

} // namespace Plinth
