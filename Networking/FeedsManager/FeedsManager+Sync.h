#pragma once

// The change-token exchange: one page of changes since a token, and the service's records of
// given feeds. They block and throw; no store is touched.

#include "Networking/FeedsManager/FeedsManager.h"
#include "records/TUDTOChangeSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mornex {

// Page `page` (from 1) of the changes since `token`. A 304 reply gives an empty change set.
TUDTOChangeSet sync(FeedsManager& client, const std::string& token, const std::string& tokenID, std::uint64_t page);

// The service's records of `feedIDs`. A 304 reply gives an empty set.
TUDTOFeedsSet getFeedsByID(FeedsManager& client, const std::string& token, const std::vector<std::int64_t>& feedIDs);

} // namespace mornex
