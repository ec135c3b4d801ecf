#pragma once

// The pages of one sync, fetched ahead of their storing. One thread asks for the pages one
// after another, in page order, as the sync would; a second reads each reply and converts its
// articles for the store. The caller takes the pages in order with next() while it stores the
// previous one. Nothing here touches the store: what is stored, and when a token moves, stays
// with the caller, page by page.
//
// At most a few pages wait. A page that failed ends the fetching: next() throws its error
// once the pages before it were taken. The destructor stops the threads and waits for a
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

struct FetchedSyncPage {
    std::uint64_t number = 0;
    // The page without its articles, which are in `inputs` in page order.
    TUDTOChangeSet changeSet;
    std::size_t articleCount = 0;
    std::vector<Plinth::ArticleInput> inputs;
};

// The checked reply bytes of one page (none for "not modified"); may throw.
using SyncPageRequest = std::function<std::optional<std::string>(std::uint64_t page)>;

// Reads one reply: its change set with the articles converted for the store.
FetchedSyncPage readSyncPage(std::uint64_t number, const std::optional<std::string>& bytes);

class SyncPageFetcher {
public:
    // Fetches pages first to last (inclusive) through `request`.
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
