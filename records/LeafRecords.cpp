/*
 * Ties the two leaf records to the shared coder: reading runs through decodeRoot, which rethrows
 * JSON library exceptions as MornexError, and writing through encodeValue.
 */
#include "records/LeafRecords.h"

namespace mornex {

EnclosureLeaf EnclosureLeaf::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<EnclosureLeaf>(j, dates); }
nlohmann::ordered_json EnclosureLeaf::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

ArticleLeaf ArticleLeaf::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<ArticleLeaf>(j, dates); }
nlohmann::ordered_json ArticleLeaf::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

} // namespace mornex
