// A session's logout (SIGTERM) and Ctrl+C in a terminal (SIGINT) right after Mark All as Read:
// the application itself runs as a child over a signed-in store of a hundred thousand unread
// articles, marks them all read from its menu, and gets the signal at once. It must end the
// way Quit ends it, and the store it leaves must hold every mark, stored and queued for the
// service.

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/ChildProcess.h"

#include <QSettings>

#include <signal.h>
#include <sys/wait.h>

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

TEST(StopSignal, SIGTERMAndSIGINTRightAfterMarkAllReadKeepEveryMark) {
    const auto root = fs::path(test::testHome()) / "signal-stop";
    fs::remove_all(root);
    const auto storeTemplate = root / "template.sqlite";
    {
        auto controller = std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeTemplate);
        auto ctx = controller->processingContext();
        coordinator_test::addUnreadArticles(*ctx, kSignalArticles);
        ctx->performAndWait([&] {
            Plinth::SqlStatement(*ctx, "INSERT INTO UserMO(userID, uuid, status, created) VALUES(7, 'signal-user', 1, 1700000000)",
                                 "sign in")
                .run();
        });
    }
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const auto home = root / ("home-" + std::to_string(signal));
        prepareSignedInHome(home, storeTemplate);
        auto app = test::spawnProgram(MORNEX_APP_PATH, {},
                                      {"MORNEX_HOME=" + home.string(), "MORNEX_SERVICE_URL=http://127.0.0.1:9",
                                       "QT_QPA_PLATFORM=offscreen", "MORNEX_DEV_STEPS=trigger:markAllRead:"});
        ASSERT_NE(app.pid, 0);
        const auto said = test::readUntil(app.output, "steps done");
        ASSERT_NE(said.find("steps done"), std::string::npos) << said;
        ::kill(app.pid, signal);
        int status = 0;
        ::waitpid(app.pid, &status, 0);
        ::close(app.output);
        ::close(app.input);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status)));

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
    }
    fs::remove_all(root);
}

} // namespace
