#pragma once

// Smart-folder requests: list, fetch, create, update and delete the user's saved searches.
// They block and throw.

#include "Networking/FeedsManager/FeedsManager.h"
#include "records/JSONCoding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class ManagedObjectContext;
class SmartFolderMO;
} // namespace Plinth

namespace mornex {

// The service's description of one smart folder; every key is required.
struct SmartFolderResponse {
    std::int64_t userID = 0;
    std::int64_t id = 0;
    std::string title;
    Plinth::Date created;
    Plinth::Date modified;
    bool notifyNewArticles = false;
    std::string predicate;

    static constexpr const char* recordName = "SmartFolderResponse";
    static constexpr auto fields() {
        using R = SmartFolderResponse;
        return std::make_tuple(coding::field("userID", &R::userID), coding::field("id", &R::id),
                               coding::field("title", &R::title), coding::field("created", &R::created),
                               coding::field("modified", &R::modified),
                               coding::field("notifyNewArticles", &R::notifyNewArticles),
                               coding::field("predicate", &R::predicate));
    }
    static SmartFolderResponse fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// The reply of update and delete.
struct SmartFolderActionResponse {
    bool status = false;

    static constexpr const char* recordName = "SmartFolderActionResponse";
    static constexpr auto fields() { return std::make_tuple(coding::field("status", &SmartFolderActionResponse::status)); }
    static SmartFolderActionResponse fromJSON(const nlohmann::json& j, DateStrategy dates = DateStrategy::iso8601);
    nlohmann::ordered_json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
};

// The user's smart folders as new, unsaved records in `context`, each with a new UUID.
std::vector<std::shared_ptr<Plinth::SmartFolderMO>> getSmartFolders(
    FeedsManager& client, const std::shared_ptr<Plinth::ManagedObjectContext>& context);
// One smart folder as a new, unsaved record in the view context; 404: an error naming it.
std::shared_ptr<Plinth::SmartFolderMO> getSmartFolder(FeedsManager& client, std::uint64_t id);
// What a create or update sends: read from the record on its context's executor, so a worker
// sends it without touching the record.
struct SmartFolderFields {
    std::optional<std::string> title;
    std::string predicate;  // the predicate's format text, empty when none
    bool notifyNewArticles = false;

    static SmartFolderFields of(const Plinth::SmartFolderMO& record);
};

// Creates the folder on the service; the service's id.
std::uint64_t createSmartFolder(FeedsManager& client, const SmartFolderFields& fields);
// The service's answer (false for a folder it does not have); id 0 throws 500.
bool updateSmartFolder(FeedsManager& client, std::uint64_t id, const SmartFolderFields& fields);
// The service's answer (false for a folder it does not have); id 0 is deleted at once.
bool deleteSmartFolder(FeedsManager& client, std::uint64_t id);

// Creates the folder on the service and writes the service's id into the record (unsaved).
void createSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder);
// The service's answer (false for a folder it does not have); a record the service never
// saw (id 0) throws 500.
bool updateSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder);
// The service's answer (false for a folder it does not have); a record the service never
// saw (id 0) is deleted at once.
bool deleteSmartFolder(FeedsManager& client, const std::shared_ptr<Plinth::SmartFolderMO>& folder);

} // namespace mornex
