// A store file that cannot be used at launch: the user is told, may quit, or may keep the file
// aside and start over with a fresh store.

#include "app/shell/DevHooks.h"
#include "app/shell/StoreStartup.h"
#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/Plinth/model/UserStore.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/shell/app/StoreStartupTestSupport.h"
#include "tests/support/StoreDamage.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace mornex;
using namespace mornex::shell;
using namespace store_startup_test;
namespace fs = std::filesystem;

TEST(StoreStartup, ADamagedStoreCanBeKeptAsideForAFreshOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* words;
        Plinth::StoreProblem problem;
    };
    const std::vector<Case> cases = {
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
         "is not a Mornex database or is damaged. It was left untouched.", Plinth::StoreProblem::damaged},
        {"header", [](const fs::path& f) {
             auto bytes = readAll(f);
             bytes.replace(0, 100, std::string(100, 'x'));
             writeAll(f, bytes);
         },
         "is not a Mornex database or is damaged. It was left untouched.", Plinth::StoreProblem::damaged},
        {"migration", [](const fs::path& f) { sql(f, "PRAGMA user_version = 0"); }, "could not be upgraded",
         Plinth::StoreProblem::cannotUpgrade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = makeStore(c.name);
        // The read marks only this device holds sit beside the store, as in the data folder.
        const auto queue = file.parent_path() / "tasks" / "todo-reads.json";
        fs::create_directories(queue.parent_path());
        writeAll(queue, R"(["9223372036854775807","9007199254740993"])");
        c.damage(file);
        const auto damaged = readAll(file);

        std::vector<StoreTrouble> asked;
        auto answer = [&](DamagedStoreChoice choice) {
            return [&asked, choice](const StoreTrouble& trouble) {
                asked.push_back(trouble);
                return choice;
            };
        };
        EXPECT_EQ(openStoreOrStartOver(file, answer(DamagedStoreChoice::quit)), nullptr);
        // Trying again is no answer to a damaged file: it is not offered, and means quit.
        EXPECT_EQ(openStoreOrStartOver(file, answer(DamagedStoreChoice::tryAgain)), nullptr);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[0].detail.find(c.words), std::string::npos) << asked[0].detail;
        EXPECT_EQ(asked[0].problem, c.problem);
        EXPECT_TRUE(asked[0].canStartOver());
        EXPECT_FALSE(asked[0].canTryAgain());
        EXPECT_EQ(readAll(file), damaged);

        const auto when = std::chrono::system_clock::now();
        auto store = openStoreOrStartOver(file, answer(DamagedStoreChoice::startOver), [&] { return when; });
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(asked.size(), 3u);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().find("-damaged-") != std::string::npos) aside.push_back(entry.path());
        std::sort(aside.begin(), aside.end());
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(aside[0].extension(), ".sqlite");
        EXPECT_EQ(readAll(aside[0]), damaged);
        EXPECT_EQ(readAll(queue), R"(["9223372036854775807","9007199254740993"])");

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
    // A stray shared-memory file at the first free name would be taken for the moved store's.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto strayName = folder / ("Mornex-damaged-" + std::string(stamp) + ".sqlite");
    writeAll(strayName.string() + "-shm", "stray");
    for (const char* round : {"first", "second"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) writeAll(file.string() + suffix, std::string(round) + suffix);
        moved.push_back(Plinth::setStoreAside(file, when));
        EXPECT_NE(moved.back(), strayName);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(file.string() + suffix));
            EXPECT_EQ(readAll(moved.back().string() + suffix), std::string(round) + suffix);
        }
    }
    EXPECT_NE(moved[0], moved[1]);
    EXPECT_EQ(readAll(moved[0]), "first");
    EXPECT_EQ(readAll(strayName.string() + "-shm"), "stray");
}

TEST(StoreStartup, AStoreOfANewerVersionOnlyOffersToQuit) {
    const auto file = makeStore("newer");
    sql(file, "PRAGMA user_version = 9999");
    std::optional<StoreTrouble> asked;
    EXPECT_EQ(openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
                  asked = trouble;
                  return DamagedStoreChoice::startOver;
              }),
              nullptr);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->problem, Plinth::StoreProblem::newerVersion);
    EXPECT_FALSE(asked->canStartOver());
    EXPECT_FALSE(asked->canTryAgain());
    EXPECT_TRUE(fs::exists(file));
}

