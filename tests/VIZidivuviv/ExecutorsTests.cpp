/*
 * Exercises the serial executor, the main-thread helpers and the app folders through their visible
 * effects. The test bodies run off the main thread, so they may block on a result while the main
 * thread's loop keeps serving calls. State shared between threads is either atomic or touched on
 * the main thread alone. Where a result arrives later, the test polls with waitUntil before it
 * checks anything.
 */
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

using namespace VIZidivuviv;

TEST(SerialExecutor, RunsJobsInOrderAndNestedRunRunsInline) {
    SerialExecutor exec("test");
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) exec.post([&seen, i] { seen.push_back(i); });
    // Besides nesting, this call is a barrier: jobs run in order, so once run() returns the 100
    // posted jobs are done and seen can be read here without a lock. The inner run gives 7 and the
    // outer adds 1, hence 8. An inner run that queued itself behind the job it was called from
    // would never return.
    const int nested = exec.run([&exec] { return exec.run([] { return 7; }) + 1; });
    EXPECT_EQ(nested, 8);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialExecutor, RunPassesErrorsToTheCaller) {
    SerialExecutor exec("errors");
    EXPECT_THROW(exec.run([]() -> int { throw mornex::makeError("boom", 500); }), mornex::MornexError);
}

TEST(SerialExecutor, ExecutorReleasedByItsOwnJobWindsDownCleanly) {
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        auto exec = std::make_shared<SerialExecutor>("owned-by-job");
        // The job holds a shared_ptr to the executor that runs it, so the executor can be
        // destroyed from within its own job.
        exec->post([keep = exec, &done] { ++done; });
        exec.reset();  // the job's capture is now the last owner
    }
    ASSERT_TRUE(mornex::test::waitUntil([&] { return done == 20; }));
}

TEST(MainThread, WorkerHopsToMainAndBackWithoutDeadlock) {
    EXPECT_FALSE(isMainThread());
    SerialExecutor exec("hop");
    // executor -> main -> result, many times, while the main thread keeps running its loop
    for (int i = 0; i < 50; ++i) {
        // Two threads wait here at once: this one for the executor, and the executor for the main
        // thread.
        const bool onMain = exec.run([] { return runOnMainQueueWithoutDeadlocking([] { return isMainThread(); }); });
        EXPECT_TRUE(onMain);
    }
    // on the main thread the helper runs directly, even nested
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([] { return runOnMainQueueWithoutDeadlocking([] { return 3; }); }), 3);
}

TEST(RunAsync, DeliversValueOrErrorOnTheMainThread) {
    std::atomic<int> value{0};
    std::atomic<bool> deliveredOnMain{false}, failed{false};
    runOnMainQueueWithoutDeadlocking([&] {
        runAsync([] { return 41 + 1; }, [&](std::optional<int> v, std::exception_ptr e) {
            // Stored before value, because the wait below ends on value and deliveredOnMain is
            // read right after it.
            deliveredOnMain = isMainThread();
            value = (v && !e) ? *v : -1;
        });
        runAsync([] { throw mornex::makeError("nope", 400); }, [&](std::exception_ptr e) { failed = e != nullptr; });
    });
    ASSERT_TRUE(mornex::test::waitUntil([&] { return value != 0 && failed; }));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(deliveredOnMain);
}

TEST(AppPaths, FoldersLiveUnderMornexHomeAndArePrivate) {
    const auto data = mornex::dataSubdirectory("logs");
    // A data subdirectory sits two levels below the test home, the configuration folder one level.
    EXPECT_EQ(data.parent_path().parent_path().string(), mornex::test::testHome());
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(mornex::configDirectory().parent_path().string(), mornex::test::testHome());
}

namespace {

// paints is a plain int changed by the main thread's paint events, so the test reads it on that
// thread too.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

// Work queued behind what is pending lets the calls queued after it go first, and runs after
// the repaint a widget asked for before it.
TEST(MainThread, WorkPostedAfterPendingRunsBehindQueuedCallsAndRepaints) {
    std::vector<std::string> order;  // main thread only
    auto widget = runOnMainQueueWithoutDeadlocking([] {
        auto* w = new PaintCounter;
        w->resize(120, 80);
        w->show();
        return w;
    });
    // The first paint caused by show() must be over, or it could be mistaken for the repaint
    // requested below.
    ASSERT_TRUE(mornex::test::waitUntil(
        [&] { return runOnMainQueueWithoutDeadlocking([&] { return widget->paints > 0; }); }));
    // Queuing everything inside one main-thread call keeps the loop from running any of it until
    // the whole set is in place.
    runOnMainQueueWithoutDeadlocking([&] {
        const int before = widget->paints;
        widget->update();
        postToMainAfterPending([&order, widget, before] {
            order.push_back(widget->paints > before ? "after pending, repainted" : "after pending, not repainted");
        });
        postToMain([&order] { order.push_back("queued"); });
    });
    ASSERT_TRUE(mornex::test::waitUntil([&] { return runOnMainQueueWithoutDeadlocking([&] { return order.size() == 2; }); }));
    EXPECT_EQ(runOnMainQueueWithoutDeadlocking([&] { return order; }),
              (std::vector<std::string>{"queued", "after pending, repainted"}));
    // From another thread it hops to the main thread first, then queues the same way.
    std::atomic<bool> onMain{false};
    postToMainAfterPending([&onMain] { onMain = isMainThread(); });
    EXPECT_TRUE(mornex::test::waitUntil([&] { return onMain.load(); }));
    runOnMainQueueWithoutDeadlocking([widget] { delete widget; });
}
