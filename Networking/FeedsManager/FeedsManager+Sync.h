#pragma once

// The change-token exchange: one page of changes since a token, and the service's records of
// given feeds. They block and throw; no store is touched.

#include "Networking/FeedsManager/FeedsManager.h"
#include "records/TUDTOChangeSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// Page `page` (from 1) of the changes since `token`. A 304 reply gives an empty change set.
TUDTOChangeSet sync(FeedsManager& client, const std::string& token, const std::string& tokenID, std::uint64_t page);

// The same in two steps, so that the reply of one page can be read while the next is asked
// for: the checked reply bytes (none for a 304), then their change set.
std::optional<std::string> syncReply(FeedsManager& client, const std::string& token, const std::string& tokenID,
                                     std::uint64_t page);
TUDTOChangeSet decodeSyncReply(const std::optional<std::string>& bytes);

// The service's records of `feedIDs`. A 304 reply gives an empty set.
TUDTOFeedsSet getFeedsByID(FeedsManager& client, const std::string& token, const std::vector<std::int64_t>& feedIDs);

} // namespace mornex
