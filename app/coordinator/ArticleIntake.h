#pragma once

// Storing one page of articles as the sync service delivers them (a change-set page, or a
// page of a feed being added): the articles with their content and enclosures, the read,
// microblog and keyword-filter rules, the service's read states, the user's custom feed names
// and (for the last page of a sync) the change token, all in ONE store transaction. Every
// path that stores the service's articles comes through here, so each stores them alike. A failure leaves nothing of the page written, so a stored token
// never runs ahead of the articles it stands for. Applying a page again (a change set fetched
// anew after a run was cut short) updates its articles in place.

#include "platform/Plinth/ObjectID.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/SyncStore.h"
#include "records/TUDTOChangeSet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
}

namespace mornex {

struct ArticlePage {
    std::vector<TUDTOArticle> articles;
    // The articles already converted for the store (done off the store's thread); when
    // present, `articles` is not read.
    std::optional<std::vector<Plinth::ArticleInput>> inputs;
    // The service's read states by article identifier (applied to stored articles).
    std::map<std::string, bool> reads;
    // The user's own feed titles (an absent title clears one).
    std::vector<TUDTOCustomFeed> customFeeds;
    // A sync page records `lastSynced` and, when given, its change token with the page.
    bool recordsSync = false;
    std::optional<Plinth::SyncStore::Token> token;
};

struct IntakeOptions {
    // The keyword filters; none: the stored user's.
    std::optional<std::unordered_set<std::string>> filters;
    // Identifiers whose local mark is newer than the service's (still queued for sending);
    // none: asked of the read task, whose mark then also decides an article stored anew.
    // Their read state is never taken from the page.
    std::optional<std::unordered_set<std::string>> keepReadState;
    // False during a fresh sync: the articles' own read flags and the age rule decide.
    bool applyReadStates = true;
    // "Now" for the age rule; none: the store's clock.
    std::optional<Plinth::Date> now;
    // Called inside the transaction once everything is written, before it commits.
    std::function<void()> beforeCommit;
};

struct IntakeResult {
    // Identifiers of the page's articles that belong to a feed, in page order: the ones
    // new-article notifications and the search index look at.
    std::vector<std::string> valid;
    std::size_t inserted = 0;
    std::size_t updated = 0;
    // Stored articles whose read flag the page's read states changed.
    std::size_t readStatesChanged = 0;
    // Feeds whose custom name the page set.
    std::vector<std::int64_t> renamedFeeds;
};

// Applies one page in one transaction on `context`'s connection (call on its executor; never
// the view context). Throws MornexError; nothing of the page is written then.
IntakeResult applyArticlePage(ArticlePage page, Plinth::ManagedObjectContext& context,
                              const IntakeOptions& options = {});

// Whether a title contains one of the filter words (case-insensitive, accents count).
bool matchesKeywordFilters(const std::optional<std::string>& title, const std::unordered_set<std::string>& filters);

} // namespace mornex
