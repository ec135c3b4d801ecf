#pragma once

// The article list in the split view of a real coordinator, over a store on real SQLite
// files with three feeds (two in folder 10), a smart folder over titles with "match", and
// the articles below; widgets run offscreen on the main thread while the tests run on the
// test thread and hand their view work to the main thread (ui), time on a manual clock.
//   feed 1 "One":   101 unread (1 h ago, by Ann), 102 unread (25 h), 103 read (2 h), 104 unread filtered (3 h)
//   feed 2 "Two":   201 unread "A Match" (10 min), 202 read bookmarked "Old Match" (48 h),
//                   203 unread filtered "Hidden Match" (4 h)
//   feed 3 "Three": 301 unread "Fish &#38; Chips" (72 h), 302 unread "Salt &amp; Pepper" (73 h)

#include "tests/coordinator/CoordinatorTestSupport.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ArticleListVC.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/system/SettingsKeys.h"

#include <QListView>

namespace articles_test {

using namespace mornex;
using coordinator_test::testNow;

constexpr double kMinute = 60;
constexpr double kHour = 3600;

// View work from the test thread, on the main thread.
template <class F>
auto ui(F&& fn) {
    return coordinator_test::onMain(std::forward<F>(fn));
}

class ArticleListTest : public coordinator_test::CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        Keys::feedSorting().reset();
        Keys::unreadFeedSorting().reset();
        Keys::summaryPreviewLines().reset();
        Keys::showMarkReadPrompt().reset();
        readTask = addReadTask();
        // Favicons are asked of the local service (which has none), never of the outside.
        Plinth::feedIconProxyBaseKey().setValue(service->baseURL() + "/favicon?host=");
        const double now = testNow().secondsSince1970;
        inBackground([now](Plinth::ManagedObjectContext& ctx) {
            auto folder = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}}, ctx);
            Plinth::FeedMO::from({{"id", 1}, {"title", "One"}, {"url", "https://one.example/feed"}}, ctx)->setFolder(folder);
            Plinth::FeedMO::from({{"id", 2}, {"title", "Two"}}, ctx)->setFolder(folder);
            Plinth::FeedMO::from({{"id", 3}, {"title", "Three"}}, ctx);
            Plinth::SmartFolderMO::from({{"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS[c] 'match'"}}, ctx);
            auto add = [&](int id, int feed, double ago, bool read = false, bool bookmarked = false,
                           std::optional<std::string> title = std::nullopt, bool filtered = false) {
                auto json = article(id, feed, now - ago, read, bookmarked);
                if (title) json["title"] = *title;
                if (id == 101) json["author"] = "Ann";
                json["url"] = "https://example.com/" + std::to_string(id);
                auto a = Plinth::Article::from(json, ctx);
                if (filtered) a->metadata()->setIsFiltered(true);
            };
            add(101, 1, 1 * kHour);
            add(102, 1, 25 * kHour);
            add(103, 1, 2 * kHour, true);
            add(104, 1, 3 * kHour, false, false, std::nullopt, true);
            add(201, 2, 10 * kMinute, false, false, "A Match");
            add(202, 2, 48 * kHour, true, true, "Old Match");
            add(203, 2, 4 * kHour, false, false, "Hidden Match", true);
            add(301, 3, 72 * kHour, false, false, "Fish &#38; Chips");
            add(302, 3, 73 * kHour, false, false, "Salt &amp; Pepper");
        });
        // The service knows the articles too, for bookmarks.
        service->withState([](test::ServiceState& s) {
            for (int id : {101, 102, 103, 104, 201, 202, 203, 301, 302}) s.articles.push_back({{"id", id}, {"feedID", id / 100}});
        });
        ui([&] {
            split = std::make_shared<SplitVC>();
            list = ArticleListVC::create(coordinator);
            list->beep = [this] { ++beeps; };
            list->errorPresenter = [this](const std::exception_ptr&) { ++errors; };
            reader = std::make_shared<ArticleVC>();
            split->splitViewItems = {std::make_shared<SidebarVC>(), list, reader};
            coordinator->start(split);
        });
        advance(0.25);
        ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return coordinator->feeds().size() == 3 && coordinator->totalUnread() == 5; }); }));
        ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return !coordinator->needsUpdateCounters(); }); }));
        ui([&] {
            list->view()->resize(700, 900);
            list->view()->show();
        });
    }

    void TearDown() override {
        ui([&] {
            if (list && list->view()) list->view()->hide();
            split->splitViewItems.clear();
            list.reset();
        });
        CoordinatorTest::TearDown();
    }



    // Shows a list as the coordinator does and waits for its first rows.
    void show(ListObject object) {
        ui([&] { list->updateRepresentedObject(std::move(object)); });
        advance(0.1);
        ASSERT_TRUE(test::waitUntil([&] { return ui([&] { return !list->isProcessing() && list->hasSnapshot(); }); }));
        test::drainMainQueue();
    }

    // The identifiers of the rows, in order.
    // Rows are read off the main thread: these wait for them.
    void waitForRows() {
        ASSERT_TRUE(test::waitUntil([&] {
            return ui([&] {
                bool all = true;
                for (int r = 0; r < list->model()->rowCount(); ++r) all = list->model()->isRowLoaded(r) && all;
                for (int r = 0; r < list->model()->rowCount(); ++r) list->model()->row(r);
                return all;
            });
        }));
    }
    std::vector<std::string> rows() {
        waitForRows();
        return ui([&] {
            std::vector<std::string> out;
            for (int r = 0; r < list->model()->rowCount(); ++r) {
                const auto* row = list->model()->row(r);
                out.push_back(row ? row->identifier : "?");
            }
            return out;
        });
    }
    ArticleRowContent row(int r) {
        waitForRows();
        return ui([&] { return *list->model()->row(r); });
    }
    int rowOf(const std::string& identifier) {
        waitForRows();
        auto r = rows();
        auto it = std::find(r.begin(), r.end(), identifier);
        return it == r.end() ? -1 : static_cast<int>(it - r.begin());
    }

    std::shared_ptr<Plinth::Article> viewArticle(int id) {
        return ui([&] { return Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *store->viewContext()); });
    }
    bool storedFlag(int id, bool bookmark = false) {
        auto ctx = store->processingContext();
        return ctx->performAndWait([&] {
            auto a = Plinth::ArticlesStore::shared().findArticle(std::to_string(id), false, *ctx);
            ctx->refresh(a, false);
            return bookmark ? a->metadata()->isBookmarked() : a->metadata()->isRead();
        });
    }
    // Waits until the marking in flight has reached the store and the counters.
    void settle() {
        store->backgroundContext()->performAndWait([] {});
        test::drainMainQueue();
        store->processingContext()->performAndWait([] {});
        test::drainMainQueue();
    }

    std::shared_ptr<coordinator_test::FakeReadTask> readTask;
    std::shared_ptr<SplitVC> split;
    std::shared_ptr<ArticleListVC> list;
    std::shared_ptr<ArticleVC> reader;
    std::atomic<int> beeps{0};
    std::atomic<int> errors{0};
};

} // namespace articles_test
