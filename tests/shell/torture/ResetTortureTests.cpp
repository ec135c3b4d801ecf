// Reset App ended by SIGKILL: a child process holding an account of many articles resets its
// local data and is killed at chosen moments, among them the one after the wipe and before the
// account is forgotten. The next launch, another child over the same data folder, must find
// the reset cut short and finish it: no account, nothing of it in any file, and the store's
// space given back.

#include "app/coordinator/ResetCutShort.h"
#include "app/coordinator/TaskSeams.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/OperationTask.h"
#include "platform/system/SettingsKeys.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

using namespace coordinator_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kResetChildHome = "MORNEX_RESET_CHILD_HOME";
constexpr int kResetArticles = 60'000;
constexpr const char* kAccountID = "9007199254740993";

// The search index as the reset finds it: emptying it is the first step after the wipe that
// forgets the account. This one says so, then holds the reset there until the kill.
class HeldIndex : public VIZidivuviv::OperationTask, public mornex::SearchIndexing {
public:
    std::string name() const override { return "Spotlight"; }
    void run() override { cleanup(); }
    void appendFeed(std::shared_ptr<Plinth::TUFeed>) override {}
    void removeIndexedItems(const std::vector<std::string>&) override {}
    void clearPreviousIndicesAndWake() override {}
    void removeAllIndexedItems() override {
        std::cout << "wiped" << std::endl;
        char c;
        while (::read(0, &c, 1) > 0) {}
    }
};

// The children's data folder is the one the parent names.
class ResetCutShort : public CoordinatorTest {
protected:
    void SetUp() override {
        if (const char* home = std::getenv(kResetChildHome)) ::setenv("MORNEX_HOME", home, 1);
        CoordinatorTest::SetUp();
    }
    fs::path storeFile() const { return mornex::dataDirectory() / "Mornex.sqlite"; }
};

// Signed in with many articles, a search index, marks queued for the service and a setting
// naming the account; then Reset App.
TEST_F(ResetCutShort, DISABLED_Child) {
    if (!std::getenv(kResetChildHome)) GTEST_SKIP();
    store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile());
    Plinth::PersistenceController::setShared(store);
    addUnreadArticles(*store->processingContext(), kResetArticles);
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    mornex::Keys::accountID().setValue(kAccountID);
    mornex::writePrivateFile(mornex::dataDirectory() / "SearchIndex.sqlite", "Gefundene Artikel über Flüsse");
    mornex::writePrivateFile(mornex::dataSubdirectory("tasks") / "Reads-read.json", R"(["9007199254740993"])");
    VIZidivuviv::OperationsManager::shared().add(std::make_shared<HeldIndex>());
    std::cout << "started" << std::endl;
    coordinator->resetLocalData();
    std::cout << "reset" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {}
}

// The next launch: finishes a reset cut short as the application's start does, opens the
// store, and says what it finds.
TEST_F(ResetCutShort, DISABLED_Launch) {
    if (!std::getenv(kResetChildHome)) GTEST_SKIP();
    const bool cutShort = mornex::resetCutShort();
    if (cutShort) mornex::finishResetCutShort(storeFile());
    store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile());
    Plinth::PersistenceController::setShared(store);
    auto ctx = store->processingContext();
    const auto [users, articles] = ctx->performAndWait([&] {
        auto count = [&](const char* sql) {
            Plinth::SqlStatement s(*ctx, sql, "check");
            s.step();
            return sqlite3_column_int64(s.get(), 0);
        };
        return std::pair{count("SELECT count(*) FROM UserMO"), count("SELECT count(*) FROM Article")};
    });
    ctx->performAndWait([&] { sqlite3_wal_checkpoint_v2(ctx->connection(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr); });
    std::error_code ec;
    const auto data = mornex::dataDirectoryPath();
    std::cout << "cutShort=" << cutShort << " users=" << users << " articles=" << articles
              << " storeKiB=" << fs::file_size(storeFile(), ec) / 1024 << " accountID=[" << mornex::Keys::accountID().value()
              << "] index=" << fs::exists(data / "SearchIndex.sqlite") << " marks=" << fs::exists(data / "tasks")
              << " note=" << mornex::resetCutShort() << std::endl;
}

std::string launchAfter(const fs::path& home) {
    auto launch = mornex::test::runTestChild("ResetCutShort.DISABLED_Launch", {std::string(kResetChildHome) + "=" + home.string()});
    const auto at = launch.output.find("cutShort=");
    return at == std::string::npos ? "no report: " + launch.output : launch.output.substr(at, launch.output.find('\n', at) - at);
}

// Killed after the wipe, before the account is forgotten, and at moments through the wipe
// (0 to 300 ms after Reset App was chosen): the next launch finds no account and nothing of it,
// and the store's space is given back. A kill before the reset began leaves the account whole.
TEST(ResetAppKilled, TheNextLaunchFinishesTheResetAndGivesTheSpaceBack) {
    struct Moment {
        std::string marker;
        int delayMs;
    };
    const Moment moments[] = {{"wiped\n", 0},    {"started\n", 0},   {"started\n", 10}, {"started\n", 50},
                              {"started\n", 100}, {"started\n", 200}, {"started\n", 300}};
    for (const auto& moment : moments) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const std::string what = "killed " + std::to_string(moment.delayMs) + " ms after " + moment.marker;
        auto started = mornex::test::spawnStartedChild("ResetCutShort.DISABLED_Child",
                                                       {std::string(kResetChildHome) + "=" + home.path().toStdString()},
                                                       moment.marker);
        ASSERT_TRUE(started.began) << what << ": " << started.notes << started.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.delayMs));
        std::string ended;
        EXPECT_TRUE(mornex::test::killTestChild(started.child, &ended)) << what << ": " << ended;
        const auto report = launchAfter(home.path().toStdString());
        long storeKiB = -1;
        if (const auto at = report.find("storeKiB="); at != std::string::npos) storeKiB = std::atol(report.c_str() + at + 9);
        const std::string kiB = std::to_string(storeKiB);
        const std::string finished =
            "cutShort=1 users=0 articles=0 storeKiB=" + kiB + " accountID=[] index=0 marks=0 note=0";
        const std::string untouched = "cutShort=0 users=1 articles=" + std::to_string(kResetArticles) + " storeKiB=" + kiB +
                                      " accountID=[" + kAccountID + "] index=1 marks=1 note=0";
        if (moment.marker == "wiped\n" || report != untouched) {
            EXPECT_EQ(report, finished) << what;
            EXPECT_LT(storeKiB, 1024) << what << ": the store file keeps its space";
        }
    }
}

} // namespace
