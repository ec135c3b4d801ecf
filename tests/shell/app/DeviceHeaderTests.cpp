// The device identifier at launch: the window does not wait for the keychain, yet no request
// of the account leaves without the identifier it has stored.

#include "Networking/FeedsManager/FeedsManager+User.h"
#include "app/shell/AppAssembly.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/Executors.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <future>

using namespace coordinator_test;

namespace {

using DeviceHeaderTest = CoordinatorTest;

// The first counts of a large store are still being made when a link to an article not stored
// here is handled and a sign-in asks for the account, both from the main thread: neither waits
// for the counts, and both carry the stored identifier.
TEST_F(DeviceHeaderTest, RequestsBeforeTheFirstCountsCarryTheStoredIdentifier) {
    const std::string stored = std::string(32, 'd') + std::string(32, '7');
    keychain->write("com.halvorsoft.mornex", "deviceID", stored);
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    service->clearRequests();
    std::promise<void> counted;
    store->processingContext()->perform([held = counted.get_future().share()] { held.wait(); });

    std::unique_ptr<shell::AssembledApp> app;
    onMain([&] {
        app = shell::assembleApp(coordinator, {"mornex://article/9223372036854775001"});
        VIZidivuviv::runAsync([] { getUser(FeedsManager::shared(), "known-uuid"); }, [](std::exception_ptr) {});
    });
    // Long enough for a request that gave up waiting to arrive, and fail the check below.
    const bool arrived = test::waitUntil(
        [&] {
            return !service->requests("GET", "/2026.2/article/9223372036854775001").empty() &&
                   !service->requests("GET", "/2025.7/user").empty();
        },
        std::chrono::seconds(20));
    counted.set_value();
    ASSERT_TRUE(arrived);
    for (const auto& request : service->requests()) EXPECT_EQ(request.header("x-device"), stored) << request.path;
    onMain([&] { app.reset(); });
}

} // namespace
