// The smart-folder editor: its rows against predicate text, and the sheet driven offscreen
// against the local sync service.

#include "app/sheets/SheetPresenter.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "tests/coordinator/OperationsTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using namespace coordinator_test;
using Kind = PredicateRow::Kind;
using Match = PredicateRows::Match;

// The folder ids the rows may name. A rule on "9" can become a row, while one on "42" has to stay
// text.
const std::vector<std::string> kFolders = {"7", "9"};

// With MORNEX_SCREENSHOT_DIR set, the sheet as it looks now goes there as a PNG.
void saveScreenshot(QWidget* widget, const char* name) {
    // Without the variable nothing is written. The directory has to exist already, because the
    // result of save() is not checked.
    const char* dir = std::getenv("MORNEX_SCREENSHOT_DIR");
    if (!dir) return;
    onMain([&] {
        widget->adjustSize();
        widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name));
    });
}

TEST(PredicateRowsTest, RowsPrintBackToTheSameTextOrTheTextIsKept) {
    struct Case {
        std::string text;
        std::optional<PredicateRows> rows;  // none: shown as text
    };
    // The optional third value of a row marks the [c] form, which ignores case but not accents.
    // Rows without it stand for [cd], which ignores both.
    const std::vector<Case> cases = {
        {"title CONTAINS[cd] \"apple\"", PredicateRows{Match::all, {{Kind::titleContains, "apple"}}}},
        {"folderID == \"9\"", PredicateRows{Match::all, {{Kind::folderIs, "9"}}}},
        {"title CONTAINS[cd] \"a\" OR folderID == \"9\"", PredicateRows{Match::any, {{Kind::titleContains, "a"}, {Kind::folderIs, "9"}}}},
        {"title CONTAINS[cd] \"ä \\\"q\\\"\" AND folderID != \"7\" AND title CONTAINS[cd] \"\"",
         PredicateRows{Match::all, {{Kind::titleContains, "ä \"q\""}, {Kind::folderIsNot, "7"}, {Kind::titleContains, ""}}}},
        // Parsed forms the rows would print differently, and forms rows do not have.
        {"title contains[cd] 'apple'", PredicateRows{Match::all, {{Kind::titleContains, "apple"}}}},
        {"title CONTAINS \"apple\"", std::nullopt},
        // The sample's own form: shown as a row that keeps telling accents apart.
        {"title CONTAINS[c] \"guide\"", PredicateRows{Match::all, {{Kind::titleContains, "guide", true}}}},
        {"title CONTAINS[c] \"a\" OR folderID == \"9\"", PredicateRows{Match::any, {{Kind::titleContains, "a", true}, {Kind::folderIs, "9"}}}},
        {"title CONTAINS[d] \"apple\"", std::nullopt},
        {"title CONTAINS[cdn] \"apple\"", std::nullopt},
        {"title BEGINSWITH[cd] \"apple\"", std::nullopt},
        {"folderID == 9", std::nullopt},
        {"folderID == \"42\"", std::nullopt},
        {"folderID == \"9\"[c]", std::nullopt},
        {"feedID == 3", std::nullopt},
        {"NOT title CONTAINS[cd] \"a\"", std::nullopt},
        {"(title CONTAINS[cd] \"a\" OR folderID == \"9\") AND folderID != \"7\"", std::nullopt},
        {"TRUEPREDICATE", std::nullopt},
        {"title CONTAINS[cd", std::nullopt},
    };
    for (const auto& c : cases) {
        // The last case breaks off inside its options. Parsing must still return a predicate,
        // which then has no rows.
        const auto predicate = Plinth::Predicate::parse(c.text);
        const auto rows = rowsFromPredicate(predicate, kFolders);
        EXPECT_EQ(rows, c.rows) << c.text;
        // Cases shown as text end here, as there are no rows to print back.
        if (!rows) continue;
        // What the rows write is the library's own printing of the predicate.
        const auto back = predicateFromRows(*rows);
        ASSERT_TRUE(back) << c.text;
        // Compared with the library's own printing and not with the case's text, since a case may
        // use single quotes or a lower-case operator and still mean the same rows.
        EXPECT_EQ(back->format(), predicate.format()) << c.text;
        EXPECT_EQ(Plinth::Predicate::parse(back->format()), *back) << c.text;
    }

    // Edited rows print as the parser reads them back; no rows is no predicate.
    const auto edited = predicateFromRows({Match::any, {{Kind::folderIsNot, "9"}, {Kind::titleContains, "x\\y"}}});
    // The value is x, one backslash, y; printing doubles the backslash so that the parser reads
    // one back. Match::any joins the rows with OR.
    EXPECT_EQ(edited->format(), "folderID != \"9\" OR title CONTAINS[cd] \"x\\\\y\"");
    // Both rows come back only because "9" is among the known folders and the escaped text parses
    // again.
    EXPECT_EQ(rowsFromPredicate(Plinth::Predicate::parse(edited->format()), kFolders)->rows.size(), 2u);
    EXPECT_FALSE(predicateFromRows({Match::all, {}}));
}

class SmartFolderSheetTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        signInAndSync();
        // The folder is put straight into the service's state, so the client learns of it only
        // through the sync that follows. The tests rely on its id, 11, and its title, "Tech".
        service->withState([](test::ServiceState& s) {
            s.folders.push_back({{"id", 11}, {"title", "Tech"}, {"feedIDs", json::array()}});
        });
        syncFeedsAndFolders();
    }
    void TearDown() override {
        onMain([&] {
            for (auto* w : QApplication::topLevelWidgets())
                if (qobject_cast<SmartFolderSheet*>(w) || qobject_cast<QMessageBox*>(w)) delete w;
        });
        OperationsTest::TearDown();
    }

    // Presents as the main window does: the coordinator presents, the window shows it.
    SmartFolderSheet* open(const std::shared_ptr<Plinth::SmartFolderMO>& folder = nullptr) {
        // The return type is spelled out because the lambda returns both a sheet pointer and
        // nullptr. Null means that no sheet was shown for the controller, so callers assert on the
        // result first.
        return onMain([&]() -> SmartFolderSheet* {
            if (folder) coordinator->showSmartFolderEditor(folder);
            else coordinator->splitVC()->presentAsSheet(std::make_shared<SmartFolderController>());
            auto controller = coordinator->splitVC()->presentedViewControllers().back();
            EXPECT_TRUE(showPresentedSheet(controller, coordinator, nullptr));
            // The sheet is found by its controller, so another sheet that is still open cannot be
            // taken for it.
            for (auto* w : QApplication::topLevelWidgets())
                if (auto* sheet = qobject_cast<SmartFolderSheet*>(w); sheet && sheet->controller() == controller) return sheet;
            return nullptr;
        });
    }
    bool doneEnabled(SmartFolderSheet* sheet) { return onMain([&] { return sheet->doneButton()->isEnabled(); }); }
    std::string predicateText(SmartFolderSheet* sheet) {
        return onMain([&] { return sheet->controller()->predicate ? sheet->controller()->predicate->format() : "<none>"; });
    }
    std::vector<json> serviceSmartFolders() {
        return service->withState([](test::ServiceState& s) { return s.smartFolders; });
    }
    std::shared_ptr<Plinth::SmartFolderMO> storedSmartFolder(const std::string& title, const std::string& predicate) {
        // The folder is stored both locally and on the service under the same id, 55. The editor
        // opens the local one, and its save needs the service's one to update.
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            Plinth::SmartFolderMO::from({{"id", 55}, {"title", title}, {"predicate", predicate}, {"notifyNewArticles", false}}, ctx);
        });
        service->withState([&](test::ServiceState& s) {
            s.smartFolders.push_back({{"userID", 7}, {"id", 55}, {"title", title}, {"predicate", predicate}, {"notifyNewArticles", false}});
        });
        // Gives the coordinator time to take up the stored folder before it is asked for its list.
        advance(0.2);
        return onMain([&] { return coordinator->smartFolders().at(0); });
    }
};