namespace {

// A small file system of its own, so the disk can fill up or turn read-only for real. Mounting
// needs root; without it the test is skipped.
class SmallDisk {
public:
    explicit SmallDisk(fs::path where) : where_(std::move(where)) {
        fs::create_directories(where_);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", where_.c_str(), "tmpfs", 0, kOptions) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // A store let go of on another thread (a context's executor ends on a thread of its own)
    // may hold its files a moment longer, and the file system stays busy until it lets go.
    bool setReadOnly(bool readOnly) {
        const auto until = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
        for (;;) {
            if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), kOptions) == 0) return true;
            if (errno != EBUSY || std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Fills what is left with a file, and answers it.
    fs::path fill() const {
        const auto filler = where_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, '\0');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        return filler;
    }

private:
    static constexpr const char* kOptions = "size=2m,mode=0700";
    fs::path where_;
    bool mounted_ = false;
};

// The bytes of a healthy store one version behind: opening it upgrades it, which writes.
std::string storeNeedingUpgrade() {
    const auto file = makeStore("needing-upgrade");
    sql(file, "DROP TRIGGER ArticleUnread_tally_insert; DROP TRIGGER ArticleUnread_tally_delete; "
              "DROP TRIGGER ArticleUnread_tally_update; DROP TABLE UnreadTally; "
              "DROP TRIGGER Article_pending_delete; DROP TABLE PendingMark; ALTER TABLE ArticleUnread DROP COLUMN kept; "
              "PRAGMA user_version = 3; VACUUM");
    return readAll(file);
}

} // namespace

TEST(StoreStartup, AFullOrReadOnlyDiskOffersTryAgainAndNeverSetsTheStoreAside) {
    // Two stores: one a version behind (opening it upgrades it), and a current one as a quit
    // leaves it, its log and shared-memory files beside it. The last connection to close
    // removes both; whatever the launch writes next (its running marker) takes the room they
    // leave, so the next connection cannot make them again.
    struct Store {
        std::string name;
        std::map<std::string, std::string> files;  // by suffix
    };
    std::vector<Store> stores{{"upgrade", {{"", storeNeedingUpgrade()}}}, {"after a quit", {}}};
    {
        const auto quit = makeStore("after-a-quit");
        sqlite3* open = nullptr;
        ASSERT_EQ(sqlite3_open(quit.c_str(), &open), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(open, "SELECT count(*) FROM FeedMO", nullptr, nullptr, nullptr), SQLITE_OK);
        for (const char* suffix : {"", "-wal", "-shm"}) stores[1].files[suffix] = readAll(quit.string() + suffix);
        sqlite3_close(open);
        ASSERT_FALSE(stores[1].files["-shm"].empty());
    }
    SmallDisk disk(fs::path(std::getenv("MORNEX_HOME")) / "small-disk");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const auto file = fs::path(std::getenv("MORNEX_HOME")) / "small-disk" / "Mornex.sqlite";

    struct Harm {
        const char* name;
        Plinth::StoreProblem problem;
        std::function<void()> harm;
        std::function<void()> mend;
    };
    fs::path filler;
    // Nothing may hold a file open for writing when the disk turns read-only.
    auto atRest = [] { Plinth::StoreCoordinator::waitForBackgroundCheckpoints(); };
    const std::vector<Harm> harms = {
        {"full disk", Plinth::StoreProblem::diskFull, [&] { filler = disk.fill(); }, [&] { fs::remove(filler); }},
        {"read-only disk", Plinth::StoreProblem::readOnly,
         [&] {
             atRest();
             ASSERT_TRUE(disk.setReadOnly(true));
         },
         [&] { ASSERT_TRUE(disk.setReadOnly(false)); }},
        // The file alone cannot be written, its folder can: SQLite then opens it read-only
        // without a word. (File modes do not stop root; a read-only mount of the file does.)
        {"read-only file", Plinth::StoreProblem::readOnly,
         [&] {
             atRest();
             ASSERT_EQ(::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr), 0);
             ASSERT_EQ(::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
         },
         [&] { ASSERT_EQ(::umount2(file.c_str(), MNT_DETACH), 0); }},
    };
    for (const auto& store : stores)
        for (const auto& h : harms) {
            SCOPED_TRACE(store.name + ", " + h.name);
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
            fs::remove(Plinth::runningMarker(file));
            for (const auto& [suffix, bytes] : store.files) writeAll(file.string() + suffix, bytes);
            const auto before = readAll(file);
            h.harm();

            // Start Over is refused for an intact file, whatever the answer: it stays as it was.
            std::vector<StoreTrouble> asked;
            auto refused = openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
                asked.push_back(trouble);
                return DamagedStoreChoice::startOver;
            });
            if (refused) {
                // What the launch does next with a store it was given.
                Plinth::markStoreInUse(file);
                EXPECT_NO_THROW(Plinth::UserStore::shared().getUser(*refused->viewContext()));
                refused.reset();
            }
            if (asked.size() != 1u) {
                ADD_FAILURE() << "asked " << asked.size() << " times";
                h.mend();
                continue;
            }
            EXPECT_EQ(asked[0].problem, h.problem) << asked[0].detail;
            EXPECT_FALSE(asked[0].canStartOver());
            EXPECT_TRUE(asked[0].canTryAgain());
            EXPECT_EQ(readAll(file), before);
            EXPECT_TRUE(setAside(file.parent_path()).empty());

            // Once the disk is mended, trying again opens (and upgrades) the same store, which
            // the launch then reads and writes.
            auto opened = openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
                asked.push_back(trouble);
                if (asked.size() == 2) h.mend();
                return DamagedStoreChoice::tryAgain;
            });
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(asked.size(), 2u);
            EXPECT_NO_THROW(Plinth::UserStore::shared().getUser(*opened->viewContext()));
            EXPECT_EQ(feedCount(*opened), 1);
            opened->backgroundContext()->performAndWait([&] {
                opened->backgroundContext()->insertNew<Plinth::FeedMO>()->setFeedID(9007199254740993LL);
                EXPECT_NO_THROW(opened->backgroundContext()->save());
            });
            EXPECT_EQ(feedCount(*opened), 2);
            EXPECT_TRUE(setAside(file.parent_path()).empty());
            opened.reset();
            atRest();
        }
}

