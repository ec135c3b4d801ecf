#pragma once

// Reading one change-set page for the store in a single pass. A page near the reply cap
// holds 100,000 articles: it is never held as a whole JSON tree, a list of wire articles and
// a list of store inputs at once. Each article is decoded and converted as soon as the
// parser has read it, then its JSON is dropped.
//
// Outside data is taken as it is meant: text that is not well-formed UTF-8 reads with
// U+FFFD in place of the broken bytes, and an article that cannot be decoded (a feedID of
// 1e30, a text where a number belongs) is left out while the rest of its page is kept.

#include "platform/Plinth/model/ArticleInput.h"
#include "records/TUDTOChangeSet.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mornex {

struct SyncPageForStore {
    // The page without its articles: `articles` is an empty list when the page had a list.
    TUDTOChangeSet changeSet;
    // The articles that could be read, converted for the store with their content already
    // encoded (Plinth::encodeContent), in page order.
    std::vector<Plinth::ArticleInput> inputs;
    // Articles the page carried, those left out included: what decides whether it is full.
    std::size_t articleCount = 0;
    std::size_t skipped = 0;
    // Why the first article left out could not be read.
    std::string firstSkipReason;
};

// Decodes the bytes of a sync reply (none: "not modified", the empty change set) and frees
// them. Throws MornexError when the page as a whole cannot be read (not JSON, no "pages", a
// broken token or feeds delta).
SyncPageForStore readSyncPageForStore(std::optional<std::string> bytes);

// The same reading through the JSON library's own parser, a byte at a time: the reading the
// one above must agree with, and falls back on should the library read a text it refused.
SyncPageForStore readSyncPageWithLibraryParser(std::string text);

// The number of elements of the page's "articles" list (0 without one), read from the text's
// structure alone at memory speed, so the next page can be asked for while this one is read.
// None when the text is not one balanced object. It agrees with readSyncPageForStore on every
// plain page; a caller must still go by the full reading.
std::optional<std::size_t> countPageArticles(std::string_view text);

} // namespace mornex