TEST_F(SmartFolderSheetTest, NewFolderStartsFromTheDefaultAndSavesItsRows) {
    auto* sheet = open();
    ASSERT_TRUE(sheet);
    // The first rule holds the example as its own text; only the empty title keeps Done off.
    EXPECT_EQ(predicateText(sheet), "title CONTAINS[cd] \"apple\"");
    EXPECT_FALSE(doneEnabled(sheet));
    onMain([&] {
        // Rows and their controls are found by object name: "row0" is the first row, and "field",
        // "operator" and "value" are its parts. Renaming them in the editor breaks these lookups.
        auto* value = sheet->rowsEditor()->findChild<QWidget*>("row0")->findChild<QLineEdit*>("value");
        EXPECT_EQ(value->text(), "apple");
        std::vector<std::string> buttons;
        for (auto* b : sheet->findChildren<QPushButton*>()) buttons.push_back(b->text().toStdString());
        // A new folder's sheet offers Cancel where "Close" might be expected; the button's text is
        // what is checked.
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Cancel"), buttons.end());
        EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "Close"), buttons.end());
        sheet->titleField()->setText("Apples");
    });
    EXPECT_TRUE(doneEnabled(sheet));
    EXPECT_TRUE(onMain([&] { return sheet->notifyCheckBox()->isChecked(); }));
    // Three characters as they are, blanks counting.
    struct Typed {
        QString title;
        bool enabled;
    };
    // Length is counted in characters as a reader sees them: the two accented letters are four
    // code points but count as two, so Done stays off. "Abc" comes last because it is the title
    // saved below.
    for (const auto& t : std::vector<Typed>{{"", false}, {"ab", false}, {"   ", true}, {"e\u0301e\u0301", false}, {"Abc", true}}) {
        onMain([&] {
            sheet->titleField()->setText(t.title);
        });
        EXPECT_EQ(doneEnabled(sheet), t.enabled) << t.title.toStdString();
    }

    // The row becomes "Folder is not Tech", another row is added: "All" of both.
    onMain([&] {
        auto* editor = sheet->rowsEditor();
        auto* row = editor->findChild<QWidget*>("row0");
        // Index 1 of the field box is the folder rule, which turns the row's value from a line
        // edit into a combo box.
        row->findChild<QComboBox*>("field")->setCurrentIndex(1);
    });
    onMain([&] {
        // The row is looked up afresh after each change, since a change can replace its controls
        // and leave earlier pointers dangling.
        auto* row = sheet->rowsEditor()->findChild<QWidget*>("row0");
        // Index 1 is "is not", written as != in the predicate.
        row->findChild<QComboBox*>("operator")->setCurrentIndex(1);
    });
    onMain([&] {
        auto* row = sheet->rowsEditor()->findChild<QWidget*>("row0");
        auto* value = row->findChild<QComboBox*>("value");
        EXPECT_EQ(value->count(), 2);
        // The box shows folder titles, but the predicate stores the id, so choosing "Tech" writes
        // "11".
        value->setCurrentIndex(value->findText("Tech"));
        // Adding from the first row creates "row1", a title rule with an empty value.
        row->findChild<QToolButton*>("add")->click();
    });
    // A rule with nothing typed yet is still a predicate with text: Done stays on.
    EXPECT_TRUE(doneEnabled(sheet));
    onMain([&] {
        auto* row = sheet->rowsEditor()->findChild<QWidget*>("row1");
        auto* text = row->findChild<QLineEdit*>("value");
        QTest::keyClicks(text, "rust");
    });
    EXPECT_TRUE(doneEnabled(sheet));
    // "All" joins the rows with AND, and the added title rule uses the default [cd] form.
    EXPECT_EQ(predicateText(sheet), "folderID != \"11\" AND title CONTAINS[cd] \"rust\"");
    saveScreenshot(sheet, "smart-folder-rows.png");

    onMain([&] { sheet->doneButton()->click(); });
    // The save goes through the service, so the test waits for the folder to arrive there before
    // it reads the fields.
    ASSERT_TRUE(test::waitUntil([&] { return serviceSmartFolders().size() == 1; }));
    EXPECT_EQ(serviceSmartFolders()[0]["predicate"], "folderID != \"11\" AND title CONTAINS[cd] \"rust\"");
    EXPECT_EQ(serviceSmartFolders()[0]["title"], "Abc");
    // The sheet leaves the presented list after the save, which may be a little later than the
    // service's change, hence the second wait.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->splitVC()->presentedViewControllers().empty(); }); }));
}