TEST(StoreStartup, DamageFoundAfterAnUncleanEndIsToldOnceAndOfferedAtTheNextLaunch) {
    const auto file = makeStore("unclean-end");
    {
        Plinth::PersistenceController store(Plinth::mornexModel(), file);
        auto context = store.backgroundContext();
        context->performAndWait([&] {
            auto user = context->insertNew<Plinth::UserMO>();
            user->setUserID(9007199254740993LL);
            user->setUUID("7d5c0b3e-ändern-Konto");
            context->save();
        });
    }
    sql(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    const auto queue = file.parent_path() / "tasks" / "todo-reads.json";
    fs::create_directories(queue.parent_path());
    writeAll(queue, R"(["9223372036854775807"])");
    // A stray write over the feeds' page; the schema on the first page stays sound.
    mornex::test::overwriteStorePage(file, mornex::test::storePages(file, "FeedMO", false).at(0));
    // The last run was killed: it left its running marker.
    writeAll(Plinth::runningMarker(file), "4242\n");
    ASSERT_TRUE(Plinth::storeEndedUncleanly(file));

    auto store = openStoreOrStartOver(file, [](const StoreTrouble& trouble) {
        ADD_FAILURE() << "asked: " << trouble.detail;
        return DamagedStoreChoice::quit;
    });
    ASSERT_NE(store, nullptr);
    struct Told {
        std::mutex mutex;
        std::vector<std::string> doing;
        std::size_t count() {
            std::lock_guard lock(mutex);
            return doing.size();
        }
    };
    auto told = std::make_shared<Told>();
    // The launch holds the check back until its window shows the first counts.
    auto heldCheck = watchStoreHealth(file, true, [told](const std::string& doing) {
        EXPECT_TRUE(VIZidivuviv::isMainThread());
        std::lock_guard lock(told->mutex);
        told->doing.push_back(doing);
    });
    ASSERT_TRUE(heldCheck);
    EXPECT_TRUE(std::filesystem::exists(Plinth::runningMarker(file)));
    heldCheck();
    // The check in the background finds the damage; a statement that runs into it later tells no more.
    ASSERT_TRUE(mornex::test::waitUntil([&] { return told->count() == 1; }));
    EXPECT_NE(told->doing[0].find("check"), std::string::npos) << told->doing[0];
    store->backgroundContext()->performAndWait([&] {
        EXPECT_THROW(store->backgroundContext()->fetch(Plinth::FetchRequest<Plinth::FeedMO>()), MornexError);
    });
    mornex::test::drainMainQueue();
    EXPECT_EQ(told->count(), 1u);
    Plinth::setStoreDamageHandler(nullptr);
    store.reset();

    // The next launch (on the main thread, as the application's) offers to start over; the
    // marks only this device holds stay.
    std::vector<StoreTrouble> asked;
    store = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        return openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
            asked.push_back(trouble);
            return DamagedStoreChoice::startOver;
        });
    });
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].problem, Plinth::StoreProblem::damaged);
    EXPECT_TRUE(asked[0].foundWhileRunning);
    EXPECT_TRUE(asked[0].canStartOver());
    EXPECT_EQ(setAside(file.parent_path()).size(), 1u);
    EXPECT_EQ(Plinth::reportedDamage(file), std::nullopt);
    EXPECT_EQ(readAll(queue), R"(["9223372036854775807"])");
    EXPECT_EQ(feedCount(*store), 0);
    // The account the damaged store still named stays signed in, for the sync to fill the fresh one.
    store->backgroundContext()->performAndWait([&] {
        auto user = Plinth::UserStore::shared().getUser(*store->backgroundContext());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->userID(), 9007199254740993LL);
        EXPECT_EQ(user->uuid(), "7d5c0b3e-ändern-Konto");
    });
}

