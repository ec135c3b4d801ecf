// The store under crashes and cut transactions. A child process runs the store's real work at
// once (page intake with pages rolled back mid-way, the clean-up's deletes, marking thousands
// read and unread, recounts) on a store of tens of thousands of articles, and is ended at chosen
// and at seeded random moments: by SIGKILL, or by the application's own quit path. After each
// end the store must pass SQLite's integrity and foreign-key checks and hold every transaction
// whole or not at all.
//
// MORNEX_TORTURE_ENDS sets how many ends (default 160), MORNEX_TORTURE_SECONDS the time they may
// take at most (default 120) and MORNEX_TORTURE_SEED the seed.

#include "app/shell/AppStop.h"
#include "app/coordinator/ArticleIntake.h"
#include "app/tasks/CleanupTask.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreCoordinator.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/OperationTask.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFeeds = 40;
constexpr int kArticles = 24'000;
constexpr int kPageSize = 150;
// Every fifth intake page is rolled back after all its rows are written.
constexpr int kRolledBackEvery = 5;
// Article identifiers as the service sends them: 64-bit integers, those of the stored articles
// just above 2^53, those of the pages taken in during the torture of 19 digits.
constexpr std::int64_t kTemplateBase = 9'007'199'254'740'993LL;
constexpr std::int64_t kIntakeBase = 1'152'921'504'606'846'976LL;
constexpr double kDay = 86400;

std::string idText(std::int64_t id) { return std::to_string(id); }

std::int64_t envNumber(const char* name, std::int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoll(v) : fallback;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An article as a sync page brings it: a few paragraphs of content and an enclosure, so a
// page's transaction touches pages all over the file.
Plinth::ArticleInput article(std::int64_t id, std::int64_t feedID, double timestamp, bool read, std::mt19937& rng) {
    Plinth::ArticleInput a;
    a.identifier = idText(id);
    a.feedID = feedID;
    a.title = "Über die Zeitung Nr. " + std::to_string(rng() % 100000) + " — ein Bericht";
    a.url = "https://news.example/" + a.identifier;
    a.author = "Åsa Öberg";
    a.summary = std::string(80 + rng() % 120, 'x');
    a.timestamp = Plinth::Date{timestamp};
    a.read = read;
    std::vector<Plinth::ContentNodeInput> nodes;
    for (int p = 0; p < 3; ++p) {
        Plinth::ContentNodeInput n;
        n.node = "paragraph";
        n.content = "Paragraph " + std::to_string(p) + " of " + a.identifier + ": " + std::string(60 + rng() % 200, 'y');
        nodes.push_back(std::move(n));
    }
    a.content = std::move(nodes);
    a.enclosures.push_back({"https://media.example/" + a.identifier + ".mp3", "audio/mpeg", 1000});
    return a;
}

mornex::IntakeOptions plainIntake(bool applyReadStates) {
    mornex::IntakeOptions options;
    options.filters = std::unordered_set<std::string>{};
    options.keepReadState = std::unordered_set<std::string>{};
    options.applyReadStates = applyReadStates;
    return options;
}

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const fs::path& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 10000);
    }
    ~Db() { sqlite3_close_v2(db); }
    // Every row's first column, joined by newlines; errors as "error: ...".
    std::string text(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return "error: " + std::string(sqlite3_errmsg(db));
        std::string out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (!out.empty()) out += "\n";
            const auto* t = sqlite3_column_text(s, 0);
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        if (rc != SQLITE_DONE) out += "\nerror: " + std::string(sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return out;
    }
    long long number(const std::string& sql) const { return std::atoll(text(sql).c_str()); }
};

// The recent articles whose read flag the child flips back and forth as one set: the newest
// third of the store, which the clean-up never selects.
bool inMarkedSet(int index) { return index % 3 == 0 && index < kArticles / 2; }

std::vector<std::string> markedSet() {
    std::vector<std::string> ids;
    for (int i = 0; i < kArticles; ++i)
        if (inMarkedSet(i)) ids.push_back(idText(kTemplateBase + i));
    return ids;
}

