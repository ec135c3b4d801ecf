// What a listening screen reader costs the main thread: the Unread list of the generated store
// (1,000,000 articles, 100,000 unread) between the sidebar and the reader, the keyboard in the list, Down pressed
// 200 times, each article shown (its content: a heading and twelve paragraphs with links) and
// painted before the next key.
// - ArrowThrough200Rows reports the longest stretch the main thread's event loop was held
//   ("mainStall_ms"), the most processor time the main thread spent in one stretch
//   ("mainBusy_ms"), and whether the toolkit's accessibility was active ("accessibility").
//
// The listener is outside the process, as a screen reader is: scripts/bench-screen-reader runs
// this program twice on a private display and accessibility bus, once alone and once with
// bench/screen_reader_listener.py registered for every event, and prints both.
//
// Run: scripts/bench-screen-reader   (a Release build)

#include "bench/GeneratedStore.h"
#include "bench/MainThreadSupport.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListVC.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/Accessibility.h"
#include "app/reader/ArticleController.h"
#include "platform/Plinth/model/Article.h"
#include "app/shell/Panes.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/system/Keychain.h"
#include "platform/system/SettingsKeys.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QWidget>

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace mornex;
using namespace mornex_bench;
using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

constexpr int kSteps = 200;

std::shared_ptr<MacCoordinator> coordinator;
std::shared_ptr<ArticleListVC> list;
std::shared_ptr<ArticleController> reader;
QWidget* window = nullptr;

// Content for the articles the walk shows: a heading and twelve paragraphs, two links each.
void addContent(const std::string& path, std::vector<Plinth::ObjectID> unread) {
    std::sort(unread.begin(), unread.end(), [](const auto& a, const auto& b) { return a.rowID() > b.rowID(); });
    unread.resize(std::min<std::size_t>(unread.size(), kSteps + 20));
    Sql sql(path);
    sql.exec("BEGIN");
    sqlite3_stmt* node = sql.prepare("INSERT INTO ArticleContent(articleID, type, content, level, position) VALUES(?,?,?,?,?)");
    sqlite3_stmt* range = sql.prepare("INSERT INTO ArticleContentRange(rangeValue, element, url, content) VALUES(?,?,?,?)");
    std::mt19937 rng(7);
    for (const auto& id : unread) {
        const std::string identifier = std::to_string(10'000'000 + id.rowID());
        for (int i = 0; i < 13; ++i) {
            const std::string text = i == 0 ? words(rng, 4) : words(rng, 30) + ". " + words(rng, 28) + ".";
            bindText(node, 1, identifier);
            bindText(node, 2, i == 0 ? "h2" : "p");
            bindText(node, 3, text);
            sqlite3_bind_int(node, 4, i == 0 ? 2 : 0);
            sqlite3_bind_int(node, 5, i);
            Sql::step(node);
            if (i == 0) continue;
            const auto content = sqlite3_last_insert_rowid(sql.db);
            for (int link = 0; link < 2; ++link) {
                bindText(range, 1, "{" + std::to_string(10 + link * 60) + ", 12}");
                bindText(range, 2, "a");
                bindText(range, 3, "https://news.example/" + identifier + "/" + std::to_string(i * 2 + link));
                sqlite3_bind_int64(range, 4, content);
                Sql::step(range);
            }
        }
    }
    sqlite3_finalize(node);
    sqlite3_finalize(range);
    sql.exec("COMMIT");
}

std::string shownIdentifier() {
    const auto& a = reader->article();
    return a && a->identifier() ? *a->identifier() : std::string();
}

bool readerSettled() { return reader->article() && !reader->isProcessing(); }

void pressDown() {
    auto* view = list->tableView();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QApplication::sendEvent(view, &release);
}