// A note of damage beside the store is anyone's to write: the store is checked before Start
// Over is offered, and a note that is no regular file is no note. Nothing holds the launch.
TEST(StoreStartup, ANoteOfDamageIsCheckedBeforeStartOverIsOffered) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& store)> plant;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"note on a sound store", [](const fs::path& f) {
             writeAll(Plinth::damageMarker(f), "while reading: database disk image is malformed\n");
         },
         false},
        {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(Plinth::damageMarker(f).c_str(), 0600), 0); }, false},
        {"link", [](const fs::path& f) { fs::create_symlink(f, Plinth::damageMarker(f)); }, false},
        // The feeds' index no longer matches its table: only the full check compares the two.
        {"damaged index", [](const fs::path& f) {
             sql(f, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE UNIQUE INDEX "
                    "FeedMO_feedID_unique ON FeedMO(Z_PK, feedID)' WHERE name = 'FeedMO_feedID_unique'");
             writeAll(Plinth::damageMarker(f), "while reading feeds: database disk image is malformed\n");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = makeStore(std::string("noted-") + c.name);
        c.plant(file);
        std::vector<StoreTrouble> asked;
        auto launch = std::async(std::launch::async, [&] {
            return openStoreOrStartOver(file, [&](const StoreTrouble& trouble) {
                asked.push_back(trouble);
                return DamagedStoreChoice::quit;
            });
        });
        if (launch.wait_for(test::scaled(std::chrono::seconds(30))) != std::future_status::ready) {
            ADD_FAILURE() << "the launch waits on the note";
            // Lets a reader stuck on the pipe go.
            ::close(::open(Plinth::damageMarker(file).c_str(), O_WRONLY | O_NONBLOCK));
        }
        auto store = launch.get();
        if (c.damaged) {
            EXPECT_EQ(store, nullptr);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].problem, Plinth::StoreProblem::damaged);
            EXPECT_TRUE(asked[0].canStartOver());
            EXPECT_NE(asked[0].detail.find("FeedMO_feedID_unique"), std::string::npos) << asked[0].detail;
            EXPECT_TRUE(Plinth::reportedDamage(file));
            continue;
        }
        EXPECT_TRUE(asked.empty()) << asked.front().detail;
        if (!store) {
            ADD_FAILURE() << "not opened";
            continue;
        }
        EXPECT_EQ(feedCount(*store), 1);
        EXPECT_EQ(Plinth::reportedDamage(file), std::nullopt);
        EXPECT_TRUE(setAside(file.parent_path()).empty());
    }
}

// The check of a store noted as damaged reads all of it: seconds on a large store. A window
// says the store is being checked while the check runs off the main thread, which keeps
// serving its events; the store opens once the check is done.
TEST(StoreStartup, TheCheckOfANotedStoreIsShownWhileTheMainThreadRunsOn) {
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { applyDevPalette(); });
    const auto file = makeStore("noted-check-window");
    writeAll(Plinth::damageMarker(file), "while reading: database disk image is malformed\n");
    // Another program holds the store for now: the check waits for it, so it is seen running.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode = EXCLUSIVE; UPDATE FeedMO SET feedID = feedID", nullptr, nullptr, nullptr),
              SQLITE_OK);
    struct Release {
        sqlite3*& db;
        void operator()() { sqlite3_close(std::exchange(db, nullptr)); }
        ~Release() { (*this)(); }
    } release{holder};

    auto launch = std::async(std::launch::async, [&] {
        return VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            return openStoreOrStartOver(file, [](const StoreTrouble& trouble) {
                ADD_FAILURE() << "asked: " << trouble.detail;
                return DamagedStoreChoice::quit;
            });
        });
    });
    auto checkWindow = [] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "storeCheckWindow" && widget->isVisible()) return widget;
        return static_cast<QWidget*>(nullptr);
    };
    // Asked of the main thread while the check runs: it answers.
    ASSERT_TRUE(mornex::test::waitUntil([&] { return VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return checkWindow() != nullptr; }); }));
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        auto* window = checkWindow();
        auto* bar = window->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), 0);  // busy: how far is not known
        EXPECT_NE(window->findChild<QLabel*>()->text().indexOf("Checking"), -1);
        // It stays until the check is done.
        window->close();
        EXPECT_TRUE(window->isVisible());
        const QString pictures = qEnvironmentVariable("MORNEX_TEST_PICTURES");
        if (!pictures.isEmpty()) window->grab().save(pictures + "/checking.png");
    });
    EXPECT_EQ(launch.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release();
    ASSERT_EQ(launch.wait_for(test::scaled(std::chrono::seconds(30))), std::future_status::ready);
    auto store = launch.get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(feedCount(*store), 1);
    EXPECT_EQ(Plinth::reportedDamage(file), std::nullopt);
    EXPECT_EQ(VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] { return checkWindow(); }), nullptr);
}

