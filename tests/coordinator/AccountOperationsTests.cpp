#include "tests/coordinator/OperationsTestSupport.h"

#include "platform/system/MailComposer.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QByteArray>

#include <sys/stat.h>
#include <zip.h>

namespace coordinator_test {
namespace {

using AccountOperationsTest = OperationsTest;

// Alpha gets a local name and settings; Beta has none.
void giveAlphaLocalSettings(OperationsTest& t, std::shared_ptr<Plinth::PersistenceController> store) {
    // Works on a context of its own and saves it, so the settings reach the rest of the app the
    // way any background change does.
    auto ctx = store->backgroundContext();
    ctx->performAndWait([&] {
        for (auto& f : Plinth::Managed::fetch<Plinth::FeedMO>(*ctx))
            if (f->feedID() == 1) {
                f->setLocalName(std::string("My Alpha"));
                // The settings record is inserted into the same context as the feed, since the two
                // are linked before the save.
                auto meta = ctx->insertNew<Plinth::FeedLocalMeta>();
                meta->setPushNotifications(true);
                meta->setOpensInBrowser(true);
                f->setMetadata(meta);
            }
        ctx->save();
    });
    (void)t;
    // Lets the main-queue work that follows the save run, so that callers start from a settled
    // state.
    test::drainMainQueue();
}

// Gives the permission bits alone. For a path that cannot be examined the zeroed struct gives 0,
// which matches none of the modes expected here.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type: a regular file with mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

TEST_F(AccountOperationsTest, FeedSettingsRoundTripThroughAPrivateFile) {
    signInAndSync();
    giveAlphaLocalSettings(*this, store);

    const std::filesystem::path file = coordinator->exportFeedSettings();
    EXPECT_EQ(file.filename(), "7-feedSettings.json");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    const auto written = json::parse(std::ifstream(file));
    // Feeds are keyed by their ID as text. Beta has no settings and still gets an entry, an empty
    // object.
    EXPECT_EQ(written["2"], json::object());
    EXPECT_EQ(written["1"]["pushNotifications"], true);
    EXPECT_EQ(written["1"]["opensInBrowser"], true);
    // Unread counts and folders come from the service, so the export leaves them out.
    EXPECT_FALSE(written["1"].contains("unread") || written["1"].contains("folderID"));
    // A second export replaces the first.
    EXPECT_EQ(coordinator->exportFeedSettings(), file.string());

    // Both settings are turned off first; otherwise the import could do nothing and the checks
    // below would still pass.
    stored([&](auto& ctx) {
        auto meta = storedFeed(ctx, 1)->metadata();
        meta->setPushNotifications(false);
        meta->setOpensInBrowser(false);
        ctx.save();
    });
    auto report = coordinator->importFeedSettings(written);
    EXPECT_TRUE(report.skipped.empty());
    stored([&](auto& ctx) {
        auto meta = storedFeed(ctx, 1)->metadata();
        EXPECT_TRUE(meta->pushNotifications());
        EXPECT_TRUE(meta->opensInBrowser());
    });
}

TEST_F(AccountOperationsTest, HostileSettingsFileOnlyTouchesKnownSettingsOfKnownFeeds) {
    signInAndSync();
    // A list of pairs that each begin with a string becomes a JSON object. The entries cover
    // unknown names, a known name with the wrong type, an unknown feed, a key that is no number
    // and a value that is no object.
    const json hostile = {
        {"2", {{"localNotifications", true}, {"unread", 99}, {"folderID", 10}, {"pushNotifications", "yes"},
               {"feedID", 1}, {"Z_PK", 1}}},
        {"999", {{"localNotifications", true}}},
        {"abc", {{"localNotifications", true}}},
        {"1", "not an object"},
    };
    auto report = coordinator->importFeedSettings(hostile);
    // One bad entry does not stop the rest: the single valid setting of feed 2 is applied although
    // its neighbors are skipped.
    EXPECT_EQ(report.applied, std::vector<std::string>{"2.localNotifications"});
    // Sorted because the order of the report is not part of what is checked. By byte order the
    // capital Z comes before the small letters.
    std::sort(report.skipped.begin(), report.skipped.end());
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"1", "2.Z_PK", "2.feedID", "2.folderID", "2.pushNotifications",
                                                        "2.unread", "999", "abc"}));
    stored([&](auto& ctx) {
        // Beta had no settings record: one was made and attached.
        auto beta = storedFeed(ctx, 2);
        ASSERT_TRUE(beta->metadata());
        EXPECT_TRUE(beta->metadata()->localNotifications());
        EXPECT_FALSE(beta->metadata()->pushNotifications());
        EXPECT_EQ(beta->folder(), nullptr);
        // The text given for feed 1 must not leave an empty settings record behind.
        EXPECT_FALSE(storedFeed(ctx, 1)->metadata());
    });
    // Only Beta's record, so nothing was made for feeds 1 or 999 either.
    EXPECT_EQ(count("FeedMetaDataMO"), 1u);
}

