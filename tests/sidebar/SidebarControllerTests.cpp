#include "tests/sidebar/SidebarControllerFixture.h"

namespace sidebar_test {
namespace {

TEST_F(SidebarControllerTest, SelectionFollowsTheRulesAndShowsTheChosenList) {
    // The article list opens on Unread, and its row is the one selected at launch.
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"Unread"});
    expandAll();
    click(row(SidebarNodeKind::fixedList, 2));
    EXPECT_EQ(onMain([&] { return std::get<std::int64_t>(list()->representedObject()); }), 2);
    EXPECT_EQ(onMain([&] { return window->title(); }), "Today");

    // The group row is never selected and shows nothing.
    click(row(SidebarNodeKind::group, 4));
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"Today"});

    click(feedRow(1));
    EXPECT_EQ(onMain([&] { return std::get<std::shared_ptr<Plinth::FeedMO>>(list()->representedObject())->feedID(); }), 1);
    click(feedRow(4), QItemSelectionModel::Select);
    EXPECT_EQ(selectedTitles(), (std::vector<std::string>{"Feed 1", "Feed 4"}));
    // A folder or a fixed list joining several feeds is refused as a whole.
    click(row(SidebarNodeKind::folder, 20), QItemSelectionModel::Select);
    click(row(SidebarNodeKind::fixedList, 1), QItemSelectionModel::Toggle);
    EXPECT_EQ(selectedTitles(), (std::vector<std::string>{"Feed 1", "Feed 4"}));
    // The group and one feed: the feed alone.
    onMain([&] {
        QItemSelection proposal;
        proposal.select(row(SidebarNodeKind::group, 4), row(SidebarNodeKind::group, 4));
        proposal.select(feedRow(3), feedRow(3));
        view()->selectionModel()->select(proposal, QItemSelectionModel::ClearAndSelect);
    });
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"Feed 3"});

    click(row(SidebarNodeKind::smartFolder, 5));
    EXPECT_EQ(onMain([&] { return window->title(); }), "Matches");
    click(row(SidebarNodeKind::folder, 10));
    EXPECT_EQ(onMain([&] { return std::get<std::shared_ptr<Plinth::FolderMO>>(list()->representedObject())->folderID(); }), 10);

    // Showing a feed from elsewhere selects its row, expanding its folder.
    onMain([&] {
        view()->collapseAll();
        coordinator->showFeedWithID(3);
    });
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"Feed 3"});
    EXPECT_TRUE(onMain([&] { return view()->isExpanded(row(SidebarNodeKind::folder, 20)); }));

    // A tree reload keeps the selected rows, without showing them again.
    click(feedRow(1), QItemSelectionModel::Select);
    onMain([&] {
        coordinator->showToday();
        sidebar->reloadNodes();
    });
    EXPECT_EQ(selectedTitles(), (std::vector<std::string>{"Feed 1", "Feed 3"}));
    EXPECT_EQ(onMain([&] { return std::get<std::int64_t>(list()->representedObject()); }), 2);
}

TEST_F(SidebarControllerTest, ARightClickNeitherSelectsNorShowsTheRow) {
    click(row(SidebarNodeKind::fixedList, 2));
    onMain([&] {
        auto* outline = view();
        const QPoint at = outline->visualRect(feedRow(4)).center();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, outline->viewport()->mapToGlobal(at), Qt::RightButton,
                              type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(outline->viewport(), &event);
        }
    });
    EXPECT_EQ(selectedTitles(), std::vector<std::string>{"Today"});
    EXPECT_EQ(onMain([&] { return std::get<std::int64_t>(list()->representedObject()); }), 2);
}

TEST_F(SidebarControllerTest, ASmartFolderWhoseSearchCannotBeReadSaysSoWithoutACounter) {
    const auto smart = row(SidebarNodeKind::smartFolder, 5);
    onMain([&] {
        EXPECT_FALSE(smart.data(mornex::SidebarModel::UnreadableRole).toBool());
        EXPECT_TRUE(smart.data(Qt::ToolTipRole).isNull());
        auto folder = coordinator->smartFolders().at(0);
        folder->setPredicate(Plinth::Predicate::parse("title SOUNDSLIKE[c] 'x'"));
        folder->setUnreadCount(4);
    });
    advance(0.25);
    onMain([&] {
        EXPECT_TRUE(smart.data(mornex::SidebarModel::UnreadableRole).toBool());
        EXPECT_TRUE(smart.data(Qt::ToolTipRole).toString().contains("can't be shown here"));
        EXPECT_EQ(sidebar->rowDelegate()->counterText(smart), "");
    });
}

