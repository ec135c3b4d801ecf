#pragma once

#include "platform/VIZidivuviv/OperationTask.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
}
namespace VIZidivuviv {
class HVLogger;
}

namespace mornex {

class BaseCoordinator;

// The background task "BookmarksTask": sends the identifiers of every locally bookmarked
// article to the service, which answers which articles are to be bookmarked and which
// not; the task sets and clears the flags, fetching bookmarked articles it does not have.
// It runs only when woken by name (after a sync).
class BookmarksTask : public VIZidivuviv::OperationTask {
public:
    // The exchange's reply; both lists are required.
    struct BookmarksRes {
        std::vector<std::string> bookmarks;
        std::vector<std::string> deleted;
        static BookmarksRes fromJSON(const nlohmann::json& json);
    };

    explicit BookmarksTask(std::weak_ptr<BaseCoordinator> coordinator);

    std::string name() const override { return "BookmarksTask"; }
    bool needsToRunInIsolation() const override { return true; }
    void started() override;
    void run() override;
    void cleanup() override;

    // One run, blocking: the exchange, then clearing, then setting. Throws on a failed
    // fetch, request or reply; no flag is changed then.
    void runAsync();

    static const VIZidivuviv::HVLogger& logger();

private:
    std::optional<BookmarksRes> process(const std::shared_ptr<Plinth::ManagedObjectContext>& context);
    // Each answers whether a flag changed or an article was stored.
    bool unbookmarkArticles(const std::vector<std::string>& identifiers,
                            const std::shared_ptr<Plinth::ManagedObjectContext>& context);
    bool bookmarkArticles(const std::vector<std::string>& identifiers,
                          const std::shared_ptr<Plinth::ManagedObjectContext>& context);
    std::shared_ptr<Plinth::ManagedObjectContext> context();

    std::weak_ptr<BaseCoordinator> coordinator_;  // asked for a recount when an exchange changed something
    std::shared_ptr<Plinth::ManagedObjectContext> ownContext_;
};

} // namespace mornex