TEST_F(AccountOperationsTest, FeedResyncThenSyncRestoresFeedsWithLocalSettings) {
    signInAndSync();
    giveAlphaLocalSettings(*this, store);
    advance(0.1);

    coordinator->resyncFeeds();
    // The feeds go together with their folders and settings records. What the user set locally is
    // held in preSyncMetadata meanwhile, until the feeds are back.
    EXPECT_EQ(count("FeedMO"), 0u);
    EXPECT_EQ(count("FolderMO"), 0u);
    EXPECT_EQ(count("FeedMetaDataMO"), 0u);
    // The lists shown stay published until the sync has stored them again.
    EXPECT_EQ(publishedFeedIDs(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(onMain([&] { return coordinator->isResyncing(); }));
    EXPECT_FALSE(onMain([&] { return coordinator->isResettingFeeds(); }));
    // A wakeup before the distant future means that a sync has been scheduled; without one the
    // store would stay empty.
    EXPECT_LT(sync->nextWakeup(), VIZidivuviv::distantFuture());

    syncFeedsAndFolders();
    // The held settings are dropped once they have been put back, so their absence marks the point
    // from which the feeds can be checked.
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return !coordinator->preSyncMetadata().has_value(); }); }));
    EXPECT_EQ(publishedFeedIDs(), (std::vector<std::int64_t>{1, 2}));
    stored([&](auto& ctx) {
        auto alpha = storedFeed(ctx, 1);
        EXPECT_EQ(alpha->localName(), "My Alpha");
        ASSERT_TRUE(alpha->metadata());
        EXPECT_TRUE(alpha->metadata()->pushNotifications());
        EXPECT_TRUE(alpha->metadata()->opensInBrowser());
        // Beta had no local name before and must not gain one, for instance Alpha's.
        EXPECT_EQ(storedFeed(ctx, 2)->localName(), std::nullopt);
        // The folder is not a local setting: it is stored again by the sync, and the feed is
        // linked to it anew.
        EXPECT_EQ(storedFeed(ctx, 1)->folder(), storedFolder(ctx, 10));
    });
}

TEST_F(AccountOperationsTest, FullResyncAlsoEmptiesArticlesAndTheSyncRecord) {
    signInAndSync();
    coordinator->syncAdditionalFeed(1);
    // Saved before the purge, so that the count of SyncMO below is taken on a store that has dealt
    // with a sync record.
    stored([](auto& ctx) {
        Plinth::SyncStore::shared().getSyncItem(ctx);
        ctx.save();
    });
    coordinator->purgeForFullResync();
    EXPECT_EQ(count("Article"), 0u);
    EXPECT_EQ(count("SyncMO"), 0u);
    EXPECT_EQ(count("FeedMO"), 0u);
    EXPECT_EQ(sync->forgotten, 1);
    // The purge does not empty the search index on the spot. It sets a flag for the earlier
    // entries to be cleared.
    EXPECT_TRUE(spotlight->clearPrevious);

    syncFeedsAndFolders();
    coordinator->syncAdditionalFeed(1);
    EXPECT_EQ(count("FeedMO"), 2u);
    // All 45 articles of feed 1 are fetched again, so nothing remembered from the first sync kept
    // some of them back.
    EXPECT_EQ(count("Article"), 45u);
}

