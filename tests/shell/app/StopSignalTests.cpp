// Signals a desktop sends, right after Mark All as Read: a session's logout (SIGTERM), Ctrl+C in
// a terminal (SIGINT), the terminal closed (SIGHUP). The application itself runs as a child over
// a signed-in store of a hundred thousand unread articles, marks them all read from its menu, and
// gets the signal at once. It must end the way Quit ends it, and the store it leaves must hold
// every mark, stored and queued for the service: also when that store is found damaged and the
// next launch starts over. A signal it was started with ignored (nohup, a background job) stays
// ignored.

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/shell/app/AppChildSupport.h"
#include "tests/support/StoreDamage.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

using namespace mornex;
using test::endOf;
using test::prepareSignedInHome;
namespace fs = std::filesystem;

constexpr int kSignalArticles = 100'000;

// The line the application printed for the question about its store (MORNEX_DEV_STORE_ANSWER).
std::string storeQuestion(test::TestChild& app) {
    std::string said = test::readUntil(app.output, "store question: ");
    const auto at = said.find("store question: ");
    if (at == std::string::npos) return said;
    said.erase(0, at);
    while (said.find('\n') == std::string::npos) {
        const auto more = test::readUntil(app.output, "\n");
        if (more.empty()) break;
        said += more;
    }
    return said.substr(0, said.find('\n'));
}

// Launches the application over `home`, marks all read from its menu and sends `signal`: at
// once, or once `ready` answers true.
void markAllReadThenSignal(const fs::path& home, int signal, const std::function<bool()>& ready = {}) {
    auto app = test::spawnProgram(MORNEX_APP_PATH, {},
                                  {"MORNEX_HOME=" + home.string(), "MORNEX_SERVICE_URL=http://127.0.0.1:9",
                                   "QT_QPA_PLATFORM=offscreen", "MORNEX_DEV_STEPS=trigger:markAllRead:"});
    ASSERT_NE(app.pid, 0);
    const auto said = test::readUntil(app.output, "steps done");
    ASSERT_NE(said.find("steps done"), std::string::npos) << said;
    EXPECT_TRUE(!ready || test::waitUntil(ready, std::chrono::seconds(60))) << "the marks were never stored";
    ::kill(app.pid, signal);
    EXPECT_EQ(endOf(app), "");
}

// What a stop left in the store at `file`: unread articles, and the marks waiting for the service.
struct LeftInStore {
    std::int64_t unread = 0;
    std::size_t reads = 0;
    std::size_t unreads = 0;
};
LeftInStore leftInStore(const fs::path& file) {
    auto store = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), file);
    auto ctx = store->processingContext();
    return ctx->performAndWait([&] {
        LeftInStore left;
        Plinth::SqlStatement count(*ctx, "SELECT count(*) FROM ArticleUnread", "check");
        if (count.step()) left.unread = sqlite3_column_int64(count.get(), 0);
        for (const auto& [id, read] : Plinth::ArticlesStore::shared().pendingMarks(*ctx)) ++(read ? left.reads : left.unreads);
        return left;
    });
}

// One mask ("SigIgn", "SigCgt") of /proc/<pid>/status: whether `signal` is in it.
bool inSignalMask(pid_t pid, const std::string& mask, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(mask + ":", 0) == 0) return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

struct QuitSignal {
    int quitWith;
    int startedIgnoring = 0;  // a signal the application inherits as ignored
};

void PrintTo(const QuitSignal& s, std::ostream* out) {
    *out << sigabbrev_np(s.quitWith);
    if (s.startedIgnoring) *out << " started ignoring " << sigabbrev_np(s.startedIgnoring);
}

class StopSignal : public ::testing::TestWithParam<QuitSignal> {
protected:
    static void SetUpTestSuite() {
        root() = fs::path(test::testHome()) / "signal-stop";
        fs::remove_all(root());
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeTemplate());
        auto ctx = controller->processingContext();
        coordinator_test::addUnreadArticles(*ctx, kSignalArticles);
        ctx->performAndWait([&] {
            Plinth::SqlStatement(*ctx, "INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'signal-user', 1, 1700000000)",
                                 "sign in")
                .run();
        });
    }
    static void TearDownTestSuite() { fs::remove_all(root()); }
    static fs::path& root() {
        static fs::path path;
        return path;
    }
    static fs::path storeTemplate() { return root() / "template.sqlite"; }
};

