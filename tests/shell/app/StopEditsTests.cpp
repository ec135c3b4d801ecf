// Edits the user made just before quitting, while the service is slow to answer them or the
// workers are busy. A child process (this binary) runs the coordinator with every task
// registered against the local service of this process, starts a folder edit as the sidebar
// does, and quits the way the application does while the edit is under way. This process then
// reads the store the child left and launches again on it: after that launch's sync, store and
// service agree.

#include "app/coordinator/UserEdit.h"
#include "app/shell/AppStop.h"
#include "app/shell/QuitSignals.h"
#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "app/sheets/folder/IndicatorButton.h"
#include "app/sheets/folder/NewFolderView.h"
#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarOperations.h"
#include "app/tasks/SyncTask.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace coordinator_test;

namespace {

using test::ServiceReply;

constexpr const char* kEditsChildService = "MORNEX_EDITS_CHILD_SERVICE";
constexpr const char* kEditsChildStore = "MORNEX_EDITS_CHILD_STORE";

constexpr std::int64_t kTravel = 9223372036854775001, kKitchen = 9223372036854775002;
constexpr std::int64_t kSystems = 9007199254740993, kCooking = 9007199254740995, kAurora = 9007199254740997;
constexpr const char* kAuroraURL = "https://aurora.example/feed.xml";
constexpr std::int64_t kArticle = 9007199254750001;
const std::string kFilterWord = "Zölle — 関税";
const std::string kSheetTitle = "Fernweh — 旅行";
const std::string kTravelTitle = "Reisen — Überblick";
const std::string kRenamed = "Fernweh — 旅行 und sehr lange Ordnernamen " + std::string(120, 'x');
constexpr const char* kFolderRoute = "/2025.7/folder";

// What a side holds of the user's edits: folder titles, which folder each feed is in (0:
// none), keyword filters and bookmarked articles.
struct Holdings {
    std::map<std::int64_t, std::string> titles;
    std::map<std::int64_t, std::int64_t> folderOfFeed;
    std::vector<std::string> filters = {};
    std::set<std::int64_t> bookmarked = {};
    bool operator==(const Holdings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    for (const auto& [id, title] : h.titles) out << "folder " << id << " \"" << title.substr(0, 40) << "\"; ";
    for (const auto& [feed, folder] : h.folderOfFeed) out << "feed " << feed << " in " << folder << "; ";
    for (const auto& word : h.filters) out << "filter \"" << word << "\"; ";
    for (auto article : h.bookmarked) out << "bookmark " << article << "; ";
    return out;
}

Holdings storedHoldings(Plinth::PersistenceController& controller) {
    auto ctx = controller.temporaryContext("check", false);
    return ctx->performAndWait([&] {
        Holdings h;
        for (const auto& folder : Plinth::Managed::fetch<Plinth::FolderMO>(*ctx)) h.titles[folder->folderID()] = folder->title().value_or("");
        for (const auto& feed : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx))
            h.folderOfFeed[feed->feedID()] = feed->folder() ? feed->folder()->folderID() : 0;
        if (auto user = Plinth::UserStore::shared().getUser(*ctx)) h.filters = user->filters();
        for (const auto& article : ctx->fetch(Plinth::ArticlesStore::shared().bookmarkedArticlesRequest()))
            h.bookmarked.insert(std::stoll(article->identifier().value_or("0")));
        return h;
    });
}

Holdings serviceHoldings(test::LocalSyncService& service) {
    return service.withState([](test::ServiceState& s) {
        Holdings h;
        for (const auto& feed : s.feeds) h.folderOfFeed[feed["id"].get<std::int64_t>()] = 0;
        for (const auto& folder : s.folders) {
            const auto id = folder["id"].get<std::int64_t>();
            h.titles[id] = folder.value("title", std::string());
            for (const auto& feed : folder.value("feedIDs", json::array())) h.folderOfFeed[feed.get<std::int64_t>()] = id;
        }
        h.filters = s.filters;
        for (const auto& article : s.articles)
            if (article.value("bookmarked", false)) h.bookmarked.insert(article["id"].get<std::int64_t>());
        return h;
    });
}

// Reads until the child ends its output, or until `limit` passes without it.
std::pair<std::string, bool> readToEnd(int output, std::chrono::seconds limit) {
    std::string seen;
    const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    char buffer[256];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{output, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {seen, false};
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) return {seen, true};
        seen.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child below, spoken to line by line.
struct EditsChild {
    test::TestChild process;
    EditsChild(const test::LocalSyncService& service, const std::filesystem::path& store)
        : process(test::spawnTestChild("StopEditsTest.DISABLED_Child",
                                       {std::string(kEditsChildService) + "=" + service.baseURL(),
                                        std::string(kEditsChildStore) + "=" + store.string()})) {}
    void send(const std::string& line) {
        ASSERT_EQ(::write(process.input, (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
    }
    void expect(const std::string& line) {
        const auto said = test::readUntil(process.output, line + "\n");
        ASSERT_NE(said.find(line + "\n"), std::string::npos) << said;
    }
    // What it says until it ends, whether it ended within `limit` (else it is killed), and how.
    struct End {
        std::string said;
        bool ended = false;
        int status = 0;
        bool cleanly() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    };
    End end(std::chrono::seconds limit) {
        End e;
        std::tie(e.said, e.ended) = readToEnd(process.output, limit);
        if (!e.ended) ::kill(process.pid, SIGKILL);
        ::waitpid(process.pid, &e.status, 0);
        ::close(process.output);
        ::close(process.input);
        return e;
    }
};

class StopEditsTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        service->withState([](test::ServiceState& s) {
            s.feeds = {{{"id", kSystems}, {"title", "Systemwoche — Ünïcode"}, {"url", "https://systems.example/feed"}, {"status", true}},
                       {{"id", kCooking}, {"title", "Kochbuch"}, {"url", "https://cooking.example/feed"}, {"status", true}}};
            s.folders = {{{"id", kTravel}, {"title", kTravelTitle}, {"feedIDs", {kSystems}}},
                         {{"id", kKitchen}, {"title", "Küche"}, {"feedIDs", {kCooking}}}};
            s.articles = {{{"id", kArticle}, {"feedID", kCooking}, {"title", "Ärger über Zölle — 関税"}, {"read", false},
                           {"bookmarked", false}, {"created", "2026-06-14T08:00:00Z"},
                           {"content", json::array({{{"node", "paragraph"}, {"content", "Körper"}}})}}};
            s.touchArticle(kArticle);
            // Known to the service, not yet subscribed.
            s.extra["catalog"] = json::array({{{"id", kAurora}, {"title", "Nordlicht — Überblick"}, {"url", kAuroraURL}, {"status", true}}});
        });
    }

    void TearDown() override {
        service->releaseStalledReplies();
        test::waitForTasksToRest();
        BaseCoordinator::setOperationsSetup(nullptr);
        CoordinatorTest::TearDown();
    }

    // A launch on the store at `path`, signed in as the service's user, up to the end of its
    // first sync.
    void launchOn(const std::filesystem::path& path) {
        store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
        Plinth::PersistenceController::setShared(store);
        VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        onMain([&] {
            coordinator.reset();
            coordinator = MacCoordinator::create();
        });
        inBackground([](Plinth::ManagedObjectContext& ctx) {
            if (!Plinth::UserStore::shared().getUser(ctx)) Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx);
        });
        installBackgroundTasks();
        startCoordinator();
        auto sync = SyncTask::registered();
        ASSERT_TRUE(sync);
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.2);
            return !sync->isTaskRunning() && onMain([&] { return coordinator->lastUpdated().has_value(); });
        }));
    }

    // The child: launches on the given store against this test's service, then follows the
    // commands on its standard input.
    void runChild();
};

