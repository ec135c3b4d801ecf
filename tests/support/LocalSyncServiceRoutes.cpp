/*
 * Gathers the endpoint registration of the local sync service into one call, so that whoever sets
 * up the service need not know its areas; registerAllRoutes hands the same service to each area's
 * function in turn.
 */
#include "tests/support/LocalSyncService.h"

namespace mornex::test {

// One line per endpoint area (LocalSyncService+<Area>.cpp).
void registerAppRoutes(LocalSyncService& service);
void registerArticleRoutes(LocalSyncService& service);
void registerFeedRoutes(LocalSyncService& service);
void registerSyncRoutes(LocalSyncService& service);
void registerFolderRoutes(LocalSyncService& service);
void registerPushRoutes(LocalSyncService& service);
void registerSmartFolderRoutes(LocalSyncService& service);
void registerUserRoutes(LocalSyncService& service);

// A new area needs a declaration above and a call here.
void registerAllRoutes(LocalSyncService& service) {
    registerAppRoutes(service);
    registerArticleRoutes(service);
    registerFeedRoutes(service);
    registerSyncRoutes(service);
    registerFolderRoutes(service);
    registerPushRoutes(service);
    registerSmartFolderRoutes(service);
    registerUserRoutes(service);
}

} // namespace mornex::test