void BM_ArrowThrough200Rows(benchmark::State& state) {
    StallMeter meter;
    double worstStall = 0, worstBusy = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // From the list's first row, the keyboard in the list.
        runOnMainQueueWithoutDeadlocking([] {
            auto* view = list->tableView();
            view->setFocus(Qt::OtherFocusReason);
            view->setCurrentIndex(view->model()->index(0, 0));
        });
        waitFor([] { return runOnMainQueueWithoutDeadlocking([] { return readerSettled(); }); });
        runOnMainQueueWithoutDeadlocking([] { window->repaint(); });
        meter.reset();
        state.ResumeTiming();
        for (int step = 0; step < kSteps; ++step) {
            const std::string before = runOnMainQueueWithoutDeadlocking([] { return shownIdentifier(); });
            runOnMainQueueWithoutDeadlocking([] { pressDown(); });
            waitFor([&] {
                return runOnMainQueueWithoutDeadlocking([&] {
                    if (shownIdentifier() == before || !readerSettled()) return false;
                    window->repaint();
                    return true;
                });
            });
        }
        worstStall = std::max(worstStall, meter.longestMs());
        worstBusy = std::max(worstBusy, meter.longestBusyMs());
    }
    state.counters["mainStall_ms"] = worstStall;
    // The main thread's own processor time in its longest stretch: on a busy machine the stall
    // also holds the wait for a core.
    state.counters["mainBusy_ms"] = worstBusy;
    state.counters["accessibility"] = runOnMainQueueWithoutDeadlocking([] { return QAccessible::isActive() ? 1.0 : 0.0; });
}

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksOffMainThread<QApplication>(argc, argv, "bench_screen_reader", [] {
        Fixture f;
        generate(f);
        std::fprintf(stderr, "Generated %d articles in %.1f s\n", kArticles, f.generationSeconds);
        addContent(f.path, f.unreadIDs);
        Plinth::PersistenceController::setShared(f.controller);
        KeychainBackend::setShared(std::make_shared<InMemoryKeychainBackend>());
        VIZidivuviv::OperationsManager::shared().add(std::make_shared<DiscardingReadTask>());
        Keys::unreadFeedSorting().setValue(FeedSorting::unreadLatestFirst);
        Keys::showMarkReadPrompt().setValue(false);
        Keys::showArticleCoverImages().setValue(false);
        MornexArticleReader::ImageSource::setShared(std::make_shared<MornexArticleReader::LocalImageSource>());
        AppDelegate delegate;
        AppDelegate::setShared(&delegate);
        auto split = std::make_shared<SplitVC>();
        runOnMainQueueWithoutDeadlocking([&] {
            // The panes as the window makes them, with the application's accessible rows.
            installAccessibleInterfaces();
            coordinator = MacCoordinator::sharedPointer();
            const Pane sidebar = makeSidebarPane();
            list = ArticleListVC::create(coordinator);
            reader = std::make_shared<ArticleController>(coordinator);
            connectPanes({list, list->view()}, {reader, reader->view()});
            split->splitViewItems = {sidebar.controller, list, reader};
            coordinator->start(split);
            window = new QWidget;
            window->setAccessibleName("Mornex");
            auto* layout = new QHBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(sidebar.view);
            layout->addWidget(list->view());
            layout->addWidget(reader->view(), 1);
            sidebar.view->setFixedWidth(240);
            list->view()->setFixedWidth(420);
            window->resize(1400, 900);
            window->show();
            window->activateWindow();
        });
        waitFor([] {
            return runOnMainQueueWithoutDeadlocking(
                [] { return coordinator->feeds().size() == kFeeds && coordinator->totalUnread() > 0; });
        });
        waitFor([&] {
            return runOnMainQueueWithoutDeadlocking(
                [&] { return list->model()->rowCount() == static_cast<int>(f.unreadIDs.size()); });
        });
        benchmark::RegisterBenchmark("ArrowThrough200Rows", BM_ArrowThrough200Rows)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(5);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        runOnMainQueueWithoutDeadlocking([&] {
            delete window;
            split->splitViewItems.clear();
            list.reset();
            reader.reset();
            coordinator.reset();
        });
        AppDelegate::setShared(nullptr);
        f.controller.reset();
        Plinth::PersistenceController::setShared(nullptr);
    });
}
