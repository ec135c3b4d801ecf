#pragma once

// The assembled application as a screen reader finds it: the fixture and the helpers of the
// accessibility tests (what is named, what is told).

#include "app/account/OnboardingController.h"
#include "app/account/PreferencesController.h"
#include "app/articles/ArticleListTableView.h"
#include "app/articles/search/SearchResultsView.h"
#include "app/coordinator/ui/Accessibility.h"
#include "app/shell/AppAssembly.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStop.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/addfeed/NewFeedView.h"
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/tasks/TaskRegistration.h"
#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/Settings.h"
#include "platform/system/SettingsKeys.h"
#include "platform/system/WidgetCenter.h"
#include "tests/coordinator/CoordinatorTestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <future>
#include <set>

using namespace coordinator_test;

// Named, not anonymous: the test files of this program are compiled together.
namespace accessibility_test {

// The controls a screen reader finds under `root`, as shown: the parts of a list or a
// drop-down belong to it and are not walked.
struct Control {
    QAccessible::Role role;
    QString name, value, object;
};
inline std::vector<Control> controlsUnder(QAccessibleInterface* root) {
    static const std::set<QAccessible::Role> kinds = {
        QAccessible::PushButton, QAccessible::CheckBox,   QAccessible::RadioButton,    QAccessible::ComboBox,
        QAccessible::EditableText, QAccessible::SpinBox,  QAccessible::Slider,         QAccessible::ButtonMenu,
        QAccessible::ButtonDropDown, QAccessible::List,   QAccessible::Tree,           QAccessible::Table,
        QAccessible::PageTab};
    std::vector<Control> found;
    std::function<void(QAccessibleInterface*, int)> visit = [&](QAccessibleInterface* node, int depth) {
        if (!node || depth > 40 || node->state().invisible) return;
        if (kinds.count(node->role())) {
            found.push_back({node->role(), node->text(QAccessible::Name), node->text(QAccessible::Value),
                             node->object() ? node->object()->objectName() : QString()});
            // A text field's buttons are controls of their own.
            if (node->role() != QAccessible::PushButton && node->role() != QAccessible::CheckBox &&
                node->role() != QAccessible::EditableText)
                return;
        }
        for (int i = 0; i < node->childCount(); ++i) visit(node->child(i), depth + 1);
    };
    visit(root, 0);
    return found;
}

// The names of every row a list or outline gives a screen reader.
inline QStringList rowNames(QWidget* view) {
    QStringList names;
    auto* table = QAccessible::queryAccessibleInterface(view)->tableInterface();
    if (!table) return names;
    for (int r = 0; r < table->rowCount(); ++r)
        if (auto* cell = table->cellAt(r, 0)) names << cell->text(QAccessible::Name) + " | " + cell->text(QAccessible::Description);
    return names;
}

// What a screen reader takes as a control's name: the label that names it, else its own name.
inline QString spokenName(QAccessibleInterface* control) {
    for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
        (void)relation;
        if (label) return label->text(QAccessible::Name);
    }
    return control->text(QAccessible::Name);
}

// What a drop-down says it holds: a screen reader reads a closed list's text.
inline QString heldText(QAccessibleInterface* control) {
    auto* text = control->textInterface();
    return text ? text->text(0, text->characterCount()) : QString();
}

// What the application tells a screen reader, as it tells it: the event and the name of what
// it is about at that moment.
struct Told {
    QAccessible::Event type;
    QString name;
    QObject* object;
    QString text;             // the text put in, for text put in
    QAccessible::State state; // of what it is about
    bool selectedText;        // a text field had selected text then
};

class Listening {
public:
    Listening() {
        setAccessibilityListener([this](QAccessibleEvent& event) {
            auto* about = event.accessibleInterface();
            const QString text = event.type() == QAccessible::TextInserted
                                     ? static_cast<QAccessibleTextInsertEvent&>(event).textInserted() : QString();
            auto* field = qobject_cast<QLineEdit*>(event.object());
            told.push_back({event.type(), about ? about->text(QAccessible::Name) : QString(), event.object(), text,
                            about ? about->state() : QAccessible::State(), field && field->hasSelectedText()});
        });
    }
    ~Listening() { setAccessibilityListener(nullptr); }
    // The names told as taking the focus, in order.
    QStringList focused() const {
        QStringList names;
        for (const auto& t : told)
            if (t.type == QAccessible::Focus) names << t.name;
        return names;
    }
    std::vector<Told> told;
};

class AccessibilityAppTest : public CoordinatorTest {
protected:
    static constexpr std::int64_t aurora = 9007199254740993, kernel = aurora + 1;
    static constexpr std::int64_t unreadArticle = 9007199254770001, bookmarkedArticle = unreadArticle + 1;