// Articles of the template store in random time order, so one clean-up step touches pages all
// over the file; half are older than the clean-up's age limit, nine in ten read.
void makeTemplate(const fs::path& path) {
    auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
    auto ctx = controller->newTaskContext("template");
    std::mt19937 rng(7);
    ctx->performAndWait([&] {
        for (int f = 1; f <= kFeeds; ++f)
            Plinth::FeedMO::from({{"id", f}, {"title", "Feed " + std::to_string(f)}}, *ctx);
        ctx->save();
    });
    std::vector<int> order(kArticles);
    for (int i = 0; i < kArticles; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const double now = nowSeconds();
    for (int start = 0; start < kArticles; start += 1000) {
        mornex::ArticlePage page;
        page.inputs.emplace();
        for (int k = start; k < std::min(kArticles, start + 1000); ++k) {
            const int i = order[static_cast<std::size_t>(k)];
            // Index 0 is the newest; the oldest are 180 days old.
            const double age = 180 * kDay * i / kArticles;
            const bool read = inMarkedSet(i) ? false : rng() % 10 != 0;
            page.inputs->push_back(article(kTemplateBase + i, 1 + i % kFeeds, now - age - 60, read, rng));
        }
        ctx->performAndWait([&] { mornex::applyArticlePage(std::move(page), *ctx, plainIntake(false)); });
    }
    // The age rule of a fresh intake read the older ones; the flipped set starts unread.
    const auto ids = markedSet();
    ctx->performAndWait([&] { Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::read, false, ids, *ctx); });
    controller.reset();
    Plinth::StoreCoordinator::waitForBackgroundCheckpoints();
    Db(path).text("PRAGMA wal_checkpoint(TRUNCATE)");
}

// --- The child's work: tasks of the task manager, as the application runs its own ---

// Repeats `step` until the tasks are suspended (the quit path) or the process ends.
class LoopTask : public VIZidivuviv::OperationTask {
public:
    LoopTask(std::string name, std::function<void(Plinth::ManagedObjectContext&, int)> step)
        : name_(std::move(name)), step_(std::move(step)) {}
    std::string name() const override { return name_; }
    bool tellsDelegateWhenFinished() const override { return false; }
    void run() override {
        block();
        auto ctx = std::dynamic_pointer_cast<Plinth::ManagedObjectContext>(moc());
        auto& manager = VIZidivuviv::OperationsManager::shared();
        while (!manager.isSuspended()) {
            try {
                ctx->performAndWait([&] { step_(*ctx, round_++); });
            } catch (const std::exception&) {
                // A rolled-back page, or a busy store: the next step goes on.
            }
        }
        setNextWakeup(VIZidivuviv::distantFuture());
        unblock();
    }

private:
    std::string name_;
    std::function<void(Plinth::ManagedObjectContext&, int)> step_;
    int round_ = 0;
};

void intakeStep(Plinth::ManagedObjectContext& ctx, int round, int child) {
    std::mt19937 rng(static_cast<unsigned>(round * 131 + child));
    mornex::ArticlePage page;
    page.inputs.emplace();
    const double now = nowSeconds();
    const std::int64_t base = kIntakeBase + static_cast<std::int64_t>(round) * kPageSize;
    for (int k = 0; k < kPageSize; ++k) page.inputs->push_back(article(base + k, 1 + k % kFeeds, now - k, false, rng));
    auto options = plainIntake(true);
    if (round % kRolledBackEvery == kRolledBackEvery - 1)
        options.beforeCommit = [] { throw std::runtime_error("rolled back on purpose"); };
    mornex::applyArticlePage(std::move(page), ctx, options);
}

void markStep(Plinth::ManagedObjectContext& ctx, int round, const std::vector<std::string>& ids) {
    Plinth::ArticlesStore::shared().mark(Plinth::ArticleFlag::read, round % 2 == 0, ids, ctx);
}

void recountStep(Plinth::ManagedObjectContext& ctx) {
    auto& store = Plinth::ArticlesStore::shared();
    if (auto span = store.unreadRowSpan(ctx)) store.tallyUnread({}, span->first, span->second, ctx);
    store.bookmarkedCount(ctx);
}

// --- Checking a store after an end ---


