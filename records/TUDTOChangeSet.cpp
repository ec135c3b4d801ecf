/*
 * Implements the conversions of the change-set records, two one-line members per record. Decoding
 * goes through coding::decodeRoot with the record as template argument, encoding through
 * coding::encodeValue on the object itself, and both hand on the caller's date strategy. No field
 * is named here, so a new field is added in the header's fields() table.
 */
#include "records/TUDTOChangeSet.h"

namespace mornex {

TUDTOFeed TUDTOFeed::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOFeed>(j, dates); }
nlohmann::ordered_json TUDTOFeed::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOCustomFeed TUDTOCustomFeed::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOCustomFeed>(j, dates); }
nlohmann::ordered_json TUDTOCustomFeed::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOFeedsSet::MovedFeed TUDTOFeedsSet::MovedFeed::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<MovedFeed>(j, dates); }
nlohmann::ordered_json TUDTOFeedsSet::MovedFeed::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOFeedsSet TUDTOFeedsSet::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOFeedsSet>(j, dates); }
nlohmann::ordered_json TUDTOFeedsSet::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOChangeSet TUDTOChangeSet::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOChangeSet>(j, dates); }
nlohmann::ordered_json TUDTOChangeSet::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

namespace TUDTOs {
// Inside this namespace the plain name ChangeSet means the twin with one-text articles, so the
// template argument needs no qualification.
ChangeSet ChangeSet::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<ChangeSet>(j, dates); }
nlohmann::ordered_json ChangeSet::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }
} // namespace TUDTOs

} // namespace mornex
