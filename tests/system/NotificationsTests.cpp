/*
 * Follows a notification from its payload to the link the application opens. The first tests check
 * the pure conversions; the later ones connect a NotificationResponder to a centre, register the
 * article category, post requests and answer them, then compare the links and activation tokens
 * the handlers received. One runs on an in-memory centre, the other over D-Bus against a test
 * notification server. Time comes from a ManualClock, so delayed work happens only when a test
 * advances it, and results that arrive through the main queue are drained or waited for before
 * they are checked.
 */
#include "platform/system/NotificationResponder.h"
#include "platform/system/UserNotificationCenter.h"

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "tests/support/NotificationBusLock.h"
#include "tests/support/TestNotificationServer.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <mutex>

using namespace mornex;
using mornex::test::TestNotificationServer;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// The payload's own identifiers win over the URL arguments, and a smart folder wins over a feed.
// An article without either gives no link.
TEST(NotificationLink, FromPayloads) {
    using Args = std::optional<std::vector<std::string>>;
    struct Case {
        NotificationUserInfo info;
        Args urlArgs;
        std::optional<std::string> link;
    };
    // In the fourth row the payload is empty, so the arguments {"99", "x", "B1"} supply the link:
    // the first is the feed, the third the article, and the middle one is left out. In the third
    // row the payload is complete and the arguments {"99", "B1"} change nothing.
    std::vector<Case> cases = {
        {{{"feedID", "12"}, {"articleID", "A7"}}, std::nullopt, "mornex://feed/12/article/A7"},
        {{{"feedID", "12"}, {"articleID", "A7"}, {"smartFolderID", "3"}}, std::nullopt,
         "mornex://smartFolder/3/article/A7"},
        {{{"feedID", "12"}, {"articleID", "A7"}, {"smartFolderID", "3"}}, Args{{"99", "B1"}},
         "mornex://smartFolder/3/article/A7"},
        {{}, Args{{"99", "x", "B1"}}, "mornex://feed/99/article/B1"},
        {{{"feedID", "12"}}, Args{std::vector<std::string>{}}, std::nullopt},
        {{}, std::nullopt, std::nullopt},
        {{{"articleID", "A7"}}, std::nullopt, std::nullopt},
        // The summary of many new articles carries only the feed: it opens the feed.
        {{{"feedID", "12"}}, std::nullopt, "mornex://feed/12"},
        // Identifiers cannot add path segments.
        {{{"feedID", "12"}, {"articleID", "../x?y"}}, std::nullopt, "mornex://feed/12/article/..%2Fx%3Fy"},
    };
    for (const auto& c : cases) {
        // Comparing optionals also covers the rows that expect no link; value_or only gives the
        // failure message something to print.
        EXPECT_EQ(notificationLink(c.info, c.urlArgs), c.link) << c.link.value_or("(none)");
    }
}

TEST(NotificationLink, DeviceTokenText) {
    // The length is passed because the first byte is zero and would otherwise end the string. Each
    // byte becomes two upper-case digits, so 0x0f gives "0F" with its leading zero kept.
    EXPECT_EQ(deviceTokenText(std::string("\x00\x0f\xab\xff", 4)), "000FABFF");
    EXPECT_EQ(deviceTokenText(""), "");
}


UserNotificationRequest articleRequest(const std::string& id, NotificationUserInfo info,
                                       std::string category = kArticleNotificationCategory) {
    UserNotificationRequest r;
    r.identifier = id;
    r.title = "Feed";
    r.body = "Article";
    r.categoryIdentifier = std::move(category);
    r.userInfo = std::move(info);
    // On a centre driven by a clock, the request is held back until that clock has moved on by one
    // second.
    r.triggerSeconds = 1.0;
    return r;
}

