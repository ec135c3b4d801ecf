#pragma once

#include "platform/Plinth/ManagedObjectContext.h"

#include <filesystem>
#include <memory>

namespace Plinth {

class StoreCoordinator;
class UserMO;

// The stored user. Call on the context's executor.
class UserStore {
public:
    static UserStore& shared();
    // The stored user of the context, or null.
    std::shared_ptr<UserMO> getUser(ManagedObjectContext& context) const;
    void removeAll(ManagedObjectContext& context) const;
    // Copies the user of the store file `other` into the store `into` when that has none: a
    // store set aside for damage often still holds the account, and the fresh store then syncs
    // again without a new sign-in. `other` is only read. For a store that no context has used
    // yet (it writes on a connection of its own). Answers whether a user was copied.
    bool carryOverUser(const std::filesystem::path& other, StoreCoordinator& into) const;
};

} // namespace Plinth
