// The menu's import and export commands against the local sync service: OPML out to a file
// and back in through the service's plan and the import sheet, and the feed-settings files.

#include "app/coordinator/ui/ErrorText.h"
#include "app/sheets/opml/ImportExportFlows.h"
#include "app/sheets/opml/OPMLImportSheet.h"
#include "tests/coordinator/OperationsTestSupport.h"

#include <QAction>
#include <QDir>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

#include <sys/stat.h>

namespace {

using namespace coordinator_test;

// Answers the panels as the test says and keeps what the user would have seen; questions
// are the real message box.
class RecordingHost : public WidgetImportExportHost {
public:
    RecordingHost() : WidgetImportExportHost(nullptr) {}
    std::optional<std::string> runOpenPanel(const FilePanelSetup& setup) override {
        panels.push_back("open " + setup.title);
        return openAnswer;
    }
    std::optional<std::string> runSavePanel(const FilePanelSetup& setup) override {
        panels.push_back("save " + setup.title + " " + setup.nameField);
        return saveAnswer;
    }
    void presentError(std::exception_ptr error) override { errors.push_back(errorDescription(error)); }
    void showMessage(const std::string& text, const std::string& detail) override { messages.push_back(text + " " + detail); }

    std::optional<std::string> openAnswer, saveAnswer;
    std::vector<std::string> panels, errors, messages;
};

// The sheet's pauses, handed to the test thread, which lets that much time pass.
class PacedWaits {
public:
    OPMLImportView::Wait wait() {
        return [this](double seconds, std::function<void()> then) {
            std::lock_guard lock(mutex_);
            pending_.emplace_back(seconds, std::move(then));
        };
    }
    // Runs the next pause once it is due; false when none came.
    template <class Advance>
    bool step(Advance&& advance) {
        if (!test::waitUntil([&] {
                std::lock_guard lock(mutex_);
                return !pending_.empty();
            }))
            return false;
        std::pair<double, std::function<void()>> next;
        {
            std::lock_guard lock(mutex_);
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        advance(next.first);
        onMain([&] { next.second(); });
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<double, std::function<void()>>> pending_;
};

class ImportExportFlowTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        item = onMain([] { return new QAction("command"); });
    }
    void TearDown() override {
        onMain([&] {
            if (auto* view = importView()) delete view;
            delete item;
        });
        OperationsTest::TearDown();
    }

    std::string path(const std::string& name) { return (std::filesystem::path(test::testHome()) / name).string(); }
    static std::string read(const std::string& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

    // Runs a flow on the main thread and waits until its command is usable again.
    template <class F>
    void runFlow(F&& flow) {
        EXPECT_TRUE(onMain([&] {
            flow();
            return !item->isEnabled();
        }));
        EXPECT_TRUE(waitForCommand());
    }
    bool waitForCommand() {
        return test::waitUntil([&] { return onMain([&] { return item->isEnabled() && !import_export::isCommandRunning(item); }); });
    }
    std::shared_ptr<OPMLImportHostingController> presentedImport() {
        return onMain([&]() -> std::shared_ptr<OPMLImportHostingController> {
            if (!coordinator || !coordinator->splitVC()) return nullptr;
            for (const auto& c : coordinator->splitVC()->presentedViewControllers())
                if (auto h = std::dynamic_pointer_cast<OPMLImportHostingController>(c)) return h;
            return nullptr;
        });
    }
    OPMLImportView* importView() {
        auto hosting = presentedImport();
        return hosting ? hosting->view() : nullptr;
    }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    QAction* item = nullptr;
};

TEST_F(ImportExportFlowTest, SubscriptionsGoOutAsOPMLAndComeBackThroughThePlan) {
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::UserMO::from({{"id", 7}, {"uuid", "known-uuid"}}, ctx); });
    startCoordinator();
    syncFeedsAndFolders();