TEST_F(AccountOperationsTest, EachResetTypeClearsItsPart) {
    // One row of the table: the types sent together in one reset, the counts left in the store,
    // and whether Alpha's local name and push setting survive.
    struct Case {
        std::vector<ResetTypes> types;
        std::size_t feeds, folders, articles;
        bool nameKept, pushKept;
        bool indexEmptied;  // no search finds an article that is gone
    };
    // The cases run one after the other on the same account. Names and settings hang on the feeds,
    // so nameKept and pushKept are not looked at where no feed is left.
    const std::vector<Case> cases = {
        {{ResetTypes::customFeedNames, ResetTypes::pushNotifications}, 2, 1, 45, false, false, false},
        {{ResetTypes::folders}, 2, 0, 45, true, true, false},
        {{ResetTypes::feeds}, 0, 1, 0, false, false, true},
        {{ResetTypes::fullAccount}, 0, 0, 0, false, false, true},
    };
    signInAndSync();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.types.size() == 1 ? rawValue(c.types[0]) : 0);
        // Puts the service back to two feeds and one folder, whatever the case before left there,
        // so that each case starts from the same content.
        service->withState([](test::ServiceState& s) {
            s.feeds = {serviceFeed(1, "alpha"), serviceFeed(2, "beta")};
            s.folders = {{{"id", 10}, {"title", "News"}, {"feedIDs", {1}}}};
        });
        syncFeedsAndFolders();
        coordinator->syncAdditionalFeed(1);
        giveAlphaLocalSettings(*this, store);
        // Cleared after the sync, so the one request found below can only be the reset.
        service->clearRequests();
        spotlight->removedAll = false;

        coordinator->resetAccount(c.types, false);
        const auto sent = service->requests("POST", "/2025.7/user/reset");
        ASSERT_EQ(sent.size(), 1u);
        // Types reset together travel in a single request: the first case sends one POST with two
        // types.
        EXPECT_EQ(sent[0].json()["types"].size(), c.types.size());
        EXPECT_EQ(count("FeedMO"), c.feeds);
        EXPECT_EQ(count("FolderMO"), c.folders);
        EXPECT_EQ(count("Article"), c.articles);
        EXPECT_EQ(count("UserMO"), 1u);  // only a local full reset removes the user
        EXPECT_EQ(spotlight->removedAll.load(), c.indexEmptied);
        if (c.feeds) {
            stored([&](auto& ctx) {
                auto alpha = storedFeed(ctx, 1);
                EXPECT_EQ(alpha->localName().has_value(), c.nameKept);
                // The settings record is still there in each case that keeps the feeds; only the
                // value in it is cleared or kept.
                EXPECT_EQ(alpha->metadata()->pushNotifications(), c.pushKept);
                return 0;
            });
        }
    }
    // The counter runs on through all the cases, so only a lower bound is checked.
    EXPECT_GE(sync->forgotten, 2);
}

TEST_F(AccountOperationsTest, RefusedResetChangesNothing) {
    signInAndSync();
    // Both replies are treated as a refusal. Even 204, a success in HTTP, is not accepted here and
    // reaches the caller as 400.
    for (int status : {204, 400}) {
        service->injectReply("POST", "/2025.7/user/reset", test::ServiceReply::empty(status), 1);
        try {
            // The widest type is used, as it would remove the most if the local part ran before
            // the service had agreed.
            coordinator->resetAccount({ResetTypes::fullAccount}, false);
            ADD_FAILURE() << "no error";
        } catch (const MornexError& e) {
            EXPECT_EQ(e.code(), 400);
        }
        EXPECT_EQ(count("FeedMO"), 2u);
        EXPECT_EQ(count("FolderMO"), 1u);
    }
}

TEST_F(AccountOperationsTest, LocalFullResetStopsTheAccountAndShowsTheLaunchScreen) {
    auto split = std::make_shared<SplitVC>();
    signInAndSync();
    // Schedules a wakeup an hour ahead, so that the distant future found below shows it was
    // cancelled.
    sync->tickle(3600);
    service->clearRequests();
    std::atomic<bool> done{false};
    onMain([&] { coordinator->resetFullAccount(); });
    ASSERT_TRUE(test::waitUntil([&] { return onMain([&] { return coordinator->isPresentingOnboarding(); }); }));
    // This reset is local: the service is told nothing.
    EXPECT_TRUE(service->requests().empty());
    EXPECT_EQ(count("UserMO"), 0u);
    EXPECT_EQ(count("FeedMO"), 0u);
    // The number and the UUID are both dropped, so no later request can go out in the name of the
    // old account.
    EXPECT_FALSE(FeedsManager::shared().userID());
    EXPECT_FALSE(FeedsManager::shared().userUUID());
    EXPECT_EQ(sync->nextWakeup(), VIZidivuviv::distantFuture());
    EXPECT_EQ(reads->resets, 1);
    EXPECT_TRUE(spotlight->removedAll.load());
    EXPECT_EQ(onMain([&] { return coordinator->user(); }), nullptr);
    (void)done;
    (void)split;
}