// What is wrong with the store after an end; empty when nothing is.
std::string damageIn(const fs::path& path, int markedCount) {
    Db db(path);
    std::string problems;
    auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
        if (got != want) problems += what + ": " + got.substr(0, 400) + "\n";
    };
    expect("integrity_check", db.text("PRAGMA integrity_check"), "ok");
    if (!problems.empty()) return problems;  // the rest would only repeat it
    expect("foreign_key_check", db.text("PRAGMA foreign_key_check"), "");
    // The per-feed unread tallies the launch reads equal a count of the unread rows.
    expect("unread tallies that differ from the rows",
           db.text("SELECT count(*) FROM (SELECT feedID FROM UnreadTally UNION SELECT feedID FROM ArticleUnread) f "
                   "WHERE f.feedID IS NOT NULL AND coalesce((SELECT unread FROM UnreadTally t WHERE t.feedID = f.feedID), 0) "
                   "<> (SELECT count(*) FROM ArticleUnread u WHERE u.feedID = f.feedID AND u.isFiltered = 0)"),
           "0");
    // A clean-up step removes an article with everything that hangs off it.
    expect("unread rows without an article",
           db.text("SELECT count(*) FROM ArticleUnread WHERE Z_PK NOT IN (SELECT Z_PK FROM Article)"), "0");
    expect("content without an article",
           db.text("SELECT count(*) FROM ArticleContent WHERE parentItem IS NULL AND parentImage IS NULL AND "
                   "articleID NOT IN (SELECT identifier FROM Article)"),
           "0");
    expect("articles without their content",
           db.text("SELECT count(*) FROM Article a WHERE NOT EXISTS (SELECT 1 FROM ArticleContent c WHERE c.articleID = a.identifier)"),
           "0");
    // The flipped set is read or unread as a whole.
    const std::string index = "(CAST(a.identifier AS INTEGER) - " + std::to_string(kTemplateBase) + ")";
    const std::string unreadInSet = db.text("SELECT count(*) FROM ArticleUnread u JOIN Article a ON a.Z_PK = u.Z_PK WHERE " + index +
                                            " BETWEEN 0 AND " + std::to_string(kArticles / 2 - 1) + " AND " + index + " % 3 = 0");
    if (unreadInSet != "0" && unreadInSet != std::to_string(markedCount))
        problems += "a mark of " + std::to_string(markedCount) + " articles is half written: " + unreadInSet + " unread\n";
    // Intake pages are whole or absent, and a rolled-back page is absent.
    const std::string pages = db.text("SELECT (CAST(identifier AS INTEGER) - " + std::to_string(kIntakeBase) + ") / " +
                                      std::to_string(kPageSize) + " AS p, count(*) FROM Article WHERE CAST(identifier AS INTEGER) >= " +
                                      std::to_string(kIntakeBase) + " GROUP BY p HAVING count(*) != " + std::to_string(kPageSize) +
                                      " OR p % " + std::to_string(kRolledBackEvery) + " = " + std::to_string(kRolledBackEvery - 1));
    expect("intake pages not whole, or rolled back but present", pages, "");
    // Nothing the clean-up may not take is gone: recent, unread or bookmarked template articles.
    const long long kept = db.number("SELECT count(*) FROM Article WHERE CAST(identifier AS INTEGER) BETWEEN " +
                                     std::to_string(kTemplateBase) + " AND " + std::to_string(kTemplateBase + kArticles / 2 - 1));
    if (kept != kArticles / 2) problems += "recent articles lost: " + std::to_string(kArticles / 2 - kept) + "\n";
    return problems;
}

struct End {
    bool byQuit = false;
    int delayMs = 0;
};

} // namespace

// Runs in a child process: the store's background work, all at once, until it is killed or
// told on its standard input to quit the way the application does.
TEST(StoreTorture, DISABLED_Child) {
    const fs::path path = std::getenv("MORNEX_TORTURE_STORE");
    const int child = static_cast<int>(envNumber("MORNEX_TORTURE_CHILD", 0));
    auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), path);
    Plinth::PersistenceController::setShared(controller);
    auto& manager = VIZidivuviv::OperationsManager::shared();
    manager.setTaskContextFactory([controller](const std::string& name) { return controller->newTaskContext(name); });

    const auto ids = markedSet();
    auto cleanup = std::make_shared<mornex::CleanupTask>();
    // At the application's own pace: between slices its connection rests with its last commit.
    cleanup->setPace({});
    manager.add(cleanup);
    manager.add(std::make_shared<LoopTask>("Intake", [child](auto& ctx, int round) { intakeStep(ctx, round, child); }));
    manager.add(std::make_shared<LoopTask>("Marks", [&ids](auto& ctx, int round) { markStep(ctx, round, ids); }));
    manager.add(std::make_shared<LoopTask>("Recount", [](auto& ctx, int) { recountStep(ctx); }));
    cleanup->tickle(0);
    std::cout << "ready" << std::endl;

    std::string command;
    std::getline(std::cin, command);
    if (command == "quit") {
        const bool rest = mornex::shell::stopBackgroundWork();
        std::cout << (rest ? "quit: rested" : "quit: cut") << std::endl;
        mornex::shell::exitProcess(rest ? 0 : 3);
    }
    std::_Exit(0);
}

