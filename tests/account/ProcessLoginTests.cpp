#include "tests/coordinator/CoordinatorTestSupport.h"

#include "app/account/LoginController.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"

namespace coordinator_test {
namespace {

class ProcessLogin : public CoordinatorTest {
protected:
    struct Outcome {
        std::atomic<bool> done{false};
        std::exception_ptr error;
        bool returned = false;
        bool ranBeforeReturn = false;
    };

    std::shared_ptr<Outcome> login(account::LoginController& controller, const std::string& identifier) {
        auto outcome = std::make_shared<Outcome>();
        onMain([&] {
            controller.processLogin(identifier, [outcome](std::exception_ptr error) {
                outcome->ranBeforeReturn = !outcome->returned;
                outcome->error = error;
                outcome->done = true;
            });
            outcome->returned = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return outcome->done.load(); }));
        test::drainMainQueue();
        return outcome;
    }
    std::shared_ptr<Plinth::UserMO> currentUser() { return onMain([&] { return coordinator->user(); }); }
};

TEST_F(ProcessLogin, KnownAndUnknownIdentifiersBothEndSignedIn) {
    auto controller = onMain([&] { return std::make_shared<account::LoginController>(coordinator, nullptr); });
    int post = 0, cancelled = 0;
    controller->postProcessBlock = [&] { ++post; };
    controller->cancellationBlock = [&] { ++cancelled; };

    for (const std::string identifier : {"known-uuid", "a-private-id-the-service-never-saw"}) {
        auto outcome = login(*controller, identifier);
        EXPECT_FALSE(outcome->error) << identifier;
        EXPECT_FALSE(outcome->ranBeforeReturn);
        ASSERT_TRUE(test::waitUntil([&] { auto u = currentUser(); return u && onMain([&] { return u->uuid(); }) == std::optional<std::string>(identifier); }))
            << identifier;
    }
    EXPECT_EQ(post, 2);
    EXPECT_EQ(cancelled, 0);
    auto events = onMain([&] { return coordinator->analytics().pendingEventNames(); });
    EXPECT_NE(std::find(events.begin(), events.end(), "Login: Processing"), events.end());
    for (const auto& event : events) EXPECT_EQ(event.find("known-uuid"), std::string::npos) << event;
    onMain([&] { controller.reset(); });
}

TEST_F(ProcessLogin, RefusedLoginCancelsAndReportsTheError) {
    auto controller = onMain([&] { return std::make_shared<account::LoginController>(coordinator, nullptr); });
    int post = 0, cancelled = 0;
    controller->postProcessBlock = [&] { ++post; };
    controller->cancellationBlock = [&] { ++cancelled; };

    controller->isTransitioningToAppleID = true;
    auto outcome = login(*controller, "known-uuid");
    EXPECT_TRUE(outcome->error);
    EXPECT_FALSE(outcome->ranBeforeReturn);
    EXPECT_FALSE(controller->isTransitioningToAppleID);

    service->stop();
    outcome = login(*controller, "known-uuid");
    EXPECT_TRUE(outcome->error);
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(post, 0);
    EXPECT_FALSE(currentUser());
    onMain([&] { controller.reset(); });
}

} // namespace
} // namespace coordinator_test