TEST_F(AccountOperationsTest, LocalDataResetEmptiesStoreQueueIndexAndIdentity) {
    signInAndSync();
    coordinator->syncAdditionalFeed(1);
    Keys::accountID().setValue("acct-1");
    // A sidebar state that names a folder of the account. The reset has to bring it back to the
    // empty list "[]".
    Keys::sidebarExpansion().setValue(R"([{"folderID":10}])");
    // What the account left beside the store: files for widgets, a store set aside as damaged,
    // a support mail's attachments, its log.
    coordinator->writeToSharedFile("widget.json", R"({"feed":"alpha"})");
    // Named after the store file itself, as its stem followed by "-damaged-" and a time, and
    // placed in the same directory.
    const auto aside = store->storeFile().parent_path() / (store->storeFile().stem().string() + "-damaged-20261215-015516.sqlite");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // reset starts.
    std::ofstream(aside) << "alpha";
    const auto attachments = privateTemporaryDirectory();
    std::ofstream(attachments / "logs.zip") << "alpha";
    // Puts the feed's title into the log. The word "alpha" is what the search through the log text
    // looks for at the end.
    BaseCoordinator::logger().info("Updated feed title for 1 to: alpha");

    coordinator->resetLocalData();
    for (const char* entity : {"FeedMO", "FolderMO", "Article", "UserMO"}) EXPECT_EQ(count(entity), 0u) << entity;
    EXPECT_TRUE(publishedFeedIDs().empty());
    EXPECT_FALSE(FeedsManager::shared().userID());
    EXPECT_EQ(Keys::accountID().value(), "");
    EXPECT_EQ(Keys::sidebarExpansion().value(), "[]");
    EXPECT_EQ(reads->resets, 1);
    EXPECT_TRUE(spotlight->removedAll.load()) << "the index is emptied before the reset returns";
    for (const auto& gone : {dataDirectory() / "shared" / "widget.json", aside, attachments})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    EXPECT_EQ(test::logText().find("alpha"), std::string::npos);

    // The store works on: a new account's feeds arrive as usual.
    inBackground([](Plinth::ManagedObjectContext& ctx) { Plinth::FeedMO::from({{"id", 3}, {"title", "Gamma"}}, ctx); });
    // New feeds are published with a short delay, so the time moves on before the list is read.
    advance(0.1);
    EXPECT_EQ(publishedFeedIDs(), std::vector<std::int64_t>{3});
}

TEST_F(AccountOperationsTest, FailedLocalWipeLeavesTheAccountAsItWas) {
    signInAndSync();
    Keys::accountID().setValue("acct-1");
    sync->tickle(3600);
    // Taken before the attempt, so that the check at the end compares with the very same time and
    // not just with some scheduled wakeup.
    const auto wakeup = sync->nextWakeup();
    const auto feeds = count("FeedMO");
    ASSERT_GT(feeds, 0u);

    // A store file that cannot be opened again: the wipe fails before it changes anything.
    const std::filesystem::path file = store->storeFile();
    const std::filesystem::path aside = file.string() + ".aside";
    std::filesystem::rename(file, aside);
    // A directory under the store's name cannot be opened as a database file. The connection
    // already open is not disturbed by the rename, so the store can still be read once the file is
    // back.
    std::filesystem::create_directory(file);
    EXPECT_THROW(coordinator->resetLocalData(), MornexError);
    // The directory has to go before the file can return to its name. remove takes only an empty
    // one, so leftovers in it would fail the test.
    std::filesystem::remove(file);
    std::filesystem::rename(aside, file);

    EXPECT_EQ(count("FeedMO"), feeds);
    EXPECT_EQ(FeedsManager::shared().userID(), 7);
    EXPECT_TRUE(FeedsManager::shared().userUUID());
    EXPECT_NE(onMain([&] { return coordinator->user(); }), nullptr);
    EXPECT_EQ(reads->resets, 0);
    EXPECT_EQ(Keys::accountID().value(), "acct-1");
    EXPECT_EQ(sync->nextWakeup(), wakeup);
    // An index removal that had been queued on the main thread would run here and be seen by the
    // next check.
    test::drainMainQueue();
    EXPECT_FALSE(spotlight->removedAll.load());
}

