#pragma once

// The sidebar controller over four feeds in two folders and a smart folder, with the helpers
// its tests share.

#include "tests/sidebar/SidebarTestSupport.h"

#include "app/coordinator/SyncStatus.h"
#include "app/sheets/feedinfo/FeedInfoController.h"
#include "app/sidebar/SidebarRowDelegate.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/SettingsKeys.h"

#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/SmartFoldersStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>

#include <sqlite3.h>

namespace sidebar_test {

using Ctx = Plinth::ManagedObjectContext;

// Folder 10 "News" with feeds 1 and 2, folder 20 "Tech & Code" with feed 3, loose feed 4, smart
// folder 5; the service knows the same feeds and folders.
class SidebarControllerTest : public SidebarTest {
protected:
    void SetUp() override {
        SidebarTest::SetUp();
        service->withState([](test::ServiceState& s) {
            for (int id : {1, 2, 3, 4}) s.feeds.push_back({{"id", id}, {"title", "Feed " + std::to_string(id)}});
            s.folders.push_back({{"id", 10}, {"title", "News"}, {"feedIDs", {1, 2}}});
            s.folders.push_back({{"id", 20}, {"title", "Tech & Code"}, {"feedIDs", {3}}});
        });
        startWith(storeRecords);
    }
    // The folders, feeds and smart folder above, as a sync stores them.
    static void storeRecords(Ctx& ctx) {
        auto news = Plinth::FolderMO::from({{"id", 10}, {"title", "News"}, {"feedIDs", {1, 2}}}, ctx);
        auto tech = Plinth::FolderMO::from({{"id", 20}, {"title", "Tech & Code"}, {"feedIDs", {3}}}, ctx);
        auto make = [&](int id, const std::shared_ptr<Plinth::FolderMO>& folder) {
            auto f = Plinth::FeedMO::from({{"id", id}, {"title", "Feed " + std::to_string(id)},
                                           {"url", "https://example.com/" + std::to_string(id) + ".xml"}}, ctx);
            if (folder) f->setFolder(folder);
            return f;
        };
        make(1, news);
        make(2, news);
        make(3, tech);
        make(4, nullptr)->setExtraText(std::string(R"({"url":"https://four.example"})"));
        Plinth::SmartFolderMO::from({{"id", 5}, {"title", "Matches"}, {"predicate", "title CONTAINS 'x'"}}, ctx);
    }
    // A new sidebar, as the next launch makes, after its first reload.
    void relaunchSidebar() {
        onMain([&] {
            sidebar = std::make_shared<SidebarController>(coordinator, clock);
            split->splitViewItems[0] = sidebar;
            pane = sidebar->view();
            pane->show();
        });
        advance(0.3);
    }
    bool expanded(SidebarNodeKind kind, std::int64_t id) {
        return onMain([&] { return view()->isExpanded(row(kind, id)); });
    }

    mornex::SidebarOutlineView* view() { return onMain([&] { return sidebar->outline(); }); }
    FeedVC* list() { return static_cast<FeedVC*>(split->splitViewItems[1].get()); }

    void click(const QModelIndex& index, QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect) {
        onMain([&] { view()->selectionModel()->setCurrentIndex(index, flags | QItemSelectionModel::Rows); });
    }
    std::vector<std::string> selectedTitles() {
        return onMain([&] {
            std::vector<std::string> out;
            for (const auto& i : view()->selectedRowsInOrder()) out.push_back(sidebar->model()->nodeAt(i)->title);
            return out;
        });
    }
    // Widgets live and die on the main thread, also when the test lets go of a menu.
    struct DeleteOnMain {
        void operator()(QMenu* menu) const {
            VIZidivuviv::runOnMainQueueWithoutDeadlocking([menu] { delete menu; });
        }
    };
    using MenuPtr = std::unique_ptr<QMenu, DeleteOnMain>;
    MenuPtr menuFor(const QModelIndex& clicked) {
        return onMain([&] {
            MenuPtr menu(new QMenu);
            sidebar->menuNeedsUpdate(*menu, clicked);
            return menu;
        });
    }
    QModelIndex feedRow(int id) { return row(SidebarNodeKind::feed, id); }
    void expandAll() {
        onMain([&] { view()->expandAll(); });
    }
};

} // namespace sidebar_test