TEST_F(SidebarControllerTest, CountersFollowTotalsAndRecordsWithoutAReset) {
    int resets = 0;
    onMain([&] { QObject::connect(sidebar->model(), &QAbstractItemModel::modelReset, [&] { ++resets; }); });
    auto counter = [&](const QModelIndex& index) {
        return onMain([&] { return index.data(mornex::SidebarModel::CounterRole).toULongLong(); });
    };
    onMain([&] {
        coordinator->setTotalUnread(12);
        coordinator->setTotalBookmarks(3);
        coordinator->feed(1)->setUnread(7);
        coordinator->feed(2)->setUnread(1);
        // A recount's folders follow its feeds in the next turns of the main loop.
        VIZidivuviv::postToMain([this] { coordinator->folder(std::int64_t(10))->updateCounters(); });
    });
    EXPECT_EQ(counter(row(SidebarNodeKind::fixedList, 1)), 12u) << "totals at once";
    EXPECT_EQ(counter(row(SidebarNodeKind::fixedList, 3)), 3u);
    test::drainMainQueue();
    EXPECT_EQ(counter(feedRow(1)), 7u) << "a first change after a quiet spell shows without waiting";
    EXPECT_EQ(counter(row(SidebarNodeKind::folder, 10)), 8u) << "with what the turns right after it brought";

    // Changes that follow within 0.2 s wait until records have been quiet for 0.2 s.
    onMain([&] { coordinator->feed(1)->setUnread(5); });
    advance(0.1);
    onMain([&] { coordinator->feed(1)->setUnread(4); });
    advance(0.15);
    EXPECT_EQ(counter(feedRow(1)), 7u);
    advance(0.05);
    EXPECT_EQ(counter(feedRow(1)), 4u);
    EXPECT_EQ(resets, 0);

    // Zero hides the badge; relax mode hides every badge.
    onMain([&] {
        auto* delegate = sidebar->rowDelegate();
        EXPECT_EQ(delegate->counterText(feedRow(1)), "4");
        EXPECT_EQ(delegate->counterText(feedRow(3)), "");
        Keys::relaxMode().setValue(true);
    });
    test::drainMainQueue();
    EXPECT_EQ(onMain([&] { return sidebar->rowDelegate()->counterText(feedRow(1)); }), "");
    Keys::relaxMode().setValue(false);
}

TEST_F(SidebarControllerTest, ExpandedFoldersStayExpandedAcrossReloadsAndLaunches) {
    onMain([&] { view()->expand(row(SidebarNodeKind::folder, 20)); });
    onMain([&] { sidebar->reloadNodes(); });
    EXPECT_TRUE(expanded(SidebarNodeKind::folder, 20));
    EXPECT_FALSE(expanded(SidebarNodeKind::folder, 10));

    // A new sidebar (the next launch) restores them on its first reload.
    relaunchSidebar();
    EXPECT_TRUE(expanded(SidebarNodeKind::folder, 20));
}

// Refresh All stores every feed, folder and smart folder anew (new object ids); what was
// expanded before is expanded again once the sync has brought them back.
TEST_F(SidebarControllerTest, ExpandedFoldersComeBackExpandedAfterAResync) {
    onMain([&] {
        view()->expand(row(SidebarNodeKind::folder, 20));
        view()->collapse(row(SidebarNodeKind::folder, 10));
        view()->expand(row(SidebarNodeKind::group, 4));
    });
    coordinator->purgeForFullResync();
    for (int i = 0; i < 3; ++i) advance(0.3);
    // The rows stay while the sync brings their records back.
    ASSERT_TRUE(row(SidebarNodeKind::folder, 20).isValid());
    inBackground(storeRecords);
    for (int i = 0; i < 3; ++i) advance(0.3);
    ASSERT_TRUE(row(SidebarNodeKind::folder, 20).isValid());
    EXPECT_TRUE(expanded(SidebarNodeKind::folder, 20));
    EXPECT_FALSE(expanded(SidebarNodeKind::folder, 10));
    EXPECT_TRUE(expanded(SidebarNodeKind::group, 4));
    // And after the next launch.
    relaunchSidebar();
    EXPECT_TRUE(expanded(SidebarNodeKind::folder, 20));
}