    // Out: the service's document replaces whatever the chosen file held; a feed the user
    // named goes out under that name.
    service->withState([](test::ServiceState& s) { s.customNames[2] = "Béta & Co"; });
    const auto exported = path("mornex-opml.xml");
    write(exported, "old contents that are longer than nothing");
    host->saveAnswer = exported;
    runFlow([&] { import_export::exportOPML(item, host); });
    EXPECT_EQ(host->panels, std::vector<std::string>{"save Save OPML Export mornex-opml.xml"});
    EXPECT_TRUE(host->errors.empty());
    // A finished export says where the file went.
    EXPECT_EQ(host->messages, std::vector<std::string>{"Subscriptions exported. Saved as \u201c" + exported + "\u201d."});
    auto document = read(exported);
    EXPECT_EQ(document.rfind("<?xml", 0), 0u);
    EXPECT_NE(document.find("xmlUrl=\"https://alpha.example/feed\""), std::string::npos);
    EXPECT_NE(document.find("text=\"Béta &amp; Co\" title=\"Béta &amp; Co\" xmlUrl=\"https://beta.example/feed\""),
              std::string::npos)
        << document;

    // Back in, with entries the account does not have yet: a new folder (one of them padded
    // with blanks), a new feed in it, an address that is none, one the service refuses.
    const auto body = document.find("</body>");
    ASSERT_NE(body, std::string::npos);
    document.insert(body, "<outline text=\"Tech\"><outline text=\"Gamma\" xmlUrl=\"https://gamma.example/feed\"/></outline>\n"
                          "<outline text=\"  Padded \"><outline text=\"Loose &amp; Free\" xmlUrl=\"https://delta.example/feed\"/></outline>\n"
                          "<outline text=\"Broken\" xmlUrl=\"not a url\"/>\n"
                          "<outline text=\"Refused\" xmlUrl=\"ftp://files.example/feed\"/>\n");
    const auto imported = path("subscriptions.opml");
    write(imported, document);
    host->openAnswer = imported;
    host->panels.clear();
    onMain([&] { import_export::importOPML(item, host, coordinator); });
    ASSERT_TRUE(test::waitUntil([&] { return presentedImport() != nullptr; }));
    EXPECT_EQ(host->panels, std::vector<std::string>{"open Import OPML"});
    auto hosting = presentedImport();
    const auto& plan = hosting->plan();
    ASSERT_EQ(plan.feeds.size(), 6u);
    EXPECT_EQ(plan.feeds[0].url, "https://alpha.example/feed");
    EXPECT_EQ(plan.feeds[0].folder, "News");
    EXPECT_EQ(plan.folders, (std::vector<OPMLImport::Folder>{{"News"}, {"Tech"}, {"  Padded "}}));
    // The sheet has the command now.
    EXPECT_TRUE(onMain([&] { return import_export::isCommandRunning(item) && !item->isEnabled(); }));

    PacedWaits waits;
    std::vector<std::string> progress;
    onMain([&] {
        auto* view = hosting->show(nullptr, waits.wait());
        QObject::connect(view, &OPMLImportView::progressTextChanged,
                         [&progress](const QString& t) { progress.push_back(t.toStdString()); });
    });
    auto advanceBy = [&](double s) { advance(s); };
    while (!onMain([&] { return hosting->view()->isDone(); }))
        ASSERT_TRUE(waits.step(advanceBy));

