/*
 * Connects three article records to the shared coder, one decodeRoot and one encodeValue call for
 * each. A fromJSON call starts a fresh Reader, so key paths in its errors begin at that record.
 */
#include "records/TUDTOArticle.h"

namespace mornex {

ContentRange ContentRange::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<ContentRange>(j, dates); }
nlohmann::ordered_json ContentRange::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOArticleContent TUDTOArticleContent::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOArticleContent>(j, dates); }
nlohmann::ordered_json TUDTOArticleContent::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

TUDTOArticle TUDTOArticle::fromJSON(const nlohmann::json& j, DateStrategy dates) { return coding::decodeRoot<TUDTOArticle>(j, dates); }
// The maxNesting limit acts only in decoding; encodeValue follows nested lists however deep they
// go.
nlohmann::ordered_json TUDTOArticle::toJSON(DateStrategy dates) const { return coding::encodeValue(*this, dates); }

} // namespace mornex
