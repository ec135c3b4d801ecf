#pragma once

#include "platform/Plinth/ManagedObjectContext.h"

#include <memory>

namespace Plinth {

class UserMO;

// The stored user. Call on the context's executor.
class UserStore {
public:
    static UserStore& shared();
    // The stored user of the context, or null.
    std::shared_ptr<UserMO> getUser(ManagedObjectContext& context) const;
    void removeAll(ManagedObjectContext& context) const;
};

} // namespace Plinth