void StopEditsTest::runChild() {
    setenv("MORNEX_SERVICE_URL", std::getenv(kEditsChildService), 1);
    FeedsManager::replaceShared(FeedsManager::create());
    launchOn(std::getenv(kEditsChildStore));
    ASSERT_TRUE(onMain([&] { return coordinator->folders().size() == 2; }));
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    // The sidebar's context-menu commands, as the user gives them.
    auto sidebar = onMain([&] {
        auto controller = std::make_shared<SidebarController>(coordinator, clock);
        controller->confirm = [](const SidebarController::Alert&) { return true; };
        controller->beep = [] {};
        return controller;
    });
    // Jobs that hold the workers until the pool is freed.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> stopping = false;
    // Ends the process as the application does after its event loop: the stop, then the exit.
    auto quit = [say, &stopping] {
        stopping = true;
        say("stopping");
        const bool rested = shell::stopBackgroundWork();
        say(rested ? "quit: rested" : "quit: cut");
        say(UserEdit::underWay() == 0 ? "edits: stored" : "edits: under way");
        shell::exitProcess(0);
    };
    say("ready");
    for (std::string command; std::getline(std::cin, command);) {
        auto c = coordinator;
        // Started from the main thread, run on a worker, as the sidebar's commands do.
        auto edit = [say](std::string name, std::function<void()> work) {
            onMain([&] {
                VIZidivuviv::runAsync(std::move(work), [say, name](std::exception_ptr error) {
                    say("done " + name + (error ? ": " + errorDescription(error) : ""));
                });
            });
        };
        if (command == "rename") edit(command, [c] { sidebar_ops::renameFolder(*c, kTravel, kRenamed); });
        if (command == "move") edit(command, [c] { sidebar_ops::addFeedToFolder(*c, kSystems, kKitchen); });
        if (command == "sidebar: move")
            onMain([&] { sidebar->_onChangeFolder({c->folder(kKitchen), c->feed(kSystems)}); });
        if (command == "sidebar: remove from folder")
            onMain([&] { sidebar->_onChangeFolder({nullptr, c->feed(kSystems)}); });
        if (command == "sidebar: delete feeds")
            onMain([&] { sidebar->_deleteFeed({c->feed(kSystems), c->feed(kCooking)}); });
        if (command == "sidebar: delete folder") onMain([&] { sidebar->_deleteFolder(c->folder(kTravel)); });
        // The article list's and the reader's bookmark, the settings' keyword filter.
        if (command == "bookmark") onMain([&] { c->userBookmarked(true, std::to_string(kArticle)); });
        if (command == "keyword filter") onMain([&] { c->addFilter(kFilterWord, BaseCoordinator::FlagCompletion()); });
        // The sheets and the popover, as the user fills them in.
        if (command == "feed info: move")
            onMain([&] {
                auto* info = new FeedInfoController(Plinth::TUFeed::with(*c->feed(kSystems)), c);
                info->folderPicker()->setCurrentIndex(info->folderPicker()->findData(QString::number(kKitchen)));
            });
        if (command == "folder sheet: rename")
            onMain([&] {
                auto folder = std::make_shared<Plinth::TUFolder>();
                folder->load(*c->folder(kTravel), true);
                auto* sheet = new NewFolderView(folder, c);
                sheet->titleField()->setText(QString::fromStdString(kSheetTitle));
                sheet->doneButton()->button()->click();
            });
        if (command == "add feed sheet")
            onMain([&] {
                auto* sheet = new NewFeedView(c, "");
                sheet->urlField()->setText(kAuroraURL);
                sheet->addButton()->click();
            });
        if (command == "busy pool") {
            // More jobs than the pool has threads: whatever is posted next waits in its queue.
            const unsigned jobs = 4 * (std::thread::hardware_concurrency() + 4);
            for (unsigned i = 0; i < jobs; ++i)
                VIZidivuviv::WorkerPool::shared().post([gate] {
                    std::unique_lock lock(gate->mutex);
                    gate->opened.wait(lock, [&] { return gate->open; });
                });
            say("pool busy");
        }
        if (command == "free the pool") {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
            gate->opened.notify_all();
        }
        if (command == "quit") {
            const auto logged = std::filesystem::file_size(VIZidivuviv::HVLogger::logFilePath());
            VIZidivuviv::postToMain(quit);
            // Once the stop's loop runs (only it serves the main thread now, so a hop there
            // returns only then, after it took its start time), its clock passes its budget: a
            // stop that does not wait for the edit ends there. One that waits says so in the
            // log, and waits on. The stop holds the main thread, so a failure here ends the
            // process itself.
            if (!test::waitUntil([&] { return stopping.load(); })) std::_Exit(4);
            onMain([] {});
            clock->advanceSeconds(2.5);
            const bool waits = test::waitUntil([&] {
                std::ifstream log(VIZidivuviv::HVLogger::logFilePath());
                log.seekg(static_cast<std::streamoff>(logged));
                const std::string added{std::istreambuf_iterator<char>(log), {}};
                return added.find("Waiting for changes made before quitting to be stored") != std::string::npos;
            }, std::chrono::seconds(30));
            if (!waits) {
                say("the stop did not say that it waits");
                std::_Exit(4);
            }
            say("the stop waits past its budget");
        }
        if (command == "quit past the budget") {
            VIZidivuviv::postToMain(quit);
            // The stop's clock runs on until it gives up.
            test::waitUntil([&] {
                clock->advanceSeconds(0.1);
                return false;
            }, std::chrono::seconds(60));
        }
        if (command == "quit on signals") {
            onMain([&] {
                shell::quitOnTerminationSignals();
                QObject::connect(qApp, &QCoreApplication::aboutToQuit, quit);
            });
            say("signals ready");
        }
    }
    // Only a quit ends this process; its clock stands still meanwhile.
    test::waitUntil([] { return false; }, std::chrono::seconds(60));
    say("the quit did not end the process");
    std::_Exit(3);
}