TEST_P(StopSignal, EndsAsQuitDoesRightAfterMarkAllReadAndKeepsEveryMark) {
    const auto [quitWith, ignored] = GetParam();
    const auto home = root() / ("home-" + std::to_string(quitWith) + "-" + std::to_string(ignored));
    prepareSignedInHome(home, storeTemplate());
    // The disposition of an ignored signal passes to the child, as a shell's nohup or & gives it.
    struct sigaction before {};
    if (ignored) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(ignored, &ignore, &before);
    }
    auto app = test::spawnProgram(MORNEX_APP_PATH, {},
                                  {"MORNEX_HOME=" + home.string(), "MORNEX_SERVICE_URL=http://127.0.0.1:9",
                                   "QT_QPA_PLATFORM=offscreen", "MORNEX_DEV_STEPS=trigger:markAllRead:"});
    if (ignored) ::sigaction(ignored, &before, nullptr);
    ASSERT_NE(app.pid, 0);
    const auto said = test::readUntil(app.output, "steps done");
    ASSERT_NE(said.find("steps done"), std::string::npos) << said;
    if (ignored) {
        EXPECT_TRUE(inSignalMask(app.pid, "SigIgn", ignored)) << strsignal(ignored) << " is no longer ignored";
        // Dropped as it is sent: the signal after it is the one that quits.
        ::kill(app.pid, ignored);
    } else {
        EXPECT_TRUE(inSignalMask(app.pid, "SigCgt", quitWith)) << strsignal(quitWith) << " is not caught";
    }
    ::kill(app.pid, quitWith);
    EXPECT_EQ(endOf(app), "");

    std::ostringstream log;
    log << std::ifstream(home / "data" / "logs" / "Mornex.log").rdbuf();
    const std::string quitting = "Quitting on SIG" + std::string(sigabbrev_np(quitWith));
    EXPECT_NE(log.str().find(quitting), std::string::npos) << "no line \"" << quitting << "\"";
    if (ignored) {
        EXPECT_EQ(log.str().find("Quitting on SIG" + std::string(sigabbrev_np(ignored))), std::string::npos);
    }

    // The next launch's view of the store.
    const auto left = leftInStore(home / "data" / "Mornex.sqlite");
    EXPECT_EQ(left.unread, 0) << "articles left unread";
    EXPECT_EQ(left.reads, static_cast<std::size_t>(kSignalArticles)) << "read marks queued for the service";
    fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(, StopSignal,
                         ::testing::Values(QuitSignal{SIGTERM}, QuitSignal{SIGINT}, QuitSignal{SIGHUP},
                                           QuitSignal{SIGTERM, SIGHUP}, QuitSignal{SIGTERM, SIGINT}),
                         [](const auto& info) {
                             std::string name = sigabbrev_np(info.param.quitWith);
                             if (info.param.startedIgnoring) name += std::string("StartedIgnoring") + sigabbrev_np(info.param.startedIgnoring);
                             return name;
                         });

