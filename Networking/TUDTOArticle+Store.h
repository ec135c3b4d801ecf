#pragma once

#include "platform/Plinth/model/ArticleInput.h"
#include "records/TUDTOArticle.h"

#include <vector>

namespace mornex {

// The store's input value of a wire article (for ArticlesStore::upsert). Content nodes deeper
// than Plinth::kMaxContentDepth levels are left out.
Plinth::ArticleInput storeInput(const TUDTOArticle& article);
std::vector<Plinth::ArticleInput> storeInputs(const std::vector<TUDTOArticle>& articles);

} // namespace mornex