// The sample's "Guides" opens as a row; an edit keeps its accent-telling form.
TEST_F(SmartFolderSheetTest, ACaseBlindTitleRuleOpensAsARowAndKeepsItsForm) {
    auto folder = storedSmartFolder("Guides", "title CONTAINS[c] \"guide\"");
    auto* sheet = open(folder);
    ASSERT_TRUE(sheet);
    // A sheet has either the rows editor or the predicate text, and the other one is null.
    ASSERT_NE(onMain([&] { return sheet->rowsEditor(); }), nullptr);
    EXPECT_EQ(onMain([&] { return sheet->predicateText(); }), nullptr);
    saveScreenshot(sheet, "smart-folder-guides.png");
    onMain([&] {
        auto* row = sheet->rowsEditor()->findChild<QWidget*>("row0");
        // A failed assertion here leaves only the lambda; the rest of the test still runs.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QComboBox*>("field")->currentText(), "Title");
        EXPECT_EQ(row->findChild<QComboBox*>("operator")->currentText(), "contains");
        auto* value = row->findChild<QLineEdit*>("value");
        EXPECT_EQ(value->text(), "guide");
        value->setFocus();
        // Moves the cursor to the end without selecting, so the typed "s" is added to "guide" and
        // does not replace it.
        value->end(false);
        QTest::keyClicks(value, "s");
    });
    // Still [c]: the row carries its form through the edit, where a new row would have written
    // [cd].
    EXPECT_EQ(predicateText(sheet), "title CONTAINS[c] \"guides\"");
    onMain([&] { sheet->doneButton()->click(); });
    ASSERT_TRUE(test::waitUntil([&] { return serviceSmartFolders().at(0)["predicate"] == "title CONTAINS[c] \"guides\""; }));
}

TEST_F(SmartFolderSheetTest, APredicateRowsCannotShowIsSavedUntouched) {
    // Rows can express neither an OR nested inside an AND nor a feedID rule. The text is in the
    // library's own printed form, because the checks below compare strings.
    const std::string kept = "(title CONTAINS[cd] \"a\" OR folderID == \"11\") AND feedID == 3";
    auto folder = storedSmartFolder("Mixed", kept);
    auto* sheet = open(folder);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(onMain([&] { return sheet->rowsEditor(); }), nullptr);
    EXPECT_EQ(onMain([&] { return sheet->predicateText()->toPlainText().toStdString(); }), kept);
    saveScreenshot(sheet, "smart-folder-text.png");
    // The box follows the stored folder's false; a new folder starts with it checked.
    EXPECT_FALSE(onMain([&] { return sheet->notifyCheckBox()->isChecked(); }));
    onMain([&] {
        // Only the title changes, so the save has to carry the predicate along exactly as it was.
        sheet->titleField()->setText("Mixed up");
        sheet->doneButton()->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return serviceSmartFolders().at(0)["title"] == "Mixed up"; }));
    EXPECT_EQ(serviceSmartFolders()[0]["predicate"], kept);
}

TEST_F(SmartFolderSheetTest, RefusedSaveKeepsTheSheetAndCloseSendsNothing) {
    auto folder = storedSmartFolder("Apples", "title CONTAINS[cd] \"apple\"");
    auto* sheet = open(folder);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(onMain([&] { return sheet->rowsEditor() != nullptr; }));
    // The refusal is set for the PUT on id 55, the id that storedSmartFolder gives its folder.
    service->injectReply("PUT", "/2022.10/smartFolders/55", test::ServiceReply::error(500, "Try later"), 1);
    onMain([&] {
        sheet->titleField()->setText("Pears");
        sheet->doneButton()->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return sheet->findChild<QMessageBox*>("error") != nullptr; }); }));
    // After the refusal the sheet is still presented, with Done on and the typed title in the
    // controller, so the user can try again.
    EXPECT_TRUE(doneEnabled(sheet));
    EXPECT_EQ(onMain([&] { return coordinator->splitVC()->presentedViewControllers().size(); }), 1u);
    EXPECT_EQ(onMain([&] { return sheet->controller()->folderTitle; }), "Pears");

    // Forgets the refused PUT, so that the empty list checked below covers only what happens from
    // here on.
    service->clearRequests();
    onMain([&] {
        sheet->titleField()->setText("Plums");
        // Removing the only row leaves no predicate: nothing to save.
        sheet->rowsEditor()->findChild<QWidget*>("row0")->findChild<QToolButton*>("remove")->click();
    });
    // "Plums" is long enough as a title, so it is the missing predicate alone that turns Done off.
    EXPECT_FALSE(doneEnabled(sheet));
    // Keeps the controller alive past the sheet, so its cleared fields can be read after closing.
    auto controller = onMain([&] { return sheet->controller(); });
    onMain([&] { sheet->didClickClose(); });
    // Leaves time for a request to go out, as the empty list would prove little right after the
    // close.
    advance(0.2);
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(onMain([&] { return coordinator->splitVC()->presentedViewControllers().empty(); }));
    // Leaving the screen cleared the edits.
    EXPECT_EQ(controller->folderTitle, "");
    EXPECT_FALSE(controller->predicate);
    // Neither "Pears", which was refused, nor "Plums", which was never sent, has reached the
    // service.
    EXPECT_EQ(serviceSmartFolders().at(0)["title"], "Apples");
}

} // namespace
