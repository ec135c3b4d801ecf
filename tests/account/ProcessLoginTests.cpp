/*
 * Drives a login controller through accepted and refused logins and checks what is left behind:
 * the error, the callback counts, the signed-in user and the stored accounts. Controller calls run
 * on the main queue while the test thread polls a shared outcome that the completion fills in. The
 * last test also uses a background context, to add a feed and to look at the store apart from the
 * view context.
 */
#include "tests/coordinator/CoordinatorTestSupport.h"

#include "app/account/LoginController.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "tests/support/StoreFaults.h"

#include <future>
#include <map>

namespace coordinator_test {
namespace {

class ProcessLogin : public CoordinatorTest {
protected:
    // Shared with the completion by shared_ptr, so a completion that arrives after a timed-out
    // wait still writes to live memory. The completion sets done last; as an atomic it makes the
    // fields written before it visible to the waiting thread.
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
                // returned turns true only after processLogin comes back, so a completion called
                // from inside that call sees false here and records true.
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

    // Neither round signs out first, so the second login must replace the first user.
    for (const std::string identifier : {"known-uuid", "a-private-id-the-service-never-saw"}) {
        auto outcome = login(*controller, identifier);
        EXPECT_FALSE(outcome->error) << identifier;
        EXPECT_FALSE(outcome->ranBeforeReturn);
        // Polls because the user may change after the completion has run; the null check covers
        // the time before one is set.
        ASSERT_TRUE(test::waitUntil([&] { auto u = currentUser(); return u && onMain([&] { return u->uuid(); }) == std::optional<std::string>(identifier); }))
            << identifier;
    }
    EXPECT_EQ(post, 2);
    EXPECT_EQ(cancelled, 0);
    auto events = onMain([&] { return coordinator->analytics().pendingEventNames(); });
    EXPECT_NE(std::find(events.begin(), events.end(), "Login: Processing"), events.end());
    // A substring search, so an identifier embedded in a longer event name fails as well.
    for (const auto& event : events) EXPECT_EQ(event.find("known-uuid"), std::string::npos) << event;
    onMain([&] { controller.reset(); });
}

TEST_F(ProcessLogin, RefusedLoginCancelsAndReportsTheError) {
    auto controller = onMain([&] { return std::make_shared<account::LoginController>(coordinator, nullptr); });
    int post = 0, cancelled = 0;
    controller->postProcessBlock = [&] { ++post; };
    controller->cancellationBlock = [&] { ++cancelled; };

    // With this flag set the login is refused even while the service runs, and the refusal must
    // clear the flag. The second refusal below comes from the stopped service, which makes two
    // cancellations.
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

// A new account is stored by a save of the view context from a worker. Whether that save is
// written at once or waits behind the view context's write in flight (here a feed renamed just
// before), its failure refuses the login with the store's own message, and nothing of the
// account stays: not in the store, not in the view context, not as the signed-in user.
TEST_F(ProcessLogin, ANewAccountWhoseQueuedSaveFailsIsRefusedAsAnUnqueuedOne) {
    auto controller = onMain([&] { return std::make_shared<account::LoginController>(coordinator, nullptr); });
    int post = 0, cancelled = 0;
    controller->postProcessBlock = [&] { ++post; };
    controller->cancellationBlock = [&] { ++cancelled; };
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::FeedMO::from({{"id", 12}, {"title", "Twelve"}}, ctx); });
    auto view = store->viewContext();
    auto feed = onMain([&] { return Plinth::Managed::fetch<Plinth::FeedMO>(*view).front(); });
    auto background = store->backgroundContext();
    auto storedUsers = [&] {
        return background->performAndWait([&] { return Plinth::Managed::fetch<Plinth::UserMO>(*background).size(); });
    };

    std::map<bool, std::string> messages;
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "not queued");
        // Each round has its own identifier, so the second cannot find anything of the first.
        const std::string identifier = std::string("a-private-id-") + (queued ? "queued" : "alone");
        // A promise can be fulfilled only once, so each round needs a new one.
        std::promise<void> release;
        if (queued) {
            test::holdWriter(store->container(), release.get_future().share());
            // This rename starts the write that the account's save must wait behind, so it comes
            // after the writer is held and before the store turns read-only.
            onMain([&] { coordinator->setLocalNameIfChanged(feed, std::string("Zwölf — 十二")); });
        }
        test::setStoreReadOnly(store->container(), true);
        auto outcome = std::make_shared<Outcome>();
        // The login helper would not do here: it waits for the completion, which cannot come while
        // the writer is held.
        onMain([&] {
            controller->processLogin(identifier, [outcome](std::exception_ptr error) {
                outcome->error = error;
                outcome->done = true;
            });
        });
        if (queued) {
            // The two saves are the rename and the new account. Releasing the writer earlier could
            // let the rename finish first, and the account's save would then not be queued at all.
            ASSERT_TRUE(test::waitUntil([&] { return store->container().savesUnderWay() == 2; }));
        }
        release.set_value();
        ASSERT_TRUE(test::waitUntil([&] { return outcome->done.load(); }));
        test::drainMainQueue();
        test::setStoreReadOnly(store->container(), false);

        ASSERT_TRUE(outcome->error);
        messages[queued] = errorDescription(outcome->error);
        EXPECT_EQ(post, 0);
        // The counters run on across rounds: the unqueued round comes first and leaves 1, the
        // queued one makes it 2.
        EXPECT_EQ(cancelled, queued ? 2 : 1);
        EXPECT_FALSE(currentUser());
        EXPECT_FALSE(FeedsManager::shared().userID());
        EXPECT_EQ(storedUsers(), 0u);
        onMain([&] {
            for (const auto& object : view->insertedObjects())
                EXPECT_FALSE(std::dynamic_pointer_cast<Plinth::UserMO>(object)) << "an unsaved account stays in memory";
            EXPECT_FALSE(view->hasChanges());
        });
        if (queued) {
            // The write it waited behind went through.
            EXPECT_EQ(background->performAndWait([&] { return Plinth::Managed::fetch<Plinth::FeedMO>(*background).front()->localName(); }),
                      std::optional<std::string>("Zwölf — 十二"));
        }
    }
    // Ties the refusal to the read-only store, so that two equal but unrelated errors cannot pass
    // the comparison below.
    EXPECT_NE(messages[false].find("readonly"), std::string::npos) << messages[false];
    EXPECT_EQ(messages[true], messages[false]);
    onMain([&] { controller.reset(); });
}

} // namespace
} // namespace coordinator_test
