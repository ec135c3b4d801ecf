/*
 * Gives the three wire records their JSON entry points; the bundles of shared objects have none.
 * Both directions are driven by the fields() table of the record.
 */
#include "records/ResponseRecords.h"

namespace mornex {

MarkReadItem MarkReadItem::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<MarkReadItem>(j, dates); }
nlohmann::ordered_json MarkReadItem::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

MarkBookmarkItem MarkBookmarkItem::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<MarkBookmarkItem>(j, dates); }
nlohmann::ordered_json MarkBookmarkItem::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

SyncChange SyncChange::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<SyncChange>(j, dates); }
// An absent title or order gets no key at all, rather than a null.
nlohmann::ordered_json SyncChange::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

} // namespace mornex