// The "Smart Folders" heading's fold arrow stands beside its title (at the foot of its taller
// row), and a heading with nothing to fold shows none.
TEST_F(SidebarControllerTest, TheHeadingsArrowStandsBesideItsTitleAndOnlyWhenItHasRows) {
    // The ink left of the heading's title, from the viewport as painted: its rows' middle,
    // or -1 for none. Also the heading row's rectangle.
    auto arrow = [&] {
        return onMain([&] {
            const QModelIndex heading = row(SidebarNodeKind::group, 4);
            const QRect title = view()->visualRect(heading);
            const QImage image = view()->viewport()->grab().toImage();
            const QColor paper = image.pixelColor(1, title.top() + 1);
            int top = -1, bottom = -1;
            for (int y = title.top(); y <= title.bottom(); ++y)
                for (int x = 0; x < title.left(); ++x)
                    if (qAbs(image.pixelColor(x, y).lightness() - paper.lightness()) > 60) {
                        if (top < 0) top = y;
                        bottom = y;
                    }
            return std::make_pair(top < 0 ? -1 : (top + bottom) / 2, title);
        });
    };
    const auto [middle, title] = arrow();
    ASSERT_GE(middle, 0) << "a heading with rows has its arrow";
    EXPECT_GT(middle, title.center().y() + 3) << "beside the title at the row's foot";

    inBackground([](Ctx& ctx) { ctx.deleteObject(Plinth::SmartFoldersStore::shared().smartFolder(5, ctx)); });
    for (int i = 0; i < 3; ++i) advance(0.3);
    ASSERT_EQ(onMain([&] { return sidebar->model()->rowCount(row(SidebarNodeKind::group, 4)); }), 0);
    EXPECT_EQ(arrow().first, -1) << "nothing to fold, no arrow";
}

TEST_F(SidebarControllerTest, MenusOfferWhatTheClickedRowAllows) {
    expandAll();
    for (auto index : {row(SidebarNodeKind::fixedList, 1), row(SidebarNodeKind::group, 4)})
        EXPECT_TRUE(menuFor(index)->actions().isEmpty());

    auto feedMenu = menuFor(feedRow(1));
    EXPECT_EQ(itemTitles(*feedMenu), (std::vector<std::string>{"Feed Info", "Folder>[None,-,News*,Tech & Code,]", "-",
                                                               "Share…>[Feed URL,]", "-", "Delete"}));
    EXPECT_EQ(itemTitles(*menuFor(feedRow(4))).at(3), "Share…>[Feed URL,Website URL,]");
    // Every item, in submenus too, has an Alt+letter of its own; a folder's '&' stays a letter.
    EXPECT_EQ(test::mnemonicFaults(*menuFor(feedRow(4))), std::vector<std::string>{});
    // "Feed Info" opens the feed's popover beside its row.
    onMain([&] { item(*feedMenu, "Feed Info")->trigger(); });
    EXPECT_EQ(onMain([&] {
                  auto infos = pane->findChildren<mornex::FeedInfoController*>();
                  std::string title = infos.size() == 1 ? infos[0]->feed()->displayTitle() : "";
                  for (auto* info : infos) info->close();
                  return title;
              }),
              "Feed 1");
    test::drainMainQueue();
    EXPECT_EQ(itemTitles(*menuFor(row(SidebarNodeKind::folder, 10))), (std::vector<std::string>{"Rename", "Delete"}));
    EXPECT_EQ(itemTitles(*menuFor(row(SidebarNodeKind::smartFolder, 5))), (std::vector<std::string>{"Edit", "Delete"}));
    for (auto index : {row(SidebarNodeKind::folder, 10), row(SidebarNodeKind::smartFolder, 5)})
        EXPECT_EQ(test::mnemonicFaults(*menuFor(index)), std::vector<std::string>{});

    // The folder the feed is in, or "None" for a feed in no folder, beeps and sends nothing.
    int beeps = 0;
    onMain([&] { sidebar->beep = [&] { ++beeps; }; });
    onMain([&] { item(*feedMenu, "News*") ? item(*feedMenu, "News*")->trigger() : item(*feedMenu, "News")->trigger(); });
    onMain([&] { item(*menuFor(feedRow(4)), "None")->trigger(); });
    EXPECT_EQ(beeps, 2);

    // The menu acts on the row it opened for, wherever the pointer is later.
    auto menu = menuFor(feedRow(2));
    click(feedRow(3));
    std::vector<std::string> asked;
    onMain([&] {
        Keys::showFeedDeletePrompt().setValue(true);
        sidebar->confirm = [&](const SidebarController::Alert& a) {
            asked.push_back(a.title + " | " + a.message);
            return false;
        };
        item(*menu, "Delete")->trigger();
    });
    EXPECT_EQ(asked, std::vector<std::string>{"Delete the feed \u201c" "Feed 2\u201d? | Are you sure you want to delete this feed?"});

    // Several feeds selected: one item for all of them, wherever the click was.
    click(feedRow(1));
    click(feedRow(4), QItemSelectionModel::Select);
    auto many = menuFor(row(SidebarNodeKind::folder, 20));
    EXPECT_EQ(itemTitles(*many), std::vector<std::string>{"Delete Feeds"});
    EXPECT_EQ(many->actions().front()->text(), "&Delete Feeds");
    onMain([&] { item(*many, "Delete Feeds")->trigger(); });
    EXPECT_EQ(asked.back(), "Delete 2 feeds? | Are you sure you want to delete these feeds?");
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.feeds.size(); }), 4u) << "cancelled";
}

