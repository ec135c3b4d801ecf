#pragma once

// A local sync service with the sample data, a client signed in as its user, and a store
// of its own, for the request tests.

#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/MornexModel.h"
#include "tests/support/LocalSyncService.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace requests_test {

// The service's sample user.
inline constexpr std::int64_t kUserID = 1;
inline constexpr const char* kUserUUID = "4f6b2c1e-8a3d-4e7b-9c5f-1d2e3f4a5b6c";

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mornex::test::LocalSyncService::Options options;
        options.fixtures = mornex::test::LocalSyncService::sampleFixtures();
        service = std::make_unique<mornex::test::LocalSyncService>(options);
        service->start();
        setenv("MORNEX_SERVICE_URL", service->baseURL().c_str(), 1);

        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto path = std::filesystem::path(mornex::test::testHome()) /
                    (std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(counter++) + ".sqlite");
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        Plinth::PersistenceController::setShared(store);
        context = store->processingContext();

        client = mornex::FeedsManager::create();
        signIn();
        client->setMoc(context);
    }

    void TearDown() override {
        client.reset();
        service->stop();
        unsetenv("MORNEX_SERVICE_URL");
    }

    void signIn() {
        client->setUserID(kUserID);
        client->setUserUUID(std::string(kUserUUID));
    }
    void signOut() {
        client->setUserID(std::nullopt);
        client->setUserUUID(std::nullopt);
    }

    // The sample articles' ids in the sample data's order: 64-bit, past 2^53 and of 19 digits.
    std::vector<std::int64_t> sampleArticleIDs() const {
        return service->withState([](mornex::test::ServiceState& s) {
            std::vector<std::int64_t> ids;
            for (const auto& a : s.articles) ids.push_back(a.at("id").get<std::int64_t>());
            return ids;
        });
    }

    // Requests of `method` to `path` the service saw.
    std::size_t sent(const std::string& method, const std::string& path) const {
        return service->requests(method, path).size();
    }

    template <class F>
    auto onContext(F&& fn) {
        return context->performAndWait(std::forward<F>(fn));
    }

    std::unique_ptr<mornex::test::LocalSyncService> service;
    std::shared_ptr<Plinth::PersistenceController> store;
    std::shared_ptr<Plinth::ManagedObjectContext> context;
    std::shared_ptr<mornex::FeedsManager> client;
};

// The error `fn` throws, as (domain, code, message); ("", 0, "no error") when none.
struct Failure {
    std::string domain;
    long long code = 0;
    std::string message;
};
inline Failure failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const mornex::MornexError& e) {
        return {e.domain(), e.code(), e.message()};
    } catch (const std::exception& e) {
        return {"exception", -1, e.what()};
    }
    return {"", 0, "no error"};
}

} // namespace requests_test
