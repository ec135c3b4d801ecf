#include "platform/Plinth/model/UserStore.h"

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/UserMO.h"

namespace Plinth {

UserStore& UserStore::shared() {
    static UserStore store;
    return store;
}

std::shared_ptr<UserMO> UserStore::getUser(ManagedObjectContext& context) const {
    FetchRequest<UserMO> request;
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    return found.empty() ? nullptr : found.front();
}

void UserStore::removeAll(ManagedObjectContext& context) const { batchDeleteAndMerge(context, {"UserMO"}); }

} // namespace Plinth