TEST_F(SidebarControllerTest, RenamingAFeedSendsTheNameAndClearingSendsTheEmptyForm) {
    expandAll();
    auto rename = [&](int id, const char* text) {
        onMain([&] { sidebar->model()->setData(feedRow(id), QString(text)); });
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return sidebar->model()->data(feedRow(id)).toString(); }) != ""; }));
    };
    rename(1, "  Mine \n");
    ASSERT_TRUE(test::waitUntil([&] {
        return service->withState([](test::ServiceState& s) { return s.customNames.count(1) > 0; });
    }));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames[1]; }), "Mine");
    EXPECT_EQ(onMain([&] { return sidebar->model()->data(feedRow(1)).toString(); }), "Mine");

    // The feed's own title clears the custom name once there is one.
    onMain([&] { coordinator->feed(1)->setLocalName(std::string("Mine")); });
    rename(1, "Feed 1");
    ASSERT_TRUE(test::waitUntil([&] {
        return service->withState([](test::ServiceState& s) { return s.customNames.count(1) == 0; });
    }));
    // Typing the current name sends nothing.
    service->withState([](test::ServiceState& s) { s.customNames[2] = "kept"; });
    rename(2, "Feed 2");
    advance(0.1);
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.customNames[2]; }), "kept");
    // Only records the coordinator lists are editable; fixed rows and the group never.
    onMain([&] {
        EXPECT_FALSE(sidebar->model()->flags(row(SidebarNodeKind::fixedList, 1)) & Qt::ItemIsEditable);
        EXPECT_FALSE(sidebar->model()->flags(row(SidebarNodeKind::group, 4)) & Qt::ItemIsSelectable);
        EXPECT_TRUE(sidebar->model()->flags(row(SidebarNodeKind::folder, 10)) & Qt::ItemIsEditable);
    });
}

