// Signals a desktop sends, right after Mark All as Read: a session's logout (SIGTERM), Ctrl+C in
// a terminal (SIGINT), the terminal closed (SIGHUP). The application itself runs as a child over
// a signed-in store of a hundred thousand unread articles, marks them all read from its menu, and
// gets the signal at once. It must end the way Quit ends it, and the store it leaves must hold
// every mark, stored and queued for the service. A signal it was started with ignored (nohup, a
// background job) stays ignored.

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <QSettings>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace {

using namespace mornex;
namespace fs = std::filesystem;

constexpr int kSignalArticles = 100'000;

// A returning user's data folder: signed in, every first-run step done.
void prepareSignedInHome(const fs::path& home, const fs::path& storeTemplate) {
    fs::create_directories(home / "data");
    fs::create_directories(home / "config");
    fs::copy_file(storeTemplate, home / "data" / "Mornex.sqlite");
    QSettings settings(QString::fromStdString((home / "config" / "Mornex.conf").string()), QSettings::IniFormat);
    for (const char* key : {"hasShownIntro", "CS:2022.04.hasIndexedFeeds", "CS:2022.04.hasIndexedArticles",
                            "CS:2022.04.hasIndexedArticles.reset-01",
                            "hasPerformedInitialArticleFiltering-2024-04-27-08_36", "resetEnclosures-2024-04-10-16_32"})
        settings.setValue(key, "true");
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
    int status = 0;
    ::waitpid(app.pid, &status, 0);
    ::close(app.output);
    ::close(app.input);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));

    std::ostringstream log;
    log << std::ifstream(home / "data" / "logs" / "Mornex.log").rdbuf();
    const std::string quitting = "Quitting on SIG" + std::string(sigabbrev_np(quitWith));
    EXPECT_NE(log.str().find(quitting), std::string::npos) << "no line \"" << quitting << "\"";
    if (ignored) {
        EXPECT_EQ(log.str().find("Quitting on SIG" + std::string(sigabbrev_np(ignored))), std::string::npos);
    }

    // The next launch's view of the store.
    auto relaunched = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), home / "data" / "Mornex.sqlite");
    auto ctx = relaunched->processingContext();
    const auto [unread, queued] = ctx->performAndWait([&] {
        Plinth::SqlStatement count(*ctx, "SELECT count(*) FROM ArticleUnread", "check");
        count.step();
        std::size_t reads = 0;
        for (const auto& [id, read] : Plinth::ArticlesStore::shared().pendingMarks(*ctx)) reads += read ? 1 : 0;
        return std::pair(sqlite3_column_int64(count.get(), 0), reads);
    });
    EXPECT_EQ(unread, 0) << "articles left unread";
    EXPECT_EQ(queued, static_cast<std::size_t>(kSignalArticles)) << "read marks queued for the service";
    ctx.reset();
    relaunched.reset();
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

} // namespace
