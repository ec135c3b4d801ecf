#pragma once

#include "platform/Plinth/model/ArticleInput.h"
#include "records/TUDTOArticle.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace mornex {

// The store's input value of a wire article (for ArticlesStore::upsert). Content nodes deeper
// than Plinth::kMaxContentDepth levels are left out; title, author and summary are cut to the
// store's limits. The rvalue form moves the texts instead of copying them. An article whose
// id names no article (Plinth::isArticleID) throws MornexError.
Plinth::ArticleInput storeInput(const TUDTOArticle& article);
Plinth::ArticleInput storeInput(TUDTOArticle&& article);
// The same for a list; articles whose id names no article are left out.
std::vector<Plinth::ArticleInput> storeInputs(const std::vector<TUDTOArticle>& articles);

// One article of a page the service sent, decoded as a wire article, converted and its
// content encoded for the store (off the store's thread). With `reader` set to take texts,
// the element's texts are moved out. Throws MornexError for an article that cannot be read.
Plinth::ArticleInput readStoreInput(nlohmann::json& element, coding::Reader& reader);

} // namespace mornex