// A second click on the selected row stays a click: the row's own menu still comes on a
// right-click. Only the edit key (or the menu's Rename) opens the title for editing.
TEST_F(SidebarControllerTest, ASecondClickNeverRenamesOnlyTheEditKeyDoes) {
    expandAll();
    const int interval = onMain([] { return QApplication::doubleClickInterval(); });
    onMain([] { QApplication::setDoubleClickInterval(0); });  // a delayed rename would start at once
    auto editing = [&] {
        return onMain([&] {
            auto* editor = view()->viewport()->findChild<QLineEdit*>();
            return editor && editor->isVisible();
        });
    };
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            onMain([] { QCoreApplication::processEvents(); });
            test::drainMainQueue();
        }
    };
    auto leftClick = [&](const QModelIndex& index) {
        onMain([&] {
            auto* outline = view();
            const QPoint at = outline->visualRect(index).center();
            for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, at, outline->viewport()->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(outline->viewport(), &event);
            }
        });
    };
    for (const auto& index : {feedRow(1), row(SidebarNodeKind::folder, 10), row(SidebarNodeKind::smartFolder, 5)}) {
        leftClick(index);
        settle();
        leftClick(index);
        settle();
        EXPECT_FALSE(editing()) << onMain([&] { return sidebar->model()->nodeAt(index)->title; });
    }
    EXPECT_EQ(itemTitles(*menuFor(feedRow(1))).front(), "Feed Info");

    click(feedRow(1));
    onMain([&] {
        view()->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QApplication::sendEvent(view(), &press);
    });
    settle();
    EXPECT_TRUE(editing());
    onMain([&] {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        if (auto* editor = view()->viewport()->findChild<QLineEdit*>()) QApplication::sendEvent(editor, &escape);
        QApplication::setDoubleClickInterval(interval);
    });
}

// A press on one row dragged to another, whether or not the two may be selected together,
// leaves one row highlighted: the pressed one, whose list and title are shown, and which the
// edit key renames.
TEST_F(SidebarControllerTest, ADragLeavesOneRowHighlightedShownAndRenamedByTheEditKey) {
    expandAll();
    struct Case {
        QModelIndex from, to;
        std::string expected;
    } cases[] = {
        {feedRow(1), feedRow(2), "Feed 1"},                          // two feeds, which a shift-click may join
        {feedRow(4), row(SidebarNodeKind::folder, 10), "Feed 4"},    // a feed and a folder
        {row(SidebarNodeKind::folder, 20), feedRow(3), "Tech & Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        click(row(SidebarNodeKind::fixedList, 2));
        onMain([&] {
            auto* outline = view();
            outline->setFocus();
            const QPoint from = outline->visualRect(c.from).center();
            const QPoint to = outline->visualRect(c.to).center();
            auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, outline->viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  buttons, Qt::NoModifier);
                QApplication::sendEvent(outline->viewport(), &event);
            };
            send(QEvent::MouseButtonPress, from, Qt::LeftButton);
            send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
            send(QEvent::MouseMove, to, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        });
        EXPECT_EQ(selectedTitles(), std::vector<std::string>{c.expected});
        EXPECT_EQ(onMain([&] { return window->title(); }), c.expected);
        EXPECT_EQ(onMain([&] { return sidebar->model()->nodeAt(view()->currentIndex())->title; }), c.expected);
        onMain([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
            QApplication::sendEvent(view(), &press);
            QCoreApplication::processEvents();
        });
        auto editedRow = onMain([&]() -> std::string {
            auto* editor = view()->viewport()->findChild<QLineEdit*>();
            if (!editor || !editor->isVisible()) return "none";
            return sidebar->model()->nodeAt(view()->indexAt(editor->geometry().center()))->title;
        });
        EXPECT_EQ(editedRow, c.expected);
        onMain([&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            if (auto* editor = view()->viewport()->findChild<QLineEdit*>()) QApplication::sendEvent(editor, &escape);
            QCoreApplication::processEvents();
        });
    }
}

