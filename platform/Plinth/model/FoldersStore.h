#pragma once

#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/FeedProvider.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Plinth {

class FolderMO;

// Folder look-ups and removal. Call on the context's executor.
class FoldersStore {
public:
    static FoldersStore& shared();

    void setFolderProvider(FolderProvider* provider) { folderProvider_ = provider; }
    FolderProvider* folderProvider() const { return folderProvider_; }

    // The folder with `folderID` in `context`, asking the folder provider when the store has
    // none; null when there is none.
    std::shared_ptr<FolderMO> folder(std::int64_t folderID, ManagedObjectContext& context) const;
    // Every folder of the context; in the folders' order when `sorted`.
    std::vector<std::shared_ptr<FolderMO>> getAllFolders(ManagedObjectContext& context, bool sorted = true) const;
    // Removes every folder (their feeds stay, without folder). Throws.
    void removeAll(ManagedObjectContext& context) const;

private:
    std::atomic<FolderProvider*> folderProvider_{nullptr};
};

} // namespace Plinth