    // Folders first: News was there, Tech and Padded are new (trimmed); nothing twice.
    const auto folders = service->withState([](test::ServiceState& s) { return s.folders; });
    std::vector<std::string> titles;
    for (const auto& f : folders) titles.push_back(f["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"News", "Tech", "Padded"}));

    auto states = onMain([&] {
        std::vector<long long> out;
        for (const auto& f : hosting->plan().feeds) out.push_back(hosting->view()->state(f).rawValue());
        return out;
    });
    // alpha and beta are subscribed already; gamma and delta are new; the last two failed.
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(std::vector<long long>(states.begin(), states.begin() + 4), (std::vector<long long>{2, 2, 1, 1}));
    EXPECT_EQ(states[4], 14866);
    EXPECT_GE(states[5], 10000);
    EXPECT_EQ(progress.front(), "Importing...");
    EXPECT_EQ(progress[1], "Importing Folders...");
    EXPECT_EQ(progress.back(), "Completed");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Importing 6 of 6..."), progress.end());

    // Gamma went into Tech; Delta's padded folder text names no folder, so it has none.
    const auto [gammaFolder, deltaFolder] = service->withState([](test::ServiceState& s) {
        std::int64_t gamma = 0, delta = 0;
        for (const auto& f : s.feeds) {
            if (f["url"] == "https://gamma.example/feed") gamma = f["id"];
            if (f["url"] == "https://delta.example/feed") delta = f["id"];
        }
        std::string gammaIn, deltaIn;
        for (const auto& folder : s.folders)
            for (const auto& id : folder.value("feedIDs", json::array())) {
                if (id == gamma) gammaIn = folder["title"];
                if (id == delta) deltaIn = folder["title"];
            }
        return std::pair(gammaIn, deltaIn);
    });
    EXPECT_EQ(gammaFolder, "Tech");
    EXPECT_EQ(deltaFolder, "");
    // The new feeds are named as the file names them, not by their addresses.
    const auto newTitles = service->withState([](test::ServiceState& s) {
        std::vector<std::string> out;
        for (const auto& f : s.feeds)
            if (f["id"] != 1 && f["id"] != 2) out.push_back(f["title"]);
        return out;
    });
    EXPECT_EQ(newTitles, (std::vector<std::string>{"Gamma", "Loose & Free"}));
    EXPECT_EQ(service->withState([](test::ServiceState& s) { return s.feeds.size(); }), 4u);

    if (const char* dir = std::getenv("MORNEX_SCREENSHOT_DIR"))
        onMain([&] { hosting->view()->grab().save(QString(dir) + "/opml-import.png"); });

    // Done closes the sheet and gives the command back.
    onMain([&] { hosting->view()->doneButton()->click(); });
    EXPECT_EQ(presentedImport(), nullptr);
    EXPECT_TRUE(onMain([&] { return item->isEnabled() && !import_export::isCommandRunning(item); }));
}

// The question box of a flow, once it is up.
QMessageBox* openQuestion() {
    QMessageBox* found = nullptr;
    test::waitUntil([&] {
        found = onMain([]() -> QMessageBox* {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->objectName() == "confirmation")
                    return box;
            return nullptr;
        });
        return found != nullptr;
    });
    return found;
}

// Two outlines the account has (alpha, beta), then `fresh` new ones.
std::string subscriptionList(std::size_t fresh) {
    std::string opml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\"><body>\n"
                       "<outline text=\"Alpha\" xmlUrl=\"https://alpha.example/feed\"/>\n"
                       "<outline text=\"Beta\" xmlUrl=\"https://beta.example/feed\"/>\n";
    for (std::size_t i = 0; i < fresh; ++i)
        opml += "<outline text=\"Feed " + std::to_string(i) + "\" xmlUrl=\"https://news-" + std::to_string(i) +
                ".example.org/feed.xml\"/>\n";
    return opml + "</body></opml>\n";
}

TEST_F(ImportExportFlowTest, ManyNewFeedsAreImportedOnlyWhenAskedAndCancelStopsAfterTheFeedInProgress) {
    signInAndSync();
    // The app's window stays up behind the question; here closing the box must not end the loop.
    onMain([] { QApplication::setQuitOnLastWindowClosed(false); });
    const auto file = path("large.opml");
    host->openAnswer = file;
    const auto feedsOnService = [&] { return service->withState([](test::ServiceState& s) { return s.feeds.size(); }); };

    // Up to the limit of new feeds (the two known ones aside) the sheet comes without a question.
    write(file, subscriptionList(500));
    onMain([&] { import_export::importOPML(item, host, coordinator); });
    ASSERT_TRUE(test::waitUntil([&] { return presentedImport() != nullptr; }));
    auto hosting = presentedImport();
    // Cancelled before it began: nothing is subscribed, and Done closes it.
    onMain([&] {
        hosting->show(nullptr, [](double, std::function<void()>) {});
        hosting->view()->cancelButton()->click();
        hosting->view()->doneButton()->click();
    });
    EXPECT_TRUE(waitForCommand());
    EXPECT_EQ(presentedImport(), nullptr);

    // One more asks first, naming the new feeds only; Cancel is the default and sends nothing.
    write(file, subscriptionList(501));
    onMain([&] { import_export::importOPML(item, host, coordinator); });
    auto* question = openQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(onMain([&] { return question->text().toStdString(); }), "Import 501 new feeds?");
    EXPECT_EQ(onMain([&] { return question->informativeText().toStdString(); }),
              "The file lists 501 feeds you do not subscribe to yet. Subscribing them one at a time takes about 9 "
              "minutes; you can stop the import with Cancel at any time.");
    onMain([&] { question->defaultButton()->click(); });
    EXPECT_TRUE(waitForCommand());
    EXPECT_EQ(presentedImport(), nullptr);
    EXPECT_EQ(feedsOnService(), 2u);

    // Import goes ahead; Cancel while the third feed is with the service ends after it.
    onMain([&] { import_export::importOPML(item, host, coordinator); });
    question = openQuestion();
    ASSERT_NE(question, nullptr);
    onMain([&] {
        for (auto* button : question->buttons())
            if (button->text() == "Import") button->click();
    });
    ASSERT_TRUE(test::waitUntil([&] { return presentedImport() != nullptr; }));
    hosting = presentedImport();
    PacedWaits waits;
    onMain([&] { hosting->show(nullptr, waits.wait()); });
    auto advanceBy = [&](double s) { advance(s); };
    for (int pause = 0; pause < 3; ++pause) ASSERT_TRUE(waits.step(advanceBy));  // before feeds, after alpha, after beta
    onMain([&] { hosting->view()->cancelButton()->click(); });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return hosting->view()->isDone(); }); }));

    EXPECT_EQ(feedsOnService(), 3u);
    EXPECT_EQ(onMain([&] { return hosting->view()->findChild<QLabel*>("progressText")->text().toStdString(); }),
              "Stopped after 3 of 503 feeds: 1 subscribed, 2 already subscribed, 0 failed.");
    const auto& feeds = hosting->plan().feeds;
    EXPECT_EQ(onMain([&] { return hosting->view()->state(feeds[2]).kind(); }), FeedState::ok);
    EXPECT_EQ(onMain([&] { return hosting->view()->state(feeds[3]).kind(); }), FeedState::initial);
    EXPECT_FALSE(onMain([&] { return hosting->view()->cancelButton()->isEnabled(); }));
    if (const char* dir = std::getenv("MORNEX_SCREENSHOT_DIR"))
        onMain([&] { hosting->view()->grab().save(QString(dir) + "/opml-import-stopped.png"); });
    // Nothing more reaches the service, however long the sheet stays up.
    advance(10);
    test::drainMainQueue();
    EXPECT_EQ(feedsOnService(), 3u);

    onMain([&] { hosting->view()->doneButton()->click(); });
    EXPECT_EQ(presentedImport(), nullptr);
    EXPECT_TRUE(waitForCommand());
}