// Returns the name and content of each entry, in the order of the archive. An archive that cannot
// be opened gives an empty list, which then fails the caller's search for the log.
std::vector<std::pair<std::string, std::string>> readZip(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        // The buffer has the uncompressed size, which is what zip_fread delivers. An entry that
        // cannot be opened keeps its place in the list with zero bytes as content.
        std::string content(st.size, '\0');
        if (zip_file_t* f = zip_fopen_index(archive, i, 0)) {
            zip_fread(f, content.data(), st.size);
            zip_fclose(f);
        }
        // Name and content are copied here, because st.name points into the archive and is gone
        // after zip_close.
        entries.emplace_back(st.name, content);
    }
    zip_close(archive);
    return entries;
}

TEST_F(AccountOperationsTest, LogArchivePacksTheLogsWithoutTheAccountUUID) {
    signInAndSync();
    BaseCoordinator::logger().info("Signed in as known-uuid");
    // Lines an earlier build could have written: the UUID in sign-in links, in its spellings,
    // and another account's link.
    const std::string b64 = QByteArray("known-uuid").toBase64().toStdString();  // "a25vd24tdXVpZA=="
    // An account that is not signed in here: its link can only be recognized by its form, not by
    // comparing it with the current UUID.
    const std::string other = QByteArray("other-account").toBase64().toStdString();
    for (const auto& line : {"route: mornex://AUTH/" + b64, "route: mornex://x-callback-url/auth?uuid=" + b64.substr(0, 14),
                             "route: mornex://auth/" + QByteArray::fromStdString(b64).toPercentEncoding().toStdString(),
                             "uuid - " + QByteArray("known-uuid").toBase64(QByteArray::Base64UrlEncoding).toStdString(),
                             std::string("Seen KNOWN-UUID"), "route: mornex://Auth/" + other + " with options: nil"})
        BaseCoordinator::logger().info(line);
    const auto first = coordinator->archiveLogFiles();
    const auto second = coordinator->archiveLogFiles();
    EXPECT_EQ(std::filesystem::path(first).filename(), "logs.zip");
    // Each archive gets a directory of its own, so a second one does not replace a file that may
    // still be in use.
    EXPECT_NE(std::filesystem::path(first).parent_path(), std::filesystem::path(second).parent_path());
    EXPECT_EQ(modeOf(std::filesystem::path(first).parent_path()), 0700u);
    // Files of ours are the user's alone: the archive, the log it packs, the files for widgets.
    EXPECT_EQ(modeOf(first), 0600u);
    EXPECT_EQ(modeOf(VIZidivuviv::HVLogger::logFilePath()), 0600u);
    coordinator->writeToSharedFile("widget.json", "{}");
    EXPECT_EQ(modeOf(dataDirectory() / "shared" / "widget.json"), 0600u);

    auto entries = readZip(first);
    auto log = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "Mornex.log"; });
    ASSERT_NE(log, entries.end());
    // The UUID alone is replaced and the words around it stay, so the log remains readable.
    EXPECT_NE(log->second.find("Signed in as [account]"), std::string::npos);
    EXPECT_NE(log->second.find("route: mornex://AUTH/[redacted]"), std::string::npos);
    // The text after the link survives too, and so does the spelling of "Auth" as it was written.
    EXPECT_NE(log->second.find("route: mornex://Auth/[redacted] with options: nil"), std::string::npos);
    for (const auto& [name, content] : entries) {
        EXPECT_EQ(name.find("known-uuid"), std::string::npos);
        // Checked in each entry and not just in the main log. The upper-case spelling is searched
        // for separately, because find tells case apart.
        for (const auto& secret : {std::string("known-uuid"), std::string("KNOWN-UUID"), b64.substr(0, 14), other})
            EXPECT_EQ(content.find(secret), std::string::npos) << name << ": " << secret;
    }
}

} // namespace
} // namespace coordinator_test