// The Delete items' shortcut and the Delete key act on the selection while the sidebar has
// the focus, through the menu's question; a fixed list only beeps.
TEST_F(SidebarControllerTest, TheDeleteKeysAskAboutTheSelection) {
    expandAll();
    std::vector<std::string> asked;
    int beeps = 0;
    onMain([&] {
        Keys::showFeedDeletePrompt().setValue(true);
        sidebar->confirm = [&asked](const SidebarController::Alert& alert) {
            asked.push_back(alert.title);
            return false;
        };
        sidebar->beep = [&beeps] { ++beeps; };
    });
    struct Case {
        const char* name;
        std::vector<QModelIndex> rows;
        QKeyCombination key;
        std::string question;  // empty: a beep, no question
    };
    const QKeyCombination del(Qt::Key_Delete), shortcut(Qt::ControlModifier, Qt::Key_Backspace);
    const std::vector<Case> cases = {
        {"a feed", {feedRow(4)}, del, "Delete the feed \u201cFeed 4\u201d?"},
        {"a folder", {row(SidebarNodeKind::folder, 20)}, shortcut, "Delete the folder \u201cTech & Code\u201d?"},
        {"a smart folder", {row(SidebarNodeKind::smartFolder, 5)}, del, "Delete the smart folder \u201cMatches\u201d?"},
        {"two feeds", {feedRow(1), feedRow(3)}, shortcut, "Delete 2 feeds?"},
        {"a fixed list", {row(SidebarNodeKind::fixedList, 2)}, del, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        beeps = 0;
        click(c.rows.front());
        for (std::size_t i = 1; i < c.rows.size(); ++i) click(c.rows[i], QItemSelectionModel::Select);
        onMain([&] {
            view()->setFocus();
            QKeyEvent press(QEvent::KeyPress, c.key.key(), c.key.keyboardModifiers());
            QApplication::sendEvent(view(), &press);
        });
        EXPECT_EQ(onMain([&] { return asked; }), c.question.empty() ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{c.question});
        EXPECT_EQ(onMain([&] { return beeps; }), c.question.empty() ? 1 : 0);
    }
}

TEST_F(SidebarControllerTest, SyncBarShowsProgressAndLeavesAfterCompletion) {
    auto state = [&] {
        return onMain([&] {
            return std::make_tuple(sidebar->isSyncBarShown(), sidebar->syncLabel()->text().toStdString(),
                                   view()->bottomInset());
        });
    };
    // The indicator is there for a screen reader (which says its value) only while it shows
    // progress.
    auto indicated = [&] { return onMain([&] { return sidebar->syncProgress()->isVisibleTo(sidebar->syncLabel()->parentWidget()); }); };
    EXPECT_EQ(state(), std::make_tuple(false, std::string("Synced 0%"), 0)) << "after launch with 0";
    EXPECT_FALSE(indicated()) << "an indicator at rest is there to be heard";
    EXPECT_NE(onMain([&] { return sidebar->syncProgress()->value(); }), 0) << "an indicator at rest was given 0";
    onMain([&] { coordinator->setSyncProgress(0.004); });
    EXPECT_EQ(state(), std::make_tuple(true, std::string("Synced 0%"), 40));
    EXPECT_FALSE(indicated()) << "0 per cent is no progress yet";
    onMain([&] { coordinator->setSyncProgress(0.5); });
    EXPECT_EQ(state(), std::make_tuple(true, std::string("Synced 50%"), 40));
    EXPECT_EQ(onMain([&] { return sidebar->syncProgress()->value(); }), 500);
    EXPECT_TRUE(indicated());
    onMain([&] { coordinator->setSyncProgress(0.99); });
    EXPECT_EQ(state(), std::make_tuple(true, std::string("Syncing Complete"), 40));
    onMain([&] { coordinator->setSyncProgress(1.0); });
    EXPECT_EQ(state(), std::make_tuple(true, std::string("Syncing Complete"), 0)) << "the inset counts values below 1";
    advance(1.4);
    EXPECT_TRUE(std::get<0>(state()));
    advance(0.2);
    EXPECT_FALSE(std::get<0>(state())) << "hidden 1.5 s after reaching 0.99";

    // A value of 0 hides at once; a new sync brings the bar back.
    onMain([&] { coordinator->setSyncProgress(0.3); });
    EXPECT_TRUE(std::get<0>(state()));
    onMain([&] { coordinator->setSyncProgress(0); });
    EXPECT_EQ(state(), std::make_tuple(false, std::string("Synced 0%"), 0));
    EXPECT_FALSE(indicated()) << "the indicator stays after the sync";
    EXPECT_EQ(onMain([&] { return sidebar->syncProgress()->value(); }), 300) << "the leaving bar's indicator went back to 0";
}

// Between runs the bar says the service can't be reached, through the retries, until a run
// gets through; a retry in progress shows its progress as usual.
TEST_F(SidebarControllerTest, SyncBarSaysWhenTheServiceCannotBeReached) {
    auto state = [&] {
        return onMain([&] {
            return std::make_tuple(sidebar->isSyncBarShown(), sidebar->syncLabel()->text().toStdString(),
                                   sidebar->syncProgress()->isVisibleTo(sidebar->syncLabel()->parentWidget()));
        });
    };
    const std::string unreachable = "Can't reach the sync service";
    onMain([&] { coordinator->setSyncProgress(0.3); });
    onMain([&] {
        SyncStatus::shared().setServiceUnreachable(true);
        coordinator->setSyncProgress(0);
    });
    EXPECT_EQ(state(), std::make_tuple(true, unreachable, false));
    EXPECT_EQ(onMain([&] { return view()->bottomInset(); }), 40);
    onMain([&] { coordinator->setSyncProgress(0); });  // the retry starts
    EXPECT_EQ(state(), std::make_tuple(true, unreachable, false));
    onMain([&] { coordinator->setSyncProgress(0.5); });
    EXPECT_EQ(state(), std::make_tuple(true, std::string("Synced 50%"), true));
    onMain([&] {
        coordinator->setSyncProgress(1.0);
        SyncStatus::shared().setServiceUnreachable(false);
        coordinator->setSyncProgress(0);
    });
    EXPECT_EQ(state(), std::make_tuple(false, std::string("Synced 0%"), false));
    EXPECT_EQ(onMain([&] { return view()->bottomInset(); }), 0);
}

// At launch the window is up before the lists load. The lists make the outline's rows in the
// turn they are published, and the first recount's numbers reach every row in the turn it
// lands, so the paint that follows shows both.
TEST_F(SidebarControllerTest, ALaunchShowsTheTreeAndTheFirstCountsInTheTurnsTheyArrive) {
    inBackground([](Ctx& ctx) {
        const double now = testNow().secondsSince1970;
        std::int64_t id = 9007199254740993;
        for (auto [feed, unread] : std::vector<std::pair<int, int>>{{1, 3}, {2, 2}, {3, 1}, {4, 4}})
            for (int i = 0; i < unread; ++i) Plinth::Article::from(article(id++, feed, now - i * 3600), ctx);
    });
    struct Seen {
        std::size_t rowsAtLists = 0;
        std::map<std::string, std::uint64_t> countsAtLanding;  // "title" -> counter shown
        bool landed = false;
    };
    auto seen = std::make_shared<Seen>();
    std::shared_ptr<MacCoordinator> launched;
    std::shared_ptr<SidebarController> bar;
    auto launchSplit = std::make_shared<RecordingSplitVC>();
    onMain([&] {
        launched = MacCoordinator::create();
        bar = std::make_shared<SidebarController>(launched, clock);
        auto* shown = bar->view();
        shown->resize(260, 700);
        shown->show();
        auto* model = bar->model();
        auto rows = [model](auto&& self, const mornex::SidebarNodes& level, auto&& visit) -> void {
            for (const auto& node : level) {
                visit(*node);
                self(self, node->children, visit);
            }
        };
        // Connected after the sidebar's own handlers, so these see what the next paint draws.
        QObject::connect(launched.get(), &BaseCoordinator::listsPublished, model, [seen, model, rows, l = launched.get()] {
            rows(rows, model->nodes(), [&](const mornex::SidebarNode&) { ++seen->rowsAtLists; });
            QObject::connect(l, &BaseCoordinator::countsLanded, model, [seen, model, rows] {
                if (std::exchange(seen->landed, true)) return;
                rows(rows, model->nodes(), [&](const mornex::SidebarNode& node) {
                    if (node.kind != SidebarNodeKind::fixedList) seen->countsAtLanding[node.title] = model->counter(&node);
                });
            });
        });
        launchSplit->splitViewItems = {bar, std::make_shared<FeedVC>(), std::make_shared<ArticleVC>()};
        launched->start(launchSplit);
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return seen->landed; }); }));
    // Three fixed lists, the smart folders' group and its folder, two folders, four feeds.
    EXPECT_GE(seen->rowsAtLists, 9u);
    EXPECT_EQ(seen->countsAtLanding, (std::map<std::string, std::uint64_t>{
                                         {"Feed 1", 3}, {"Feed 2", 2}, {"Feed 3", 1}, {"Feed 4", 4},
                                         {"News", 5}, {"Tech & Code", 1}, {"Smart Folders", 0}, {"Matches", 0}}));
    onMain([&] {
        bar.reset();
        launchSplit.reset();
        launched.reset();
    });
}

} // namespace
} // namespace sidebar_test