TEST(StoreTorture, EveryEndLeavesAWholeStore) {
    QTemporaryDir dir;
    const fs::path templ = fs::path(dir.path().toStdString()) / "template.sqlite";
    makeTemplate(templ);
    const int markedCount = static_cast<int>(markedSet().size());
    ASSERT_EQ(damageIn(templ, markedCount), "");

    const int ends = static_cast<int>(envNumber("MORNEX_TORTURE_ENDS", 160));
    const auto seed = static_cast<unsigned>(envNumber("MORNEX_TORTURE_SEED", 20261215));
    std::mt19937 rng(seed);
    // Chosen moments after the work has started, then seeded random ones; one end in four
    // goes through the quit path.
    const int chosen[] = {0, 10, 50, 100, 200, 300, 500, 800};
    std::vector<End> plan;
    for (int i = 0; i < ends; ++i) {
        End e;
        e.byQuit = i % 4 == 3;
        e.delayMs = i < 16 ? chosen[i / 2 % 8] : static_cast<int>(rng() % 1200);
        plan.push_back(e);
    }

    // A few children at once, each end checked as soon as it happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(envNumber("MORNEX_TORTURE_SECONDS", 120));
    std::mutex mutex;
    std::size_t next = 0;
    int done = 0;
    std::vector<std::string> failures;
    auto worker = [&] {
        while (true) {
            std::size_t k;
            {
                std::lock_guard lock(mutex);
                if (next >= plan.size() || std::chrono::steady_clock::now() >= deadline) return;
                k = next++;
            }
            const End end = plan[k];
            const fs::path store = fs::path(dir.path().toStdString()) / ("end-" + std::to_string(k)) / "Mornex.sqlite";
            fs::create_directories(store.parent_path());
            fs::copy_file(templ, store);
            auto child = mornex::test::spawnTestChild(
                "StoreTorture.DISABLED_Child", {"MORNEX_TORTURE_STORE=" + store.string(), "MORNEX_TORTURE_CHILD=" + std::to_string(k)});
            std::string problem;
            if (mornex::test::readUntil(child.output, "ready").find("ready") == std::string::npos) {
                problem = "the child did not start";
                mornex::test::killTestChild(child);
            } else {
                // The moment of the damage, not a wait for a result.
                std::this_thread::sleep_for(std::chrono::milliseconds(end.delayMs));
                if (end.byQuit) {
                    const char quit[] = "quit\n";
                    if (::write(child.input, quit, sizeof quit - 1) != static_cast<ssize_t>(sizeof quit - 1)) problem = "no quit sent";
                    // Everything the child writes until it ends.
                    const std::string reply = mornex::test::readUntil(child.output, std::string(1, '\0'));
                    int status = 0;
                    ::waitpid(child.pid, &status, 0);
                    ::close(child.output);
                    ::close(child.input);
                    if (reply.find("quit: rested") == std::string::npos) problem = "the quit path gave up on work under way";
                } else {
                    mornex::test::killTestChild(child);
                }
                if (problem.empty()) problem = damageIn(store, markedCount);
            }
            std::lock_guard lock(mutex);
            ++done;
            if (problem.empty()) {
                fs::remove_all(store.parent_path());
            } else {
                failures.push_back(std::string(end.byQuit ? "quit" : "SIGKILL") + " at " + std::to_string(end.delayMs) + " ms: " + problem);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back(worker);
    for (auto& w : workers) w.join();

    std::cout << "ends: " << done << ", damaged: " << failures.size() << std::endl;
    EXPECT_GE(done, std::min(ends, 40));
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << done << " ends damaged the store; the first:\n"
                                  << (failures.empty() ? "" : failures.front());
}