TEST(NotificationResponder, ResponsesOnTheInMemoryCentre) {
    auto center = std::make_shared<InMemoryNotificationCenter>();
    auto clock = std::make_shared<VIZidivuviv::ManualClock>();
    auto responder = std::make_shared<NotificationResponder>(center, clock);
    auto routed = std::make_shared<test::RoutedLinks>();
    std::atomic<int> checks{0};
    // The handler holds its own shared pointer to the list, so the list lives as long as the
    // handler does.
    responder->setURLHandler([routed](const std::string& l) { routed->add(l); });
    auto activations = std::make_shared<test::RoutedLinks>();
    responder->setActivationHandler([activations](const std::string& token) { activations->add(token); });
    responder->setPushRegistrationCheck([&] { ++checks; });
    runOnMainQueueWithoutDeadlocking([&] { responder->registerNotificationCategories(); });

    ASSERT_EQ(center->categories().size(), 1u);
    auto category = center->categories().front();
    EXPECT_EQ(category.identifier, "NOTE_CATEGORY_ARTICLE");
    ASSERT_EQ(category.actions.size(), 2u);
    EXPECT_EQ(category.actions[0].identifier, "com.tuvo.notification.action.view");
    EXPECT_EQ(category.actions[0].title, "View");
    EXPECT_EQ(category.actions[1].identifier, "com.tuvo.notification.action.cancel");
    EXPECT_TRUE(category.customDismissAction);
    // The registration check is delayed: it is still pending after 0.2 s and has run once by 0.25
    // s. Draining the queue before each look makes the 0 mean "not due yet" rather than "due but
    // not run".
    clock->advanceSeconds(0.2);
    test::drainMainQueue();
    EXPECT_EQ(checks.load(), 0);
    clock->advanceSeconds(0.05);
    test::drainMainQueue();
    EXPECT_EQ(checks.load(), 1);

    center->add(articleRequest("a", {{"feedID", "12"}, {"articleID", "A7"}}));
    center->add(articleRequest("b", {{"feedID", "12"}, {"articleID", "A8"}, {"smartFolderID", "3"}}));
    // This request differs in its category, which decides below that neither its click nor its
    // dismissal is acted on.
    center->add(articleRequest("c", {{"feedID", "12"}, {"articleID", "A9"}}, "OTHER"));
    center->add(articleRequest("d", {{"feedID", "12"}, {"articleID", "A10"}}));

    // Answers one notification and waits for its completion callback, so the answers are handled
    // one after another and the order of the routed links is fixed. A failed assertion leaves only
    // this lambda, not the test.
    auto answer = [&](const std::string& id, const std::string& action, const std::string& token = {}) {
        std::atomic<bool> done{false};
        ASSERT_TRUE(center->respond(id, action, [&] { done = true; }, token));
        ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    };
    answer("a", kNotificationDefaultActionIdentifier, "token-a");
    answer("b", kNotificationViewAction);
    answer("a", kNotificationCancelAction);
    answer("c", kNotificationDefaultActionIdentifier);
    answer("c", kNotificationDismissActionIdentifier);
    answer("d", kNotificationDismissActionIdentifier);
    // Six answers give two links: the default action on "a" and the view action on "b".
    // Cancelling, dismissing and a click in the other category open nothing.
    EXPECT_EQ(routed->get(), (std::vector<std::string>{"mornex://feed/12/article/A7", "mornex://smartFolder/3/article/A8"}));
    // Each click brings the window forward, with the server's token when it sent one.
    EXPECT_EQ(activations->get(), (std::vector<std::string>{"token-a", ""}));
    // Only "d" is gone: dismissing an article notification removes it from the delivered ones,
    // while clicking, cancelling or dismissing one of another category leaves it.
    std::vector<std::string> left;
    for (const auto& r : center->delivered()) left.push_back(r.identifier);
    EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "c"}));
}

bool haveNotificationBus() { return QDBusConnection::sessionBus().isConnected(); }

