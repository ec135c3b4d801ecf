/*
 * Gives each test a store file of its own and a context to work in, so that tests share no rows. A
 * test builds a TestStore, passes its code to run, and asks newContext for a second context on the
 * same file when another writer is needed. Tests that count unread articles also store the
 * articles' feeds through subscribeFeeds.
 */
#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plinth_test {

// A store file of its own per test, with one private context that merges by overwriting.
struct TestStore {
    std::shared_ptr<Plinth::PersistenceController> controller;
    std::shared_ptr<Plinth::ManagedObjectContext> context;

    TestStore() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Must run inside a test, since current_test_info is null outside one. The counter keeps
        // two stores of one test in separate files.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(counter++);
        auto path = std::filesystem::path(mornex::test::testHome()) / (name + ".sqlite");
        controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        context = newContext("test");
    }

    std::shared_ptr<Plinth::ManagedObjectContext> newContext(const std::string& name) const {
        auto c = controller->newTaskContext(name);
        c->setMergePolicy(Plinth::MergePolicy::overwrite);
        return c;
    }

    // Blocks until fn has finished and hands back its result, so fn may capture locals by
    // reference.
    template <class F>
    auto run(F&& fn) {
        return context->performAndWait([&] { return fn(*context); });
    }
};

// Counters count only articles of subscribed feeds: stores these feeds (those not stored yet).
inline void subscribeFeeds(Plinth::ManagedObjectContext& c, const std::vector<std::int64_t>& feedIDs) {
    bool added = false;
    for (const auto id : feedIDs) {
        Plinth::FetchRequest<Plinth::FeedMO> existing;
        existing.predicate = Plinth::Predicate::parse("feedID == " + std::to_string(id));
        // Feed ID 0 is passed over, so no feed is stored for it.
        if (id == 0 || c.count(existing) > 0) continue;
        auto feed = Plinth::FeedMO::from({{"id", id}, {"title", "Feed"}, {"url", "https://f.example/" + std::to_string(id)}}, c);
        feed->setMetadata(c.insertNew<Plinth::FeedLocalMeta>());
        added = true;
    }
    if (added) c.save();
}

} // namespace plinth_test