// The marks of that logout reach the service even when the store they are kept in is found
// damaged before they were sent: at the next launch the user chooses Start Over on the question,
// and once the service answers, it gets every mark. When the damaged file gives up none of its
// marks, the question says so instead of promising them.
TEST(StopSignalThenStartOver, StillSendsEveryMark) {
    const auto root = fs::path(test::testHome()) / "signal-start-over";
    fs::remove_all(root);
    const auto storeTemplate = root / "template.sqlite";
    // Real-looking 19-digit article ids; the service holds every thousandth of the articles.
    const auto idOf = [](std::int64_t row) { return std::to_string(4611686018427387904LL + row * 7919); };
    {
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeTemplate);
        auto ctx = controller->processingContext();
        ctx->performAndWait([&] {
            const std::string sql = R"SQL(
                BEGIN;
                INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'signal-user', 1, 1700000000);
                INSERT INTO FeedMO (Z_PK, feedID, title) VALUES (1, 9007199254740995, 'Über „Zölle“ – ein Feed');
                WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )SQL" +
                                    std::to_string(kSignalArticles) + R"SQL()
                INSERT INTO Article (Z_PK, identifier, feedID, title, timestamp)
                  SELECT i, CAST(4611686018427387904 + i * 7919 AS TEXT), 9007199254740995, 'Ärger über Zölle', 1.7e9 + i FROM n;
                INSERT INTO ArticleLocalMeta (Z_PK, articleID, feedID, timestamp) SELECT Z_PK, identifier, feedID, timestamp FROM Article;
                INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title) SELECT Z_PK, feedID, timestamp, title FROM Article;
                COMMIT;
                PRAGMA wal_checkpoint(TRUNCATE);)SQL";
            char* error = nullptr;
            ASSERT_EQ(sqlite3_exec(ctx->connection(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        });
    }
    const auto home = root / "home";
    prepareSignedInHome(home, storeTemplate);
    const auto file = home / "data" / "Mornex.sqlite";
    // The logout comes once the marks are stored (how a logout at once keeps them is the test above's).
    markAllReadThenSignal(home, SIGTERM, [&] {
        sqlite3* db = nullptr;
        sqlite3_stmt* s = nullptr;
        bool stored = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                      sqlite3_prepare_v2(db, "SELECT count(*) FROM PendingMark", -1, &s, nullptr) == SQLITE_OK &&
                      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == kSignalArticles;
        sqlite3_finalize(s);
        sqlite3_close(db);
        return stored;
    });
    const auto left = leftInStore(file);
    ASSERT_EQ(left.reads, static_cast<std::size_t>(kSignalArticles));
    ASSERT_EQ(left.unreads, 0u);
    // The read task had not written its queue when the signal came: the marks are in the store alone.
    fs::remove_all(home / "data" / "tasks");
    // Then a stray write over an index of the articles, which a statement ran into.
    test::overwriteStorePage(file, test::storePages(file, "Article_identifier_unique", false).at(0));
    {
        std::ofstream note(Plinth::damageMarker(file));
        note << "while reading articles: database disk image is malformed\n";
    }
    const auto damaged = root / "damaged.sqlite";
    fs::copy_file(file, damaged);

    test::LocalSyncService service;
    service.withState([&](test::ServiceState& s) {
        s.users.push_back({{"id", 7}, {"uuid", "signal-user"}, {"status", 1}});
        s.feeds.push_back({{"id", 9007199254740995LL}, {"title", "Über „Zölle“ – ein Feed"},
                           {"url", "https://zoelle.example.org/feed.xml"}, {"status", true}});
        for (std::int64_t row = 1000; row <= kSignalArticles; row += 1000)
            s.articles.push_back({{"id", std::stoll(idOf(row))}, {"feedID", 9007199254740995LL}, {"title", "Ärger über Zölle"},
                                  {"read", false}, {"bookmarked", false}, {"created", "2026-12-01T06:41:00Z"},
                                  {"modified", "2026-12-01T06:41:00Z"}, {"enclosures", nlohmann::json::array()}});
    });
    service.start();
    auto app = test::spawnProgram(MORNEX_APP_PATH, {},
                                  {"MORNEX_HOME=" + home.string(), "MORNEX_SERVICE_URL=" + service.baseURL(),
                                   "QT_QPA_PLATFORM=offscreen", "MORNEX_DEV_STORE_ANSWER=Start Over"});
    ASSERT_NE(app.pid, 0);
    const auto question = storeQuestion(app);
    EXPECT_NE(question.find("store question: Mornex found damage in its store"), std::string::npos) << question;
    EXPECT_NE(question.find("Read marks not yet sent to your account are kept."), std::string::npos) << question;
    // Once the service has taken every mark, the read task's queue is empty.
    const auto reads = home / "data" / "tasks" / "todo-reads.json";
    const bool sent = test::waitUntil(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(reads, ec);
            return !ec && size <= 2;
        },
        std::chrono::seconds(120));
    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(endOf(app), "");
    EXPECT_TRUE(sent) << "the read task's queue never emptied";

    std::set<std::string> marked;
    for (const auto& request : service.requests("POST", "/2025.7/articles/read/true"))
        for (const auto& id : request.json().value("articles", nlohmann::json::array())) marked.insert(std::to_string(id.get<std::int64_t>()));
    EXPECT_EQ(marked.size(), static_cast<std::size_t>(kSignalArticles));
    for (std::int64_t row = 1; row <= kSignalArticles; ++row)
        if (!marked.count(idOf(row))) {
            ADD_FAILURE() << "never sent: " << idOf(row);
            break;
        }
    EXPECT_TRUE(service.requests("POST", "/2025.7/articles/read/false").empty());
    EXPECT_EQ(service.withState([](test::ServiceState& s) {
                  return std::count_if(s.articles.begin(), s.articles.end(),
                                       [](const nlohmann::json& article) { return !article.value("read", false); });
              }),
              0)
        << "articles the service holds still unread";

    // The same damaged file with its first page gone too: not one of its marks can be read.
    fs::remove_all(home / "data");
    fs::create_directories(home / "data");
    fs::copy_file(damaged, file);
    test::overwriteStorePage(file, 1);
    {
        std::ofstream note(Plinth::damageMarker(file));
        note << "while reading articles: file is not a database\n";
    }
    auto again = test::spawnProgram(MORNEX_APP_PATH, {},
                                    {"MORNEX_HOME=" + home.string(), "MORNEX_SERVICE_URL=" + service.baseURL(),
                                     "QT_QPA_PLATFORM=offscreen", "MORNEX_DEV_STORE_ANSWER=Quit"});
    ASSERT_NE(again.pid, 0);
    const auto told = storeQuestion(again);
    EXPECT_NE(told.find("Read marks not yet sent to your account could not be read from the damaged file and may be lost."),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("are kept"), std::string::npos) << told;
    EXPECT_EQ(endOf(again, 1), "");
    fs::remove_all(root);
}

} // namespace