TEST_F(ImportExportFlowTest, CancelledAndFailedOPMLCommandsEndWithTheCommandUsable) {
    signInAndSync();
    // Cancelling the open panel uploads nothing.
    service->clearRequests();
    runFlow([&] { import_export::importOPML(item, host, coordinator); });
    EXPECT_TRUE(service->requests().empty());

    // A failed upload: the error, no sheet.
    const auto file = path("plain.txt");
    write(file, "no outline here");
    host->openAnswer = file;
    runFlow([&] { import_export::importOPML(item, host, coordinator); });
    // Said in words, not as the service's bare status.
    EXPECT_EQ(host->errors, std::vector<std::string>{"The file you chose is not an OPML subscription list. Choose an "
                                                     "OPML file exported from a feed reader; its name usually ends in .opml."});
    EXPECT_EQ(presentedImport(), nullptr);

    // An export reply that is not a document: the error before any save panel.
    host->panels.clear();
    host->errors.clear();
    service->injectReply("GET", "/2025.9/user/opml", test::ServiceReply::raw(200, "\xff\xfe garbage"), 1);
    runFlow([&] { import_export::exportOPML(item, host); });
    EXPECT_EQ(host->errors, std::vector<std::string>{"No file was received when exporting your subscriptions."});
    EXPECT_TRUE(host->panels.empty());

    // A cancelled save panel writes nothing.
    host->saveAnswer.reset();
    runFlow([&] { import_export::exportOPML(item, host); });
    EXPECT_EQ(host->panels, std::vector<std::string>{"save Save OPML Export mornex-opml.xml"});
    EXPECT_EQ(host->errors.size(), 1u);

    // A folder that is not there (gone since the panel showed it) is named, not only the file.
    host->errors.clear();
    host->saveAnswer = path("gone/deeper/subscriptions.xml");
    runFlow([&] { import_export::exportOPML(item, host); });
    EXPECT_EQ(host->errors, std::vector<std::string>{"Cannot write \u201csubscriptions.xml\u201d: the folder \u201c" + path("gone") +
                                                     "\u201d does not exist. Choose a folder that exists."});
    EXPECT_FALSE(std::filesystem::exists(path("gone")));
    EXPECT_TRUE(onMain([&] { return item->isEnabled(); }));
}