TEST(StoreStartup, TheQuestionOffersWhatTheTroubleAllows) {
    // Clicks the button once the box is on screen, after noting the buttons it offers.
    struct Seen {
        QStringList buttons;
        QString defaultButton;
    };
    auto click = [](const QString& text, Seen& seen, const QString& picture) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, text, &seen, picture] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                for (auto* button : box->buttons())
                    if (!button->text().isEmpty() && !button->text().startsWith("Show Details")) seen.buttons << button->text();
                seen.buttons.sort();
                if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
                if (!picture.isEmpty()) box->grab().save(picture);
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
    struct Case {
        const char* name;
        StoreTrouble trouble;
        QStringList buttons;
        const char* defaultButton;
        const char* click;
        DamagedStoreChoice choice;
    };
    const std::vector<Case> cases = {
        {"damaged", {Plinth::StoreProblem::damaged, "database disk image is malformed", true},
         {"Quit", "Start Over"}, "Quit", "Start Over", DamagedStoreChoice::startOver},
        {"damaged-quit", {Plinth::StoreProblem::damaged, "file is not a database"},
         {"Quit", "Start Over"}, "Quit", "Quit", DamagedStoreChoice::quit},
        {"full", {Plinth::StoreProblem::diskFull, "database or disk is full"},
         {"Quit", "Try Again"}, "Try Again", "Try Again", DamagedStoreChoice::tryAgain},
        {"read-only", {Plinth::StoreProblem::readOnly, "attempt to write a readonly database"},
         {"Quit", "Try Again"}, "Try Again", "Quit", DamagedStoreChoice::quit},
        {"newer", {Plinth::StoreProblem::newerVersion, "store version 9999"}, {"Quit"}, "Quit", "Quit",
         DamagedStoreChoice::quit},
    };
    // MORNEX_TEST_PICTURES: a folder that receives a picture of each box (MORNEX_DEV_DARK=1: in
    // the dark palette).
    const QString pictures = qEnvironmentVariable("MORNEX_TEST_PICTURES");
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] { applyDevPalette(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const auto choice = VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
            click(c.click, seen, pictures.isEmpty() ? QString() : pictures + "/" + c.name + ".png");
            return askAboutDamagedStore(c.trouble);
        });
        EXPECT_EQ(choice, c.choice);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        // Never a raw status as the message: that goes to the details.
        EXPECT_EQ(describe(c.trouble).message.find(c.trouble.detail), std::string::npos);
    }
}

TEST(StoreStartup, DamageFoundWhileRunningIsToldWithoutStoppingTheWindow) {
    const QString pictures = qEnvironmentVariable("MORNEX_TEST_PICTURES");
    QStringList buttons;
    QString details;
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([&] {
        tellAboutDamagedStore("running SELECT Z_PK FROM FeedMO");
        QMessageBox* shown = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) shown = box;
        ASSERT_NE(shown, nullptr);
        // Not modal: the window stays usable, and the box goes away with its last click.
        EXPECT_EQ(shown->windowModality(), Qt::NonModal);
        for (auto* button : shown->buttons())
            if (!button->text().startsWith("Show Details")) buttons << button->text();
        buttons.sort();
        details = shown->detailedText();
        if (!pictures.isEmpty()) shown->grab().save(pictures + "/told.png");
        for (auto* button : shown->buttons())
            if (button->text() == "Continue") button->click();
    });
    EXPECT_EQ(buttons, (QStringList{"Continue", "Quit"}));
    EXPECT_TRUE(details.contains("FeedMO"));
    mornex::test::drainMainQueue();
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                EXPECT_FALSE(box->isVisible());
            }
    });
}
