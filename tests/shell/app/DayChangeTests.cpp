// Today in the application as the program assembles it, across a day change: at midnight (the
// wall clock and the timers move on together), on a wake into a later day (the wall clock
// moved while the timers stood still, as they do while the machine sleeps) and when the wall
// clock is set, Today's list, its count in the sidebar and in the window, and the total agree
// on the new day without a relaunch. The sync is held meanwhile: the day watch alone does it.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "app/sidebar/SidebarModel.h"
#include "platform/system/WallClockWatcher.h"

#include <QTest>

#include <atomic>
#include <ctime>
#include <set>

using namespace app_window_test;

namespace {

// Local time of 2026-06-15 (the fixture's today) plus `days`, at that hour, minute and second.
Plinth::Date local(int days, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 5;
    tm.tm_mday = 15 + days;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return Plinth::Date{static_cast<double>(std::mktime(&tm))};
}

constexpr std::int64_t lateYesterday = 9007199254790001;     // day 0, 23:30
constexpr std::int64_t atMidnight = lateYesterday + 1;       // day 1, 00:00:00 exactly
constexpr std::int64_t justAfterMidnight = lateYesterday + 2;  // day 1, 00:00:40
constexpr std::int64_t dayAfter = lateYesterday + 3;          // day 2, 00:02
constexpr std::int64_t weekBefore = lateYesterday + 4;        // day -7, noon

class DayChangeTest : public SidebarAppTest {
protected:
    void SetUp() override {
        SidebarAppTest::SetUp();
        wall = local(0, 23, 50).secondsSince1970;
        Plinth::ArticlesStore::shared().setClock([this] { return Plinth::Date{wall.load()}; });
        const std::vector<std::tuple<std::int64_t, std::int64_t, Plinth::Date>> articles = {
            {lateYesterday, aurora, local(0, 23, 30)},
            {atMidnight, compiler, local(1, 0, 0)},
            {justAfterMidnight, nordlicht, local(1, 0, 0, 40)},
            {dayAfter, circuit, local(2, 0, 2)},
            {weekBefore, kernel, local(-7, 12, 0)},
        };
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            for (const auto& [id, feed, when] : articles) {
                auto a = article(id, feed, when.secondsSince1970);
                a["title"] = "Mitternacht " + std::to_string(id) + " — 真夜中 über die Grenze";
                Plinth::Article::from(a, ctx);
            }
        });
    }
    void TearDown() override {
        Plinth::ArticlesStore::shared().setClock([] { return testNow(); });
        SidebarAppTest::TearDown();
    }

    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    ArticleListVC* list() { return dynamic_cast<ArticleListVC*>(articleList()); }
    QModelIndex todayRow() {
        return model()->match(model()->index(0, 0), Qt::DisplayRole, "Today", 1, Qt::MatchFixedString).value(0);
    }

    // What the window says of Today: its rows (identifiers, in order), the list's count (the
    // window's subtitle), the sidebar's counter and the coordinator's total. Main thread.
    struct Today {
        std::string rows;
        std::uint64_t listCount = 0, total = 0;
        std::string sidebar;
    };
    Today today() {
        Today t;
        auto view = store->viewContext();
        for (const auto& id : list()->model()->ids()) {
            auto a = Plinth::Managed::object<Plinth::Article>(id, *view);
            t.rows += (a ? a->identifier().value_or("?") : std::string("(gone)")) + " ";
        }
        t.listCount = list()->unreadCount();
        t.total = app->coordinator->totalToday();
        t.sidebar = model()->data(todayRow(), SidebarModel::CounterRole).toString().toStdString();
        return t;
    }
    // Waits until Today shows these rows with this count everywhere.
    void expectToday(const std::string& rows, std::uint64_t count, const char* what) {
        const bool reached = test::waitUntil([&] {
            settle();
            return onMain([&] {
                const auto t = today();
                return list()->hasSnapshot() && !list()->isProcessing() && t.rows == rows && t.listCount == count &&
                       t.total == count && t.sidebar == std::to_string(count);
            });
        });
        const auto t = onMain([&] { return today(); });
        EXPECT_TRUE(reached) << what << ": the list shows " << t.rows << "(wanted " << rows << "), the window counts "
                             << t.listCount << ", the total is " << t.total << ", the sidebar says \"" << t.sidebar
                             << "\" (wanted " << count << ")";
    }
    // The launch's own sync ends; every sync after it waits for the service until released, so
    // no sync's refresh moves Today on in the day watch's place.
    void launchAndHoldTheSync() {
        launch();
        auto sync = SyncTask::registered();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated().has_value(); });
        }));
        service->injectReply("POST", "/2026.2/sync", test::ServiceReply::stall());
    }
    void releaseTheSync() {
        service->clearInjectedReplies();
        service->releaseStalledReplies();
        auto sync = SyncTask::registered();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning();
        }));
    }

    bool isRead(std::int64_t identifier) {
        auto ctx = store->temporaryContext("day-read", false);
        return ctx->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(identifier), false, *ctx);
            return a && a->metadata() && a->metadata()->isRead();
        });
    }

    std::atomic<double> wall{0};
};