TEST_F(ImportExportFlowTest, FeedSettingsImportSaysWhatItAppliedOrWhyNothing) {
    signInAndSync();
    struct Case {
        const char* name;
        std::string contents;
        bool error;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"empty file", "", false, "No feed settings were imported. The file is empty."},
        {"top-level array", "[1, 2]", false, "No feed settings were imported. The file does not hold feed settings"},
        {"member not an object", "{\"1\": 5}", false, "No feed settings were imported. The file does not hold feed settings"},
        {"broken JSON", "{\"1\": {", true, ""},
        {"no subscribed feed", "{\"999\": {\"notify\": true}}", false,
         "No feed settings were imported. No entry of the file names a setting of a feed you subscribe to. Entries skipped: 1."},
    };
    for (const auto& c : cases) {
        host->messages.clear();
        host->errors.clear();
        const auto file = path("settings.json");
        write(file, c.contents);
        host->openAnswer = file;
        runFlow([&] { import_export::importFeedSettings(item, host, coordinator); });
        if (c.error) {
            EXPECT_EQ(host->errors.size(), 1u) << c.name;
            EXPECT_TRUE(host->messages.empty()) << c.name;
        } else {
            ASSERT_EQ(host->messages.size(), 1u) << c.name;
            EXPECT_EQ(host->messages[0].rfind(c.said, 0), 0u) << c.name << ": " << host->messages[0];
            EXPECT_TRUE(host->errors.empty()) << c.name;
        }
    }

    // Settings out, then back in: the message counts what was applied.
    host->messages.clear();
    host->saveAnswer = path("out-feedSettings.json");
    runFlow([&] { import_export::exportFeedSettings(item, host, coordinator); });
    EXPECT_EQ(host->panels.back(), "save Save Feed Settings 7-feedSettings.json");
    ASSERT_TRUE(std::filesystem::exists(*host->saveAnswer));
    auto settings = json::parse(read(*host->saveAnswer));
    ASSERT_TRUE(settings.contains("1"));
    EXPECT_EQ(host->messages, std::vector<std::string>{"Feed settings exported. Saved as \u201c" + *host->saveAnswer + "\u201d."});
    host->messages.clear();
    host->openAnswer = path("in.json");
    write(*host->openAnswer, json({{"1", {{"autoFullText", true}}}, {"2", {{"autoFullText", true}}}, {"999", json::object()}}).dump());
    runFlow([&] { import_export::importFeedSettings(item, host, coordinator); });
    EXPECT_TRUE(host->errors.empty());
    EXPECT_EQ(host->messages, std::vector<std::string>{"Feed settings imported. Applied 2 settings to 2 feeds. Entries skipped: 1."});
}

