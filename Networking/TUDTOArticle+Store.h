#pragma once

#include "platform/Plinth/model/ArticleInput.h"
#include "records/TUDTOArticle.h"

#include <vector>

namespace mornex {

// The store's input value of a wire article (for ArticlesStore::upsert). Content nodes deeper
// than Plinth::kMaxContentDepth levels are left out; title, author and summary are cut to the
// store's limits. The rvalue form moves the texts instead of copying them.
Plinth::ArticleInput storeInput(const TUDTOArticle& article);
Plinth::ArticleInput storeInput(TUDTOArticle&& article);
std::vector<Plinth::ArticleInput> storeInputs(const std::vector<TUDTOArticle>& articles);

} // namespace mornex