TEST(FreedesktopNotifications, TriggerActionsAttachmentAndAnswersFromTheServer) {
    if (!haveNotificationBus()) GTEST_SKIP() << "no session bus (run through scripts/test)";
    test::NotificationBusLock lock;
    ASSERT_TRUE(lock.held());
    auto* server = test::startNotificationServer();
    ASSERT_TRUE(server);
    auto clock = std::make_shared<VIZidivuviv::ManualClock>();
    auto center = std::make_shared<FreedesktopNotificationCenter>(clock);
    auto responder = std::make_shared<NotificationResponder>(center, clock);
    auto routed = std::make_shared<test::RoutedLinks>();
    responder->setURLHandler([routed](const std::string& l) { routed->add(l); });
    auto activations = std::make_shared<test::RoutedLinks>();
    responder->setActivationHandler([activations](const std::string& token) { activations->add(token); });
    runOnMainQueueWithoutDeadlocking([&] { responder->registerNotificationCategories(); });

    auto request = articleRequest("a", {{"feedID", "12"}, {"articleID", "A7"}});
    request.attachments.push_back({"cover", "/tmp/cover-file.png"});
    std::atomic<int> added{0};
    // Three states: 0 while the callback has not run, 1 for success, -1 for an error. Waiting for
    // 1 therefore also fails when the post is refused.
    center->add(request, [&](std::exception_ptr error) { added = error ? -1 : 1; });
    center->add(articleRequest("b", {{"feedID", "12"}, {"articleID", "A8"}}));
    test::drainMainQueue();
    EXPECT_EQ(server->notified.load(), 0);  // the trigger has not fired
    clock->advanceSeconds(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return server->notified.load() == 2 && added.load() == 1; }));
    auto last = articleRequest("c", {{"feedID", "5"}, {"articleID", "Z"}});
    // With no delay the request goes out without the clock being moved again.
    last.triggerSeconds = 0;
    center->add(last);
    ASSERT_TRUE(test::waitUntil([&] { return server->notified.load() == 3; }));

    auto shown = server->shown();
    // "a" and "b" have the same summary and body, so the image hint, which only "a" carries, tells
    // them apart.
    auto first = std::find_if(shown.begin(), shown.end(), [](auto& s) { return s.body == "Article" && s.hints.contains("image-path"); });
    ASSERT_NE(first, shown.end());
    // The first two may reach the server in either order, so "a" has id 1 or 2 and "b" the
    // remaining one. "c" is posted after both were counted and gets 3.
    uint other = first->id == 1 ? 2 : 1;
    uint third = 3;
    EXPECT_EQ(first->summary, "Feed");
    // The protocol sends actions as one flat list in which each key is followed by its label.
    EXPECT_EQ(first->actions, (QStringList{"default", "", "com.tuvo.notification.action.view", "View",
                                           "com.tuvo.notification.action.cancel", "Cancel"}));
    EXPECT_EQ(first->hints.value("image-path").toString(), "file:///tmp/cover-file.png");
    EXPECT_FALSE(first->hints.value("desktop-entry").toString().isEmpty());

    // A signal from someone other than the server is not an answer.
    runOnMainQueueWithoutDeadlocking([&] {
        auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                 "ActionInvoked");
        // The id and action are those of a real click, so an accepted forgery would leave an extra
        // entry in the activations compared below.
        forged.setArguments({first->id, QStringLiteral("default")});
        QDBusConnection::sessionBus().send(forged);
    });
    test::drainMainQueue();

    uint clicked = first->id;
    runOnMainQueueWithoutDeadlocking([&] { server->invokeAction(clicked, "default", "activation-7"); });
    ASSERT_TRUE(test::waitUntil([&] { return !routed->get().empty(); }));
    EXPECT_EQ(routed->get(), std::vector<std::string>{"mornex://feed/12/article/A7"});
    EXPECT_EQ(activations->get(), std::vector<std::string>{"activation-7"});

    runOnMainQueueWithoutDeadlocking([&] { server->dismiss(other); });
    runOnMainQueueWithoutDeadlocking([&] { server->invokeAction(clicked, "default"); });  // already closed: ignored
    runOnMainQueueWithoutDeadlocking([&] { server->invokeAction(third, kNotificationViewAction); });
    ASSERT_TRUE(test::waitUntil([&] { return routed->get().size() == 2; }));
    // The dismissal and the repeated click were sent before the answer to the third notification.
    // Comparing the whole list shows that neither added a link.
    EXPECT_EQ(routed->get(), (std::vector<std::string>{"mornex://feed/12/article/A7", "mornex://feed/5/article/Z"}));

    test::stopNotificationServer(server);
}

} // namespace
