// A store file that cannot be used at launch: the user is told, may quit, or may keep the file
// aside and start over with a fresh store.

#include "app/shell/StoreStartup.h"
#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <sstream>

using namespace mornex;
using namespace mornex::shell;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void sql(const fs::path& p, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A store of the current model holding one feed, closed and checkpointed.
fs::path makeStore(const std::string& name) {
    const auto folder = fs::path(std::getenv("MORNEX_HOME")) / ("store-startup-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto file = folder / "Mornex.sqlite";
    {
        Plinth::PersistenceController store(Plinth::mornexModel(), file);
        store.backgroundContext()->performAndWait([&] {
            auto feed = store.backgroundContext()->insertNew<Plinth::FeedMO>();
            feed->setFeedID(7);
            store.backgroundContext()->save();
        });
    }
    sql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    return file;
}

std::int64_t feedCount(Plinth::PersistenceController& store) {
    return store.backgroundContext()->performAndWait(
        [&] { return store.backgroundContext()->count(Plinth::FetchRequest<Plinth::FeedMO>()); });
}

} // namespace

TEST(StoreStartup, ADamagedStoreCanBeKeptAsideForAFreshOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
         "is not a Mornex database or is damaged. It was left untouched."},
        {"header", [](const fs::path& f) {
             auto bytes = readAll(f);
             bytes.replace(0, 100, std::string(100, 'x'));
             writeAll(f, bytes);
         },
         "is not a Mornex database or is damaged. It was left untouched."},
        {"migration", [](const fs::path& f) { sql(f, "PRAGMA user_version = 0"); }, "could not be upgraded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = makeStore(c.name);
        c.damage(file);
        const auto damaged = readAll(file);

        std::vector<std::pair<std::string, bool>> asked;
        auto answer = [&](DamagedStoreChoice choice) {
            return [&asked, choice](const std::string& message, bool canStartOver) {
                asked.emplace_back(message, canStartOver);
                return choice;
            };
        };
        EXPECT_EQ(openStoreOrStartOver(file, answer(DamagedStoreChoice::quit)), nullptr);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].first.find(c.words), std::string::npos) << asked[0].first;
        EXPECT_TRUE(asked[0].second);
        EXPECT_EQ(readAll(file), damaged);

        const auto when = std::chrono::system_clock::now();
        auto store = openStoreOrStartOver(file, answer(DamagedStoreChoice::startOver), [&] { return when; });
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(asked.size(), 2u);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().find("-damaged-") != std::string::npos) aside.push_back(entry.path());
        std::sort(aside.begin(), aside.end());
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(aside[0].extension(), ".sqlite");
        EXPECT_EQ(readAll(aside[0]), damaged);

        // The fresh store works and starts empty, for the next sync to fill.
        EXPECT_EQ(feedCount(*store), 0);
        store->backgroundContext()->performAndWait([&] {
            store->backgroundContext()->insertNew<Plinth::FeedMO>()->setFeedID(8);
            store->backgroundContext()->save();
        });
        EXPECT_EQ(feedCount(*store), 1);
    }
}

TEST(StoreStartup, AStoreSetAsideKeepsItsLogAndNeverReplacesAnEarlierOne) {
    const auto folder = fs::path(std::getenv("MORNEX_HOME")) / "store-aside";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto file = folder / "Mornex.sqlite";
    const auto when = std::chrono::system_clock::now();
    std::vector<fs::path> moved;
    for (const char* round : {"first", "second"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) writeAll(file.string() + suffix, std::string(round) + suffix);
        moved.push_back(Plinth::setStoreAside(file, when));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(file.string() + suffix));
            EXPECT_EQ(readAll(moved.back().string() + suffix), std::string(round) + suffix);
        }
    }
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_EQ(readAll(moved[0]), "first");
}

TEST(StoreStartup, AStoreOfANewerVersionOnlyOffersToQuit) {
    const auto file = makeStore("newer");
    sql(file, "PRAGMA user_version = 9999");
    bool offered = true;
    EXPECT_EQ(openStoreOrStartOver(file, [&](const std::string&, bool canStartOver) {
                  offered = canStartOver;
                  return DamagedStoreChoice::startOver;
              }),
              nullptr);
    EXPECT_FALSE(offered);
    EXPECT_TRUE(fs::exists(file));
}

TEST(StoreStartup, TheQuestionOffersQuitAndStartOver) {
    // Clicks the button once the box is on screen.
    auto click = [](const QString& text) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, text] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                for (auto* button : box->buttons())
                    if (button->text() == text) {
                        timer->deleteLater();
                        timer->stop();
                        button->click();
                        return;
                    }
            }
        });
        timer->start(0);
    };
    auto choice = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        click("Start Over");
        return askAboutDamagedStore("The store file is damaged.", true);
    });
    EXPECT_EQ(choice, DamagedStoreChoice::startOver);
    choice = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        click("Quit");
        return askAboutDamagedStore("The store file is damaged.", true);
    });
    EXPECT_EQ(choice, DamagedStoreChoice::quit);
}