// Run only as the child of the tests below.
TEST_F(StopEditsTest, DISABLED_Child) {
    if (!std::getenv(kEditsChildStore)) GTEST_SKIP();
    runChild();
}

struct EditAtQuit {
    std::string edit;         // "rename" or "move"
    bool answeredInTime;      // the service answers while the stop waits, or not before it gives up
    Holdings expectedAfterQuit;
};

void PrintTo(const EditAtQuit& c, std::ostream* out) {
    *out << c.edit << (c.answeredInTime ? ", answered while the stop waits" : ", answered after the stop gave up");
}

class StopEditsAtQuitTest : public StopEditsTest, public ::testing::WithParamInterface<EditAtQuit> {};

TEST_P(StopEditsAtQuitTest, TheEditIsKeptOrTakenFromTheServiceAtTheNextLaunch) {
    const auto& c = GetParam();
    const auto storeFile = std::filesystem::path(test::testHome()) /
                           (c.edit + (c.answeredInTime ? "-in-time" : "-late") + ".sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storeFile.string() + suffix);
    EditsChild child(*service, storeFile);
    child.expect("ready");

    // The service does the edit and answers it late: the quit comes meanwhile.
    service->clearRequests();
    service->injectReply("POST", kFolderRoute, ServiceReply::lateAfterWork(), 1);
    child.send(c.edit);
    ASSERT_TRUE(test::waitUntil([&] { return service->requests("POST", kFolderRoute).size() == 1; }));
    child.send(c.answeredInTime ? "quit" : "quit past the budget");
    child.expect("stopping");
    if (c.answeredInTime) {
        ASSERT_NO_FATAL_FAILURE(child.expect("the stop waits past its budget"));
        service->releaseStalledReplies();
    }
    const auto end = child.end(std::chrono::seconds(60));
    ASSERT_TRUE(end.cleanly()) << end.said;
    // Past its budget the stop ends once the edit is stored, whether the rest is at rest or not.
    EXPECT_NE(end.said.find(c.answeredInTime ? "edits: stored" : "edits: under way"), std::string::npos) << end.said;
    service->releaseStalledReplies();

    const auto onService = serviceHoldings(*service);
    {
        // What the child left: the edit when its answer came while the stop waited.
        auto left = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
        EXPECT_EQ(storedHoldings(*left), c.expectedAfterQuit) << "the service holds " << onService << "\n" << end.said;
    }
    // The next launch, and its sync: the store and the service hold the same.
    launchOn(storeFile);
    EXPECT_EQ(storedHoldings(*store), onService);
    EXPECT_EQ(onMain([&] { return coordinator->folder(kTravel)->title().value_or(""); }), onService.titles.at(kTravel));
}

const Holdings kBefore{{{kTravel, kTravelTitle}, {kKitchen, "Küche"}}, {{kSystems, kTravel}, {kCooking, kKitchen}}};
const Holdings kRenamedHoldings{{{kTravel, kRenamed}, {kKitchen, "Küche"}}, kBefore.folderOfFeed};
const Holdings kMovedHoldings{kBefore.titles, {{kSystems, kKitchen}, {kCooking, kKitchen}}};

INSTANTIATE_TEST_SUITE_P(, StopEditsAtQuitTest,
                         ::testing::Values(EditAtQuit{"rename", true, kRenamedHoldings}, EditAtQuit{"rename", false, kBefore},
                                           EditAtQuit{"move", true, kMovedHoldings}, EditAtQuit{"move", false, kBefore}),
                         [](const auto& info) {
                             return info.param.edit + (info.param.answeredInTime ? "AnsweredWhileTheStopWaits" : "AnsweredAfterTheStopGaveUp");
                         });

// A command the user gave just before quitting (the sidebar's menu, the feed's info, the
// sheets, a bookmark, a keyword filter), whose work waits in the workers' queue when the quit
// comes: the stop waits for it to run and be stored.
struct QueuedEdit {
    std::string name;
    std::string command;
    std::string method, path;  // its first request to the service
    Holdings expectedAfterQuit;
};

void PrintTo(const QueuedEdit& c, std::ostream* out) { *out << c.command; }

class StopEditsQueuedAtQuitTest : public StopEditsTest, public ::testing::WithParamInterface<QueuedEdit> {};

TEST_P(StopEditsQueuedAtQuitTest, TheStopWaitsForTheEditToRunAndStoresIt) {
    const auto& c = GetParam();
    // A new store of its own: a launch must not find an earlier case's or run's edit.
    const auto storeFile = std::filesystem::path(test::testHome()) / ("queued-" + c.name + ".sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storeFile.string() + suffix);
    EditsChild child(*service, storeFile);
    child.expect("ready");
    child.send("busy pool");
    child.expect("pool busy");
    service->clearRequests();
    child.send(c.command);
    child.send("quit");
    ASSERT_NO_FATAL_FAILURE(child.expect("the stop waits past its budget"));
    EXPECT_TRUE(service->requests(c.method, c.path).empty()) << "the edit ran before the quit";
    child.send("free the pool");
    const auto end = child.end(std::chrono::seconds(60));
    ASSERT_TRUE(end.cleanly()) << end.said;
    EXPECT_NE(end.said.find("edits: stored"), std::string::npos) << end.said;
    EXPECT_EQ(service->requests(c.method, c.path).size(), 1u);

    const auto onService = serviceHoldings(*service);
    EXPECT_EQ(onService, c.expectedAfterQuit);
    {
        auto left = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
        EXPECT_EQ(storedHoldings(*left), c.expectedAfterQuit) << end.said;
    }
    launchOn(storeFile);
    EXPECT_EQ(storedHoldings(*store), onService);
}

INSTANTIATE_TEST_SUITE_P(
    , StopEditsQueuedAtQuitTest,
    ::testing::Values(
        QueuedEdit{"Move", "sidebar: move", "POST", kFolderRoute, kMovedHoldings},
        QueuedEdit{"RemoveFromFolder", "sidebar: remove from folder", "POST", kFolderRoute,
                   {kBefore.titles, {{kSystems, 0}, {kCooking, kKitchen}}}},
        QueuedEdit{"DeleteTwoFeeds", "sidebar: delete feeds", "DELETE", "/2025.7/feeds/" + std::to_string(kSystems),
                   {kBefore.titles, {}}},
        QueuedEdit{"DeleteFolder", "sidebar: delete folder", "DELETE", std::string(kFolderRoute) + "/" + std::to_string(kTravel),
                   {{{kKitchen, "Küche"}}, {{kSystems, 0}, {kCooking, kKitchen}}}},
        QueuedEdit{"FeedInfoMove", "feed info: move", "POST", kFolderRoute, kMovedHoldings},
        QueuedEdit{"FolderSheetRename", "folder sheet: rename", "POST", kFolderRoute,
                   {{{kTravel, kSheetTitle}, {kKitchen, "Küche"}}, kBefore.folderOfFeed}},
        QueuedEdit{"Bookmark", "bookmark", "POST", "/article/" + std::to_string(kArticle) + "/bookmark",
                   {kBefore.titles, kBefore.folderOfFeed, {}, {kArticle}}},
        QueuedEdit{"KeywordFilter", "keyword filter", "PUT", "/2025.7/user/filters",
                   {kBefore.titles, kBefore.folderOfFeed, {kFilterWord}}},
        QueuedEdit{"AddFeedSheet", "add feed sheet", "PUT", "/2023.7/feed",
                   {kBefore.titles, {{kSystems, kTravel}, {kCooking, kKitchen}, {kAurora, 0}}}}),
    [](const auto& info) { return info.param.name; });

// A second SIGTERM while the stop waits for the service ends the wait at once; what was stored
// before stays stored, and the next launch takes the edit the service made meanwhile.
TEST_F(StopEditsTest, ASecondSIGTERMEndsTheStopsWaitAtOnce) {
    const auto storeFile = std::filesystem::path(test::testHome()) / "edits-signals.sqlite";
    EditsChild child(*service, storeFile);
    child.expect("ready");
    child.send("move");
    child.expect("done move");
    service->clearRequests();
    service->injectReply("POST", kFolderRoute, ServiceReply::lateAfterWork(), 1);
    child.send("rename");
    ASSERT_TRUE(test::waitUntil([&] { return service->requests("POST", kFolderRoute).size() == 1; }));
    child.send("quit on signals");
    child.expect("signals ready");
    ::kill(child.process.pid, SIGTERM);
    child.expect("stopping");
    ::kill(child.process.pid, SIGTERM);
    // The stop's clock stands still and the answer never comes: only the second signal ends it.
    const auto end = child.end(std::chrono::seconds(30));
    ASSERT_TRUE(end.ended) << "the second SIGTERM did not end the stop's wait: " << end.said;
    EXPECT_TRUE(end.cleanly()) << end.said;
    EXPECT_NE(end.said.find("quit: cut"), std::string::npos) << end.said;
    {
        auto left = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
        EXPECT_EQ(storedHoldings(*left), kMovedHoldings) << "the move stored before the quit";
        auto ctx = left->temporaryContext("check", false);
        ctx->performAndWait([&] {
            Plinth::SqlStatement check(*ctx, "PRAGMA integrity_check", "check");
            ASSERT_TRUE(check.step());
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)), "ok");
        });
    }
    service->releaseStalledReplies();
    launchOn(storeFile);
    EXPECT_EQ(storedHoldings(*store), serviceHoldings(*service));
    EXPECT_EQ(serviceHoldings(*service).titles.at(kTravel), kRenamed);
}

} // namespace