    void SetUp() override {
        CoordinatorTest::SetUp();
        const double now = testNow().secondsSince1970;
        service->withState([&](test::ServiceState& s) {
            s.feeds.push_back({{"id", aurora}, {"title", "Aurora Digest"}, {"url", "https://feeds.example/aurora"}});
            s.feeds.push_back({{"id", kernel}, {"title", "Nordlicht — Überblick über die Woche"}, {"url", "https://feeds.example/n"}});
        });
        const json articles = json::array({
            {{"id", unreadArticle}, {"feedID", aurora}, {"title", "Polarlicht über Tromsø — オーロラ"}, {"author", "Åsa Lindqvist"},
             {"read", false}, {"created", now - 3 * 3600}, {"summary", "Ein Himmel in Grün."},
             {"content", json::array({{{"node", "paragraph"}, {"content", "Der Himmel über Tromsø leuchtete die ganze Nacht."},
                                       {"ranges", json::array({{{"element", "a"}, {"range", "{4, 6}"}, {"url", "https://example.org/himmel"}}})}},
                                      {{"node", "h2"}, {"content", "Anmerkungen"}},
                                      {{"node", "ol"}, {"items", json::array({{{"node", "li"}, {"identifier", "fn1"},
                                                                               {"content", "Gemessen um 02:14 Uhr."}}})}}})}},
            {{"id", bookmarkedArticle}, {"feedID", aurora}, {"title", "Sonnenwind, gelesen"}, {"read", true}, {"bookmarked", true},
             {"created", now - 2 * 86400}},
        });
        service->withState([&](test::ServiceState& s) {
            for (const auto& a : articles) {
                s.articles.push_back(a);
                s.touchArticle(a["id"].get<std::int64_t>());
            }
        });
        inBackground([&](Plinth::ManagedObjectContext& ctx) {
            for (auto [id, title] : {std::pair{aurora, "Aurora Digest"}, std::pair{kernel, "Nordlicht — Überblick über die Woche"}})
                Plinth::FeedMO::from({{"id", id}, {"title", title}, {"url", "https://feeds.example/" + std::to_string(id)}}, ctx);
            for (const auto& a : articles) Plinth::Article::from(a, ctx);
        });
        imageProxyBaseKey().setValue(service->baseURL() + "/proxy");
        WidgetCenter::setShared(std::make_shared<UnavailableWidgetCenter>());
        installBackgroundTasks();
    }

    void TearDown() override {
        if (app) {
            onMain([&] {
                for (auto* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "preferences") w->close();
            });
            auto stopped = std::async(std::launch::async, [] { return shell::stopBackgroundWork(); });
            if (!test::waitUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
                clock->advanceSeconds(10);
            stopped.get();
            onMain([&] { app.reset(); });
            test::drainMainQueue();
            RARezeroridu::allowTransfers();
            VIZidivuviv::OperationsManager::setShared(std::make_shared<VIZidivuviv::OperationsManager>(clock));
        }
        imageProxyBaseKey().reset();
        Keys::relaxMode().reset();
        Keys::summaryPreviewLines().reset();
        WidgetCenter::setShared(nullptr);
        CoordinatorTest::TearDown();
    }

    // The application as the program assembles it, with its main window up (signed in) or
    // its onboarding (nobody signed in).
    void launch(bool signedIn = true) {
        if (signedIn) inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
        app = onMain([] { return shell::assembleApp(MacCoordinator::sharedPointer(), {}); });
        ASSERT_TRUE(test::waitUntil([&] {
            advance(0.3);
            return !signedIn || onMain([&] { return app->controller->windowView()->isVisible(); });
        }));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.3);
    }
    QMainWindow* window() { return app->controller->windowView(); }
    // Preferences as the app menu opens it (null when it did not open).
    account::PreferencesWindowController* openPreferences() {
        return onMain([&] {
            app->delegate->preferencesMenuItemActionHandler();
            return std::dynamic_pointer_cast<account::PreferencesWindowController>(
                       app->coordinator->preferencesWindowController.lock()).get();
        });
    }
    SidebarOutlineView* outline() { return window()->findChild<SidebarOutlineView*>(); }
    ArticleListTableView* list() { return window()->findChild<ArticleListTableView*>(); }
    MornexArticleReader::ArticleTableView* reader() { return window()->findChild<MornexArticleReader::ArticleTableView*>(); }

    // Clicks the list's row and gives the list the keys, as a user about to arrow through it.
    void keysOnListRow(int row) {
        onMain([&] {
            QApplication::setActiveWindow(window());
            auto index = list()->model()->index(row, 0);
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, list()->visualRect(index).center());
            list()->setFocus(Qt::TabFocusReason);
        });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] { return list()->hasFocus() && list()->currentIndex().row() == row; });
        }));
    }

    // Shows the Aurora feed's list, as a click on its sidebar row does.
    void showAurora() {
        onMain([&] {
            auto* model = outline()->model();
            std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    auto index = model->index(r, 0, parent);
                    if (index.data().toString() == "Aurora Digest") return index;
                    if (auto inner = find(index); inner.isValid()) return inner;
                }
                return {};
            };
            const auto index = find({});
            ASSERT_TRUE(index.isValid());
            outline()->scrollTo(index);
            QTest::mouseClick(outline()->viewport(), Qt::LeftButton, Qt::NoModifier, outline()->visualRect(index).center());
        });
        ASSERT_TRUE(test::waitUntil([&] {
            settle();
            return onMain([&] { return list() && list()->isVisible() && rowNames(list()).size() == 2 &&
                                       !rowNames(list()).contains(" | "); });
        }));
    }

    // What the sidebar and the list show, and where the keys are: what a failed wait for a
    // list's state says.
    std::string listState() {
        return onMain([&] {
            QStringList selected;
            for (const auto& index : list()->selectionModel()->selectedRows()) selected << QString::number(index.row());
            auto shown = app->coordinator->shownArticle();
            QWidget* focus = QApplication::focusWidget();
            return ("sidebar on \"" + outline()->currentIndex().data().toString() + "\", " +
                    QString::number(list()->model()->rowCount()) + " rows, current row " +
                    QString::number(list()->currentIndex().row()) + ", selected rows [" + selected.join(", ") +
                    "], keys on " + (focus ? QString(focus->metaObject()->className()) : QString("nothing")) +
                    ", the reader shows " +
                    (shown ? "\"" + QString::fromStdString(shown->title().value_or("")) + "\"" : QString("nothing")))
                .toStdString();
        });
    }

    std::unique_ptr<shell::AssembledApp> app;
};

} // namespace accessibility_test
