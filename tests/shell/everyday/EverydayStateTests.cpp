// Everyday commands on the application as the program assembles it, over the sample account:
// what a command changes shows at once, not after another click or a relaunch.

#include "tests/shell/walk/CommandWalk.h"

namespace walk_test {
namespace {

// Whether the toolbar item is enabled as the window shows it now (no validation asked for).
bool toolbarItemEnabled(Walk& w, const std::string& identifier) {
    return onMain([&] {
        auto* action = w.controller->toolbarDelegate()->item(identifier);
        return action && action->isEnabled();
    });
}

// One application per process: the cases run one after another on it.
TEST(EverydayState, WhatACommandChangesShowsAtOnce) {
    Walk w;
    w.signIn();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    [&] {
        SCOPED_TRACE("a feed deleted and added back: the toolbar's Mark All as Read follows its count");
        w.offerAgain(105);
        w.selectSidebar("Star Charts");
        w.deleteThroughSidebar(105);
        w.menu("File>New Feed…");
        auto sheet = w.sheet<NewFeedView>();
        ASSERT_TRUE(sheet);
        w.typeInto(sheet->urlField(), "https://starcharts.example.com/feed.xml");
        onMain([&] { sheet->addButton()->click(); });
        // The list shows the feed again, with its unread articles counted (three pages of
        // articles: time enough on a loaded machine).
        ASSERT_TRUE(test::waitUntil(
            [&] {
                w.advance(0.05);
                return w.shownFeedID() == 105 && onMain([&] { return w.listController()->unreadCount() > 0; });
            },
            std::chrono::seconds(60)));
        w.settle();
        EXPECT_TRUE(toolbarItemEnabled(w, "main.markRead"));
    }();

    [&] {
        SCOPED_TRACE("the shown feed renamed: its rows and the reader's header follow");
        w.selectSidebar("Systems Weekly");
        w.selectArticle(0);
        ASSERT_TRUE(w.eventually([&] { return w.firstBylineOnHand().find("Systems Weekly") != std::string::npos; }));
        ASSERT_TRUE(w.eventually([&] { return w.readerHeader().find("Systems Weekly") != std::string::npos; }));
        onMain([&] { QTest::keyClick(w.outline(), Qt::Key_F2); });
        auto* editor = onMain([&] { return w.outline()->findChild<QLineEdit*>(); });
        ASSERT_TRUE(editor);
        w.typeInto(editor, "Systemwoche 週刊");
        onMain([&] { QTest::keyClick(editor, Qt::Key_Return); });
        ASSERT_TRUE(test::waitUntil([&] { return w.storedLocalName(102) == "Systemwoche 週刊"; }));
        w.settle();
        EXPECT_NE(w.firstBylineOnHand().find("Systemwoche 週刊"), std::string::npos) << w.firstBylineOnHand();
        EXPECT_NE(w.readerHeader().find("Systemwoche 週刊"), std::string::npos) << w.readerHeader();
    }();

    [&] {
        SCOPED_TRACE("View › Refresh All: expanded folders stay expanded");
        onMain([&] {
            w.outline()->expand(w.sidebarRow("Science"));
            w.outline()->collapse(w.sidebarRow("Cooking"));
        });
        ASSERT_TRUE(w.expanded("Science"));
        w.menu("View>Refresh All");
        w.waitForSync();
        w.settle();
        ASSERT_TRUE(w.sidebarHas("Science"));
        EXPECT_TRUE(w.expanded("Science"));
        EXPECT_FALSE(w.expanded("Cooking"));
    }();

    // The process ends here, as the walk's does: what the application leaves running is no
    // concern of these cases.
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

} // namespace
} // namespace walk_test
