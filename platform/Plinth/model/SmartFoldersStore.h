#pragma once

#include "platform/Plinth/ManagedObjectContext.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Plinth {

class SmartFolderMO;

// Smart-folder look-ups and removal. Call on the context's executor.
class SmartFoldersStore {
public:
    static SmartFoldersStore& shared();

    std::shared_ptr<SmartFolderMO> smartFolder(std::uint64_t id, ManagedObjectContext& context) const;
    // Every smart folder, in the smart folders' order.
    std::vector<std::shared_ptr<SmartFolderMO>> getAllSmartFolders(ManagedObjectContext& context) const;
    void removeAll(ManagedObjectContext& context) const;
};

} // namespace Plinth
