#pragma once

// The pages of one sync, fetched ahead of their storing. A thread asks for the pages one
// after another, in page order, as the sync would, and reads each reply into articles for
// the store; the next page is asked for only once the one before is known to be full, so a
// short page ends the asking. A page's structure tells that before it is read, so the next
// page is on its way while the one before is read. The caller takes the pages in order with next() while it
// stores the previous one. Nothing here touches the store: what is stored, and when a token
// moves, stays with the caller, page by page.
//
// At most a few pages wait. A page that failed ends the fetching: next() throws its error
// once the pages before it were taken. The destructor stops the thread and waits for a
// request in flight.

#include "platform/Plinth/model/ArticleInput.h"
#include "records/TUDTOChangeSet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// A page that carries this many articles may be followed by another.
inline constexpr std::size_t kSyncPageSize = 40;

struct FetchedSyncPage {
    std::uint64_t number = 0;
    // The page without its articles, which are in `inputs` in page order.
    TUDTOChangeSet changeSet;
    // The articles the page carried, those that could not be read included.
    std::size_t articleCount = 0;
    std::vector<Plinth::ArticleInput> inputs;
};

// Whether another page may follow `page` in a change set of `pages` pages: it is full and not
// the last.
inline bool anotherPageMayFollow(const FetchedSyncPage& page, std::uint64_t pages) {
    return page.articleCount == kSyncPageSize && page.number < pages;
}

// The checked reply bytes of one page (none for "not modified"); may throw.
using SyncPageRequest = std::function<std::optional<std::string>(std::uint64_t page)>;

// Reads one reply (and frees it): its change set with the articles converted for the store.
// Articles that cannot be read are left out and logged, once for the page.
FetchedSyncPage readSyncPage(std::uint64_t number, std::optional<std::string> bytes);

class SyncPageFetcher {
public:
    // Fetches pages from `first` through `request`, while each is full, up to `last`.
    SyncPageFetcher(SyncPageRequest request, std::uint64_t first, std::uint64_t last);
    ~SyncPageFetcher();
    SyncPageFetcher(const SyncPageFetcher&) = delete;
    SyncPageFetcher& operator=(const SyncPageFetcher&) = delete;

    // The next page in order; blocks until it is read. Throws the page's error.
    FetchedSyncPage next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace mornex
