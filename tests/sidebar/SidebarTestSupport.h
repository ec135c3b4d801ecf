#pragma once

// A coordinator over its own store and the local sync service (see the coordinator tests),
// with a sidebar controller whose pane is shown offscreen. Widgets are driven on the main
// thread through onMain; the tests themselves run on the test thread.

#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "platform/system/Settings.h"
#include "tests/coordinator/CoordinatorTestSupport.h"
#include "tests/support/MenuTexts.h"

#include <QMenu>

namespace sidebar_test {

using namespace coordinator_test;
using mornex::SidebarController;
using mornex::SidebarNode;
using mornex::SidebarNodeKind;

// The split view of the tests: it keeps the errors presented to it.
class RecordingSplitVC : public SplitVC {
public:
    void presentError(const std::exception_ptr& error) override { errors.push_back(errorDescription(error)); }
    std::vector<std::string> errors;
};

class SidebarTest : public CoordinatorTest {
protected:
    // `records` fills the store before the coordinator starts.
    void startWith(const std::function<void(Plinth::ManagedObjectContext&)>& records) {
        inBackground(records);
        // Rows an earlier test expanded are not this test's.
        mornex::SettingKey<std::string>("sidebar", "[]").reset();
        FeedsManager::shared().setUserID(7);
        FeedsManager::shared().setUserUUID(std::string("known-uuid"));
        split = std::make_shared<RecordingSplitVC>();
        onMain([&] {
            sidebar = std::make_shared<SidebarController>(coordinator, clock);
            // The article list opens on Unread, as the application's does.
            auto list = std::make_shared<FeedVC>();
            list->setRepresentedObject(std::int64_t(1));
            split->splitViewItems = {sidebar, list, std::make_shared<ArticleVC>()};
            coordinator->start(split);
        });
        advance(0.1);
        onMain([&] {
            pane = sidebar->view();
            pane->resize(260, 700);
            pane->show();
        });
        // The lists arrive, the tree follows, the outline reloads.
        for (int i = 0; i < 3; ++i) advance(0.3);
    }

    void TearDown() override {
        onMain([&] {
            sidebar.reset();
            split.reset();
        });
        CoordinatorTest::TearDown();
    }

    // The titles of a list of nodes.
    static std::vector<std::string> titles(const std::vector<std::shared_ptr<SidebarNode>>& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes) out.push_back(n->title);
        return out;
    }

    // The outline's row of the node with that identity.
    QModelIndex row(SidebarNodeKind kind, std::int64_t id) {
        return onMain([&] {
            std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
                auto* model = sidebar->model();
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    auto index = model->index(r, 0, parent);
                    auto* node = model->nodeAt(index);
                    if (node->kind == kind && node->id == id) return index;
                    if (auto found = find(index); found.isValid()) return found;
                }
                return {};
            };
            return find({});
        });
    }

    // The menu's item titles, submenus as "Title>[items]".
    static std::vector<std::string> itemTitles(const QMenu& menu) {
        std::vector<std::string> out;
        for (auto* action : menu.actions()) {
            if (action->isSeparator()) out.push_back("-");
            else if (action->menu()) {
                std::string sub = test::plainMenuText(action->text()) + ">[";
                for (const auto& t : itemTitles(*action->menu())) sub += t + ",";
                out.push_back(sub + "]");
            } else out.push_back(test::plainMenuText(action->text()) + (action->isChecked() ? "*" : ""));
        }
        return out;
    }

    // The item of that title, looked for in submenus too.
    static QAction* item(const QMenu& menu, const std::string& title) {
        for (auto* action : menu.actions()) {
            if (test::plainMenuText(action->text()) == title) return action;
            if (action->menu())
                if (auto* found = item(*action->menu(), title)) return found;
        }
        return nullptr;
    }

    std::shared_ptr<RecordingSplitVC> split;
    std::shared_ptr<SidebarController> sidebar;
    QWidget* pane = nullptr;
};

} // namespace sidebar_test