TEST_F(DayChangeTest, TodayMovesToTheNewDayAtMidnightAndOnAWakeIntoALaterDay) {
    launchAndHoldTheSync();
    onMain([&] { click(todayRow()); });
    const std::string yesterdays = std::to_string(lateYesterday) + " ";
    expectToday(yesterdays, 1, "at 23:50");

    // Mark All as Read on Today marks the day's article and not the one stamped at the next
    // midnight, which is in neither the list nor the count.
    onMain([&] { app->delegate->command("markAllRead:")->trigger(); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return isRead(lateYesterday);
    })) << "Mark All as Read on Today marked nothing";
    settle();
    EXPECT_FALSE(isRead(atMidnight)) << "Mark All as Read on Today marked the article stamped at the next midnight";
    expectToday(yesterdays, 0, "after Mark All as Read");

    // Midnight passes with the app open: the wall clock and the timers move on together.
    wall = local(1, 0, 1).secondsSince1970;
    advance(11 * 60);
    expectToday(std::to_string(justAfterMidnight) + " " + std::to_string(atMidnight) + " ", 2, "at 00:01 of the next day");

    // The machine sleeps and wakes a day later: the wall clock moved, the timers did not.
    wall = local(2, 0, 5).secondsSince1970;
    onMain([&] {
        app->delegate->willSleep();
        app->delegate->didWakeup();
    });
    expectToday(std::to_string(dayAfter) + " ", 1, "on waking at 00:05 a day later");
    releaseTheSync();
}

// Counts the paints of a widget.
class RowPaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The wall clock set two days forward, with no sleep and no midnight on the timers: Today
// follows within a second, and the rows of the list shown draw their dates again.
TEST_F(DayChangeTest, TodayFollowsAWallClockSetForwardWithinASecond) {
    launchAndHoldTheSync();
    ASSERT_TRUE(onMain([&] { return app->delegate->wallClockWatcher() && app->delegate->wallClockWatcher()->isWatching(); }));
    // Today's article read: the day's count is 0 before the clock is set.
    onMain([&] { click(todayRow()); });
    expectToday(std::to_string(lateYesterday) + " ", 1, "at 23:50");
    onMain([&] { app->delegate->command("markAllRead:")->trigger(); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return isRead(lateYesterday);
    }));
    expectToday(std::to_string(lateYesterday) + " ", 0, "after Mark All as Read");
    // A feed's list: the rows whose dates must be drawn anew ("in 1 day" becomes "3 minutes ago").
    onMain([&] { click(row(SidebarNodeKind::feed, circuit)); });
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return onMain([&] { return list()->hasSnapshot() && list()->model()->rowCount() == 1; });
    }));
    settle();
    auto* counter = onMain([&] {
        auto* c = new RowPaintCounter;  // of the main thread, as the viewport is
        table()->viewport()->installEventFilter(c);
        return c;
    });
    ASSERT_EQ(onMain([&] { return app->coordinator->totalToday(); }), 0u);

    wall = local(2, 0, 5).secondsSince1970;
    onMain([&] { emit app->delegate->wallClockWatcher()->clockWasSet(); });
    // Within a second of the clock: the count, the sidebar and the rows' dates.
    const auto until = clock->now() + std::chrono::seconds(1);
    auto todayCount = [&] {
        return onMain([&] {
            return std::make_pair(app->coordinator->totalToday(),
                                  model()->data(todayRow(), SidebarModel::CounterRole).toString().toStdString());
        });
    };
    const bool counted = test::waitUntil([&] {
        if (clock->now() < until) advance(0.05);
        else test::drainMainQueue();
        return todayCount() == std::make_pair(std::uint64_t(1), std::string("1")) && counter->paints > 0;
    });
    EXPECT_TRUE(counted && clock->now() <= until + std::chrono::milliseconds(100))
        << "a second after the clock was set: Today counts " << todayCount().first << ", the sidebar says \""
        << todayCount().second << "\", the list's rows were drawn " << counter->paints << " times";
    onMain([&] { delete counter; });
    // Today shown then is the new day's.
    onMain([&] { click(todayRow()); });
    expectToday(std::to_string(dayAfter) + " ", 1, "Today selected after the clock was set");
    releaseTheSync();
}

} // namespace
