// View › Refresh Feeds and View › Refresh All in the application as the program assembles it,
// against the local sync service: the store's feeds, folders and smart folders (and with
// Refresh All its articles) go and the sync stores them again under the same identities. The
// window keeps the user's place: the list shown (a feed, a folder, a smart folder, Unread)
// stays selected and shown, the article being read comes back into the reader, an article read
// in Unread keeps its row; and at no moment is an empty sidebar or an empty list shown.

#include "tests/shell/app/AppWindowTestSupport.h"

#include "app/sidebar/SidebarModel.h"
#include "platform/VIZidivuviv/AppPaths.h"

#include <QStackedWidget>
#include <QTest>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using namespace app_window_test;

namespace refresh_keeps_place {

constexpr std::uint64_t keptSmartFolder = 4611686018427387905;
constexpr std::int64_t firstKeptArticle = 9007199254810001;
constexpr const char* keptSmartTitle = "Wärme — 暖かさ";

struct Place {
    const char* name;
    SidebarNodeKind kind;
    std::int64_t id;
    const char* title;
};

class RefreshKeepsPlaceTest : public SidebarAppTest {
protected:
    void SetUp() override {
        SidebarAppTest::SetUp();
        // A smart folder of the articles about heat pumps, here and at the service alike.
        const std::string predicate = "title CONTAINS[c] 'Wärmepumpe'";
        service->withState([&](test::ServiceState& s) {
            s.smartFolders.push_back({{"userID", 7}, {"id", keptSmartFolder}, {"title", keptSmartTitle}, {"predicate", predicate},
                                      {"created", "2026-06-01T08:00:00Z"}, {"modified", "2026-06-01T08:00:00Z"}, {"notifyNewArticles", false}});
        });
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            Plinth::SmartFolderMO::from({{"id", keptSmartFolder}, {"title", keptSmartTitle}, {"predicate", predicate}}, ctx);
        });
        // Four unread articles of each feed, every other one about heat pumps.
        const std::int64_t feeds[] = {circuit, compiler, kernel, aurora, nordlicht};
        std::vector<json> articles;
        std::int64_t id = firstKeptArticle;
        for (int i = 0; i < 4; ++i)
            for (auto feed : feeds) {
                auto a = article(id, feed, testNow().secondsSince1970 - 1200.0 * static_cast<double>(id - firstKeptArticle + 1));
                a["title"] = (i % 2 ? "Wärmepumpen im Altbau " : "Ölförderung und Netze ") + std::to_string(id) + " — 通知";
                a["author"] = "Lena Vogel";
                a["content"] = json::array({{{"node", "paragraph"}, {"content", "Körper " + std::to_string(id)}}});
                articles.push_back(a);
                ++id;
            }
        addArticlesHereAndAtService(articles);
    }

    ArticleListTableView* table() { return app->controller->windowView()->findChild<ArticleListTableView*>(); }
    ArticleListVC* list() { return dynamic_cast<ArticleListVC*>(articleList()); }

    QModelIndex placeRow(const Place& place) {
        if (place.kind == SidebarNodeKind::fixedList)
            return model()->match(model()->index(0, 0), Qt::DisplayRole, place.title, 1, Qt::MatchFixedString).value(0);
        return row(place.kind, place.id);
    }
    // The sidebar's selected rows as kind:id, and the record of the first.
    std::string selectedRows() {
        std::string out;
        for (const auto& index : outline()->selectionModel()->selectedRows())
            if (auto* node = model()->nodeAt(index)) out += std::to_string(int(node->kind)) + ":" + std::to_string(node->id) + " ";
        return out;
    }
    static std::string rowText(const Place& place) {
        return std::to_string(int(place.kind)) + ":" + std::to_string(place.id) + " ";
    }
    // The list's rows by identifier, in order ("(gone)" for a row whose article is not stored).
    std::string listRows() {
        std::string out;
        auto view = store->viewContext();
        for (const auto& id : list()->model()->ids()) {
            auto a = Plinth::Managed::object<Plinth::Article>(id, *view);
            out += (!a || a->isDeleted() ? std::string("(gone)") : a->identifier().value_or("?")) + " ";
        }
        return out;
    }
    std::string shownIdentifier() {
        auto shown = app->coordinator->shownArticle();
        return shown && !shown->isDeleted() ? shown->identifier().value_or("") : std::string();
    }
    // The record the list shows is the stored one of that identity (not one a purge deleted).
    bool listShowsStoredRecord(const Place& place) {
        const auto& shown = list()->representedObject();
        auto stored = [&](const auto& record, const Plinth::ObjectID& current) {
            return record && !record->isDeleted() && record->objectID() == current;
        };
        if (place.kind == SidebarNodeKind::fixedList) return std::get_if<std::int64_t>(&shown) != nullptr;
        if (auto* feed = std::get_if<std::shared_ptr<Plinth::FeedMO>>(&shown))
            return *feed && stored(app->coordinator->feed(place.id), (*feed)->objectID());
        if (auto* folder = std::get_if<std::shared_ptr<Plinth::FolderMO>>(&shown)) {
            for (const auto& f : app->coordinator->folders())
                if (f->folderID() == place.id) return *folder && stored(f, (*folder)->objectID());
            return false;
        }
        if (auto* smart = std::get_if<std::shared_ptr<Plinth::SmartFolderMO>>(&shown)) {
            for (const auto& f : app->coordinator->smartFolders())
                if (static_cast<std::int64_t>(f->id()) == place.id) return *smart && stored(f, (*smart)->objectID());
            return false;
        }
        return false;
    }
    // The window's title names the list first (its count and the total follow).
    bool titleNames(const Place& place) {
        return app->controller->windowView()->windowTitle().startsWith(QString::fromUtf8(place.title));
    }
    bool serviceSaysRead(const std::string& identifier) {
        bool read = false;
        service->withState([&](test::ServiceState& s) {
            for (const auto& a : s.articles)
                if (std::to_string(a["id"].get<std::int64_t>()) == identifier) read = a.value("read", false);
        });
        return read;
    }
    void waitForSyncEnd(const std::optional<VIZidivuviv::Date>& before) {
        auto sync = SyncTask::registered();
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.05);
            return !sync->isTaskRunning() && onMain([&] { return app->coordinator->lastUpdated(); }) != before;
        })) << "no sync ended" << [] {
            std::ifstream in((mornex::dataSubdirectory("logs") / "Mornex.log").string());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            std::string out;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (line.find("rror") != std::string::npos || line.find("ail") != std::string::npos) out += line + "\n";
            return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
        }();
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return !sync->isTaskRunning() && onMain([&] { return !app->coordinator->isResyncing() && list()->hasSnapshot(); });
        }));
    }

    // What was published or shown empty while the command ran, as the window's listeners heard it.
    struct Watch {
        std::vector<QMetaObject::Connection> connections;
        std::string seen;
    };
    void watchWhatIsShown(Watch& watch, const Place& place) {
        onMain([&] {
            auto note = [&watch](std::string what) {
                if (watch.seen.find(what) == std::string::npos) watch.seen += what + "; ";
            };
            auto* c = app->coordinator.get();
            watch.connections.push_back(QObject::connect(c, &BaseCoordinator::feedsChanged, [note](const FeedList& v) {
                if (v.empty()) note("feeds published empty");
            }));
            watch.connections.push_back(QObject::connect(c, &BaseCoordinator::foldersChanged, [note](const FolderList& v) {
                if (v.empty()) note("folders published empty");
            }));
            watch.connections.push_back(QObject::connect(c, &BaseCoordinator::smartFoldersChanged, [note](const SmartFolderList& v) {
                if (v.empty()) note("smart folders published empty");
            }));
            watch.connections.push_back(
                QObject::connect(c, &BaseCoordinator::feedsWithoutFoldersChanged, [note](const FeedList& v) {
                    if (v.empty()) note("feeds in no folder published empty");
                }));
            // The sidebar shows no feed row, or selects another row.
            auto* sidebar = model();
            auto checkTree = [this, note, sidebar] {
                if (!row(SidebarNodeKind::feed, aurora).isValid()) note("the sidebar showed no feed");
            };
            watch.connections.push_back(QObject::connect(sidebar, &QAbstractItemModel::modelReset, checkTree));
            watch.connections.push_back(QObject::connect(sidebar, &QAbstractItemModel::rowsRemoved, checkTree));
            const std::string expected = rowText(place);
            watch.connections.push_back(QObject::connect(outline()->selectionModel(), &QItemSelectionModel::selectionChanged,
                                                         [this, note, expected] {
                                                             const auto now = selectedRows();
                                                             if (!now.empty() && now != expected)
                                                                 note("the sidebar selected " + now);
                                                         }));
            // The list's page: 0 is the empty list's text.
            auto* pages = table()->parentWidget();
            while (pages && !qobject_cast<QStackedWidget*>(pages)) pages = pages->parentWidget();
            if (auto* stack = qobject_cast<QStackedWidget*>(pages))
                watch.connections.push_back(QObject::connect(stack, &QStackedWidget::currentChanged, [this, note](int page) {
                    if (page == 0) note("the list showed \"" + list()->emptyText().toStdString() + "\"");
                }));
            else
                ADD_FAILURE() << "the list has no pages";
        });
    }
    void unwatch(Watch& watch) {
        onMain([&] {
            for (auto& c : watch.connections) QObject::disconnect(c);
        });
    }

    // The list of `place` shown, its first article in the reader (read now), the command given.
    void refreshKeepsPlace(const char* command, const Place& place) {
        SCOPED_TRACE(std::string(command) + " from " + place.name);
        onMain([&] { click(placeRow(place)); });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] {
                return selectedRows() == rowText(place) && list()->hasSnapshot() && !list()->isProcessing() &&
                       list()->model()->rowCount() > 0;
            });
        })) << "the list did not show";
        onMain([&] {
            table()->scrollToTop();
            const QRect first = table()->visualRect(table()->model()->index(0, 0));
            QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, first.center());
        });
        const auto reading = onMain([&] { return shownIdentifier(); });
        ASSERT_FALSE(reading.empty()) << "the reader shows nothing";
        // Its read mark reaches the service first: what the sync brings then says read.
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.5);
            return serviceSaysRead(reading);
        })) << "the read mark never reached the service";
        settle();
        const auto rowsBefore = onMain([&] { return listRows(); });
        ASSERT_NE(rowsBefore.find(reading), std::string::npos);

        Watch watch;
        watchWhatIsShown(watch, place);
        const auto before = onMain([&] { return app->coordinator->lastUpdated(); });
        onMain([&] { app->delegate->command(command)->trigger(); });
        // Right after the command: the same row selected, the same list and title.
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return app->coordinator->isResyncing(); }); }));
        test::drainMainQueue();
        onMain([&] {
            EXPECT_EQ(selectedRows(), rowText(place)) << "right after the command";
            EXPECT_TRUE(titleNames(place)) << "right after the command the title is "
                                           << app->controller->windowView()->windowTitle().toStdString();
        });
        // Once the resync has stored everything again.
        waitForSyncEnd(before);
        std::string rows, shown;
        const bool back = test::waitUntil([&] {
            settle();
            return onMain([&] {
                rows = listRows();
                shown = shownIdentifier();
                return rows == rowsBefore && shown == reading && listShowsStoredRecord(place) &&
                       selectedRows() == rowText(place);
            });
        });
        EXPECT_TRUE(back) << "after the resync the sidebar selects " << onMain([&] { return selectedRows(); }) << "(wanted "
                          << rowText(place) << "), the list shows " << rows << "(wanted " << rowsBefore
                          << "), the reader shows \"" << shown << "\" (wanted " << reading << "), the list's record is "
                          << (onMain([&] { return listShowsStoredRecord(place); }) ? "the stored one" : "not the stored one");
        onMain([&] {
            EXPECT_TRUE(titleNames(place)) << "after the resync the title is "
                                           << app->controller->windowView()->windowTitle().toStdString();
            EXPECT_EQ(list()->state(), ArticleListVC::ViewState::content);
        });
        unwatch(watch);
        EXPECT_EQ(watch.seen, "") << "while the resync ran";
    }
};

TEST_F(RefreshKeepsPlaceTest, RefreshFeedsAndRefreshAllKeepTheListTheReaderAndTheSidebar) {
    launch();
    waitForSyncEnd(std::nullopt);
    const Place places[] = {
        {"a feed", SidebarNodeKind::feed, aurora, "Aurora Digest"},
        {"a folder", SidebarNodeKind::folder, folderID, "Systeme & Werkzeuge"},
        {"a smart folder", SidebarNodeKind::smartFolder, static_cast<std::int64_t>(keptSmartFolder), keptSmartTitle},
        {"Unread", SidebarNodeKind::fixedList, 1, "Unread"},
    };
    for (const char* command : {"refreshFeeds:", "refreshAll:"})
        for (const auto& place : places) refreshKeepsPlace(command, place);
}

} // namespace refresh_keeps_place
