#pragma once

// Keyword filters, folders and the OPML export. They block and throw.
//
// The folder requests carry the area in their names (addFolder, updateFolder, deleteFolder):
// "delete" alone is no C++ name.

#include "Networking/FeedsManager/FeedsManager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class FolderMO;
}

namespace mornex {

std::vector<std::string> getFilters(FeedsManager& client);
// True when the service added the word (201). A blank word throws 411 and sends nothing.
bool addFilter(FeedsManager& client, const std::string& word);
// True when the service removed the word (202). A blank word throws 411 and sends nothing.
bool removeFilter(FeedsManager& client, const std::string& word);

// Creates a folder; the new record (unsaved, in the client's `moc`) keeps `title` as given.
std::shared_ptr<Plinth::FolderMO> addFolder(FeedsManager& client, const std::string& title);
// Renames and/or changes membership; empty lists are not sent. The service's "status";
// false for a folder the service does not have (404).
bool updateFolder(FeedsManager& client, std::int64_t folderID, const std::optional<std::string>& title = std::nullopt,
                  const std::optional<std::vector<std::int64_t>>& add = std::nullopt,
                  const std::optional<std::vector<std::int64_t>>& del = std::nullopt);
// False when the service refused (404 included); a success reply without "status" counts
// as deleted.
bool deleteFolder(FeedsManager& client, std::int64_t folderID);

// The user's subscriptions as OPML text; any other reply is a bad reply.
std::string exportOPML(FeedsManager& client);

} // namespace mornex