// Panels start in the home folder (not the process's working folder) and name their filters.
TEST(ImportExportPanels, StartAtHomeAndNameTheirFilters) {
    EXPECT_EQ(WidgetImportExportHost::nameFilter({"Import OPML", {}, {"opml", "xml"}, "OPML files"}), "OPML files (*.opml *.xml)");
    EXPECT_EQ(WidgetImportExportHost::startFolder(), QDir::homePath());
}

TEST_F(ImportExportFlowTest, FeedSettingsFilesOverTheLimitOrNotPlainAreRefusedUnread) {
    signInAndSync();
    // Sparse: as large as it says, without the disk.
    const auto huge = path("huge.json");
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, kMaximumImportFileBytes + 1);
    // Opening a pipe would wait for a writer that never comes.
    const auto pipe = path("settings.fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {huge, "The file is too large to hold feed settings (over 10 MB). Choose a feed-settings file exported from Mornex."},
        {pipe, "Cannot read \u201csettings.fifo\u201d: it is not a file"},
        {path("missing.json"), "Cannot read \u201cmissing.json\u201d: No such file or directory"},
    };
    for (const auto& [file, error] : refused) {
        host->errors.clear();
        host->openAnswer = file;
        runFlow([&] { import_export::importFeedSettings(item, host, coordinator); });
        EXPECT_EQ(host->errors, std::vector<std::string>{error}) << file;
        EXPECT_TRUE(host->messages.empty()) << file;
    }

    // A file of exactly the limit is read and applied.
    std::string settings = json({{"1", {{"autoFullText", true}}}}).dump();
    settings.resize(kMaximumImportFileBytes, ' ');
    host->errors.clear();
    host->openAnswer = path("padded.json");
    write(*host->openAnswer, settings);
    runFlow([&] { import_export::importFeedSettings(item, host, coordinator); });
    EXPECT_TRUE(host->errors.empty());
    EXPECT_EQ(host->messages, std::vector<std::string>{"Feed settings imported. Applied 1 settings to 1 feeds."});
}

TEST_F(ImportExportFlowTest, FeedSettingsExportWithoutUserShowsEmptyContentAndNoPanel) {
    startCoordinator();
    host->saveAnswer = path("never.json");
    runFlow([&] { import_export::exportFeedSettings(item, host, coordinator); });
    EXPECT_EQ(host->errors, std::vector<std::string>{"Empty Content"});
    EXPECT_TRUE(host->panels.empty());
    EXPECT_FALSE(std::filesystem::exists(*host->saveAnswer));
}

} // namespace

TEST(ErrorText, BareStatusTextsBecomeSentencesAndOtherErrorsKeepTheirWords) {
    using namespace mornex;
    struct Case {
        MornexError error;
        std::string message;
        bool advice;
    };
    const std::vector<Case> cases{
        {makeError("bad request", 400), "The Mornex service could not accept this request.", true},
        {makeError("unauthorized", 401), "The Mornex service did not accept your account for this request.", true},
        {makeError("not found", 404), "The Mornex service no longer has what was asked for.", true},
        {makeError("service unavailable", 503), "The Mornex service is having trouble right now.", true},
        {makeError("gateway timed out", 504), "The Mornex service took too long to answer.", true},
        // The service's own words, and errors of other kinds, stay as they are.
        {makeError("No user account is setup", 500), "No user account is setup", false},
        {MornexError("URLError", -7, "Could not connect to the server."), "Could not connect to the server.", false},
    };
    for (const auto& c : cases) {
        const auto text = errorText(std::make_exception_ptr(c.error));
        EXPECT_EQ(text.message, c.message) << c.error.message();
        EXPECT_EQ(!text.informative.empty(), c.advice) << c.error.message();
    }
}

