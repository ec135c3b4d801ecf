#include "tests/account/AccountWindowsTestSupport.h"

#include "app/account/FilterPreferencesViewController.h"

#include <QLineEdit>
#include <QListView>
#include <QToolButton>

namespace account_test {
namespace {

using mornex::account::FilterPreferencesViewController;

// The pane over user 7, who has "alpha" stored while the service lists "alpha" and "beta".
class FiltersPaneTest : public AccountWindowsTest {
protected:
    void SetUp() override {
        AccountWindowsTest::SetUp();
        service->withState([](test::ServiceState& s) { s.filters = {"alpha", "beta"}; });
        split = startCoordinator();
        signIn();
        onMain([&] { coordinator->setFilters({"alpha"}); });
    }
    void TearDown() override {
        onMain([&] {
            pane.reset();
            split.reset();
        });
        AccountWindowsTest::TearDown();
    }

    // Opens the pane; its list shows the stored words until the refresh answers.
    void openPane(std::size_t fromService = 2) {
        onMain([&] {
            pane = std::make_unique<FilterPreferencesViewController>(coordinator);
            pane->view()->show();
            EXPECT_EQ(pane->items(), std::vector<std::string>{"alpha"});
        });
            ASSERT_TRUE(test::waitUntil([&] { return items().size() == fromService; }));
    }
    std::vector<std::string> items() {
        return onMain([&] { return pane->items(); });
    }
    void type(const std::string& text) {
        onMain([&] {
            pane->textField->setText(QString::fromStdString(text));
            emit pane->textField->textEdited(pane->textField->text());
        });
    }
    void select(int row) {
        onMain([&] { pane->tableView->setCurrentIndex(pane->tableView->model()->index(row, 0)); });
    }
    bool removeEnabled() {
        return onMain([&] { return pane->removeSegment->isEnabled(); });
    }
    // Waits until no add or removal is running.
    void settle() {
        ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return pane->textField->isEnabled(); }); }));
        test::drainMainQueue();
    }
    std::size_t requests(const char* method) { return service->requests(method, "/2025.7/user/filters").size(); }

    std::shared_ptr<ViewController> split;
    std::unique_ptr<FilterPreferencesViewController> pane;
};

TEST_F(FiltersPaneTest, WordsAreAddedOnceAsTypedWhenLongEnough) {
    openPane();
    type("ab");
    onMain([&] { pane->addSegment->click(); });
    EXPECT_EQ(requests("PUT"), 0u);
    EXPECT_TRUE(onMain([&] { return pane->textField->isEnabled(); }));

    // Return ends the edit and the add segment follows: the word goes out once.
    type("  x");
    onMain([&] {
        emit pane->textField->editingFinished();
        EXPECT_FALSE(pane->textField->isEnabled());
        pane->didTapSegment(0);
    });
    settle();
    EXPECT_EQ(requests("PUT"), 1u);
    EXPECT_EQ(service->requests("PUT", "/2025.7/user/filters")[0].json()["word"], "  x");
    EXPECT_EQ(items(), (std::vector<std::string>{"alpha", "beta", "  x"}));
    EXPECT_EQ(onMain([&] { return pane->textField->text(); }), "");

    // A word the service already has is not added; the text stays for the user.
    type("beta");
    onMain([&] { pane->addSegment->click(); });
    settle();
    EXPECT_EQ(items().size(), 3u);
    EXPECT_EQ(onMain([&] { return pane->textField->text(); }), "beta");
}

TEST_F(FiltersPaneTest, RemovingFollowsTheSelection) {
    service->withState([](test::ServiceState& s) { s.filters = {"alpha", "beta", "beta"}; });
    openPane(3);
    EXPECT_FALSE(removeEnabled());

    // Typing drops the selection.
    select(0);
    EXPECT_TRUE(removeEnabled());
    type("gam");
    EXPECT_FALSE(removeEnabled());
    EXPECT_EQ(onMain([&] { return pane->selectedRow(); }), std::nullopt);
    // Cleared again: the field losing focus ends the edit, which would add the word, and
    // which window is active when is up to the window system.
    type("");

    // Both copies of a removed word leave the list.
    select(1);
    onMain([&] { pane->removeSegment->click(); });
    EXPECT_FALSE(removeEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return items().size() == 1; }));
    EXPECT_EQ(items(), std::vector<std::string>{"alpha"});

    // A failed removal is shown and keeps the word; the segment waits for a new selection.
    service->injectReply("DELETE", "/2025.7/user/filters", test::ServiceReply::error(500, "nope"));
    select(0);
    onMain([&] { pane->removeSegment->click(); });
    ASSERT_TRUE(test::waitUntil([&] { return !alertTexts().empty(); }));
    EXPECT_EQ(items(), std::vector<std::string>{"alpha"});
    EXPECT_FALSE(removeEnabled());
    EXPECT_EQ(onMain([&] { return pane->selectedRow(); }), std::optional<int>(0));
}

TEST_F(FiltersPaneTest, ASelectionTheListNoLongerHasIsIgnored) {
    onMain([&] { coordinator->setFilters({"alpha", "beta", "gamma"}); });
    service->withState([](test::ServiceState& s) { s.filters = {"alpha"}; });
    onMain([&] {
        pane = std::make_unique<FilterPreferencesViewController>(coordinator);
        pane->view()->show();
        // The last stored word is chosen before the service's shorter list arrives.
        pane->tableView->setCurrentIndex(pane->tableView->model()->index(2, 0));
        EXPECT_EQ(pane->selectedRow(), std::optional<int>(2));
    });
    ASSERT_TRUE(test::waitUntil([&] { return items().size() == 1; }));
    onMain([&] { pane->didTapSegment(1); });
    test::drainMainQueue();
    EXPECT_EQ(requests("DELETE"), 0u);
    EXPECT_EQ(items(), std::vector<std::string>{"alpha"});
}

} // namespace
} // namespace account_test
