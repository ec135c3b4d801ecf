#pragma once

#include "platform/Plinth/FetchedResultsController.h"
#include "platform/Plinth/model/FeedProvider.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/OperationsManager.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTextDocument;

namespace VIZidivuviv {
class AnalyticsClient;
class Clock;
class CoalescingQueue;
class Debouncer;
} // namespace VIZidivuviv

namespace Plinth {
class Article;
class ObjectID;
class FeedMO;
class TUFeed;
class FolderMO;
class ManagedObjectContext;
class Predicate;
class SmartFolderMO;
class UserMO;
} // namespace Plinth

namespace mornex {

class KeychainWrapper;
class ReadQueue;
class ViewController;
class SidebarNode;
struct OPMLImport;
enum class ResetTypes : std::int64_t;
enum class MarkDirection : std::int64_t;

using FeedList = std::vector<std::shared_ptr<Plinth::FeedMO>>;
using FolderList = std::vector<std::shared_ptr<Plinth::FolderMO>>;
using SmartFolderList = std::vector<std::shared_ptr<Plinth::SmartFolderMO>>;

// Feeds' local settings kept across a feed resync, by feed id: the settings as values
// (FeedLocalMeta::dictionaryRepresentation), never records of another context.
struct PreSyncMetaData {
    std::map<std::int64_t, nlohmann::json> items;
};

// What a feed-settings import applied ("<feedID>.<key>") and skipped ("<member>" for a
// member naming no feed or holding no object, "<feedID>.<key>" for a key it refused).
struct FeedSettingsImportReport {
    std::vector<std::string> applied;
    std::vector<std::string> skipped;
};

// The one main-thread object through which windows, menus and background tasks read and
// change the user's data. Everything here runs on the main thread and asserts it; store and
// service work goes to contexts and workers and comes back by callback (the main thread never
// waits). Published state: a signal on every assignment plus a getter; subscribe… delivers
// the current value at once, then every assignment.
class BaseCoordinator : public QObject,
                        public std::enable_shared_from_this<BaseCoordinator>,
                        public Plinth::FetchedResultsControllerDelegate,
                        public VIZidivuviv::OperationsManagerDelegate,
                        public Plinth::FeedProvider,
                        public Plinth::FolderProvider {
    Q_OBJECT
public:
    BaseCoordinator();
    ~BaseCoordinator() override;

    // --- Published state ---
    std::uint64_t totalUnread() const { return totalUnread_; }
    void setTotalUnread(std::uint64_t v);
    std::uint64_t totalToday() const { return totalToday_; }
    void setTotalToday(std::uint64_t v);
    std::uint64_t totalBookmarks() const { return totalBookmarks_; }
    void setTotalBookmarks(std::uint64_t v);
    const FeedList& feeds() const { return feeds_; }
    void setFeeds(FeedList v);
    const FolderList& folders() const { return folders_; }
    void setFolders(FolderList v);
    const FeedList& feedsWithoutFolders() const { return feedsWithoutFolders_; }
    void setFeedsWithoutFolders(FeedList v);
    const SmartFolderList& smartFolders() const { return smartFolders_; }
    void setSmartFolders(SmartFolderList v);
    double syncProgress() const { return syncProgress_; }
    void setSyncProgress(double v);
    std::optional<VIZidivuviv::Date> lastUpdated() const { return lastUpdated_; }
    void setLastUpdated(std::optional<VIZidivuviv::Date> v);

    QMetaObject::Connection subscribeTotalUnread(const QObject* receiver, std::function<void(std::uint64_t)> fn);
    QMetaObject::Connection subscribeTotalToday(const QObject* receiver, std::function<void(std::uint64_t)> fn);
    QMetaObject::Connection subscribeTotalBookmarks(const QObject* receiver, std::function<void(std::uint64_t)> fn);
    QMetaObject::Connection subscribeFeeds(const QObject* receiver, std::function<void(const FeedList&)> fn);
    QMetaObject::Connection subscribeFolders(const QObject* receiver, std::function<void(const FolderList&)> fn);
    QMetaObject::Connection subscribeFeedsWithoutFolders(const QObject* receiver, std::function<void(const FeedList&)> fn);
    QMetaObject::Connection subscribeSmartFolders(const QObject* receiver, std::function<void(const SmartFolderList&)> fn);
    QMetaObject::Connection subscribeSyncProgress(const QObject* receiver, std::function<void(double)> fn);

    // --- Other state ---
    const std::shared_ptr<Plinth::UserMO>& user() const { return user_; }
    const std::shared_ptr<ViewController>& splitVC() const { return splitVC_; }
    bool isPresentingOnboarding() const { return isPresentingOnboarding_; }
    void setIsPresentingOnboarding(bool v) { isPresentingOnboarding_ = v; }
    bool isResettingFeeds() const { return isResettingFeeds_; }
    void setIsResettingFeeds(bool v) { isResettingFeeds_ = v; }
    // From a resync purge until the next sync run ends: the published lists stay as they were
    // until the re-created ones come in, and the window keeps its place (main thread).
    bool isResyncing() const { return resyncing_; }
    // The sync run after a purge ended (or failed): the lists publish whatever is stored now.
    void endResync();
    bool importingInProgress() const { return importingInProgress_; }
    void setImportingInProgress(bool v) { importingInProgress_ = v; }
    const std::optional<PreSyncMetaData>& preSyncMetadata() const { return preSyncMetadata_; }
    void setPreSyncMetadata(std::optional<PreSyncMetaData> v) { preSyncMetadata_ = std::move(v); }
    bool needsUpdateCounters() const { return needsUpdateCounters_; }
    // A recount has started and its numbers are not all shown yet (main thread).
    bool isRecounting() const;
    // Runs `fn` on the main thread once the numbers of the first recount are all published,
    // at once when they are, and after a few seconds at the latest; never once `context` is
    // gone. Launch work that can wait goes after the counts the window waits for (main thread).
    void afterFirstCounts(const QObject* context, std::function<void()> fn);
    // The lists were loaded from the store at least once (main thread).
    bool listsPublishedOnce() const { return listsPublishedOnce_; }
    // Starts the launch's first count at once, on the store as it is, while the window is
    // still being made; the start then takes its numbers instead of counting again.
    void countAhead();
    // The first recount's numbers were all published (main thread).
    bool firstCountsLanded() const { return firstCountsShown_; }
    // Recounts whose numbers were shown so far.
    std::uint64_t recountsLanded() const { return recountsLanded_; }
    // Any thread: raising it from false to true queues one recount.
    void setNeedsUpdateCounters(bool v);
    bool isSyncing() const { return syncProgress_ > 0 && syncProgress_ < 1; }
    // Main thread: told every sync progress report after the coordinator took it.
    std::function<void(double)> syncTaskProgressCallback;

    using FeedsController = Plinth::FetchedResultsController<Plinth::FeedMO>;
    using FoldersController = Plinth::FetchedResultsController<Plinth::FolderMO>;
    using SmartFoldersController = Plinth::FetchedResultsController<Plinth::SmartFolderMO>;
    const std::shared_ptr<FeedsController>& feedsFRC() const { return feedsFRC_; }
    const std::shared_ptr<FoldersController>& foldersFRC() const { return foldersFRC_; }
    const std::shared_ptr<SmartFoldersController>& smartFoldersFRC() const { return smartFoldersFRC_; }

    const KeychainWrapper& keychain() const { return *keychain_; }
    VIZidivuviv::AnalyticsClient& analytics() const { return *analytics_; }
    static const VIZidivuviv::HVLogger& logger();

    // --- Data start-up ---
    virtual void start(std::shared_ptr<ViewController> splitVC);
    virtual void setupStoresAndControllers();
    virtual void setupOperations();
    // The stored-data clean-up on the processing context; returns at once.
    virtual void performDataCleanup();
    // Its passes, each given the context to work in and run on its executor; failures are
    // logged, never thrown. The filter pass answers whether it completed.
    static void resetArticles(Plinth::ManagedObjectContext& context);
    static bool filterArticles(Plinth::ManagedObjectContext& context, bool filteredBefore);
    static void resetEnclosures(Plinth::ManagedObjectContext& context);
    // A copy of `text` without the characters of `characters` at its start and its end; the
    // rest keeps its formats. May be empty.
    static std::unique_ptr<QTextDocument> trimAttributedString(const QTextDocument& text,
                                                               const std::function<bool(char32_t)>& characters);
    // Registers the background tasks with the task manager (set by the tasks module).
    static void setOperationsSetup(std::function<void(BaseCoordinator&)> setup);

    // --- Device identifier ---
    // Takes the stored identifier or makes one; the keychain is read off the main thread,
    // so the identifier is in place once `done` (optional) runs.
    virtual void setupDeviceID(std::function<void()> done = {});
    virtual void setupFallbackDeviceID(std::function<void()> done = {});
    // Lets the client read the stored identifier when a request first needs it.
    void openDeviceIDLookup();

    // --- Push registration ---
    virtual void checkPushRegistration();
    Q_INVOKABLE void checkForPushNotifications();
    using RegistrationCompletion = std::function<void(std::exception_ptr, bool)>;
    // `immediate` asks the user at once; otherwise after 2 seconds.
    virtual void registerForNotifications(RegistrationCompletion completion, bool immediate = false);

    // --- User-interface hooks (MacCoordinator implements them) ---
    virtual void showLaunchVC(bool withAppQuitMessage);
    virtual void showMainScene();
    virtual void updateAppBadge() {}

    // --- Marking ---
    using MarkCompletion = std::function<void(bool, std::exception_ptr)>;
    // Read marks: store and counters at once, the service later through the read task.
    // Completion (optional) on the main thread: false when there is no read task.
    virtual void userMarkedArticles(std::vector<std::string> identifiers, bool read, MarkCompletion completion = {});
    // `articles` must be records of the view context.
    void userMarkedArticles(const std::vector<std::shared_ptr<Plinth::Article>>& articles, bool read,
                            MarkCompletion completion = {});
    // The same for a whole list by row id: the store and the counters come first, the
    // identifiers for the service are looked up after.
    void userMarkedArticles(std::vector<Plinth::ObjectID> ids, bool read, MarkCompletion completion = {});
    // Marks read the unread articles `listPredicate` selects (every unread article without
    // one): they are found and marked in one block on the background context, so a quit
    // right after finds the whole mark queued there. `found` runs in that block with their
    // number, before the mark. A failed look-up skips `found` and hands its error to the
    // completion: it is a failure, not an empty list.
    void userMarkedUnreadRead(std::optional<Plinth::Predicate> listPredicate, std::function<void(std::size_t)> found,
                              MarkCompletion completion = {});
    // Bookmarks: the service first, then the store and the total.
    virtual void userBookmarked(bool bookmarked, const std::string& identifier, MarkCompletion completion = {});

    // --- Account ---
    virtual std::string deviceInfoText() const;
    static std::string deviceInfoString();
    virtual void setupUser(const std::shared_ptr<Plinth::UserMO>& user, bool existing);
    using UserCompletion = std::function<void(std::shared_ptr<Plinth::UserMO>, std::exception_ptr)>;
    virtual void processUUID(const std::string& uuid, bool createIfAbsent, UserCompletion completion);

    // --- Lookups and the rest ---
    std::shared_ptr<Plinth::FeedMO> feed(std::int64_t feedID) const;
    std::shared_ptr<Plinth::FolderMO> folder(std::int64_t folderID) const;
    std::shared_ptr<Plinth::FolderMO> folder(const std::string& title) const;
    using ArticleCompletion = std::function<void(std::exception_ptr, std::shared_ptr<Plinth::Article>)>;
    virtual void fetchFullText(const std::string& articleID, ArticleCompletion completion = {});

    // --- Keyword filters (the stored list follows what the service accepted) ---
    // The user's filters; none without a user. Setting changes no service state and does not save.
    std::vector<std::string> filters() const;
    void setFilters(const std::vector<std::string>& words);
    using FiltersCompletion = std::function<void(std::exception_ptr, std::optional<std::vector<std::string>>)>;
    using FlagCompletion = std::function<void(std::exception_ptr, bool)>;
    // Main thread; completions there. The refresh leaves the view context unsaved.
    void refreshFilters(FiltersCompletion completion);
    void addFilter(const std::string& text, FlagCompletion completion);
    void removeFilter(const std::string& text, FlagCompletion completion);
    // Blocking forms for worker threads; failures are thrown.
    std::vector<std::string> refreshFilters();
    bool addFilter(const std::string& text);
    bool deleteFilter(const std::string& text);

    // --- Full text (worker threads; store work on the processing context) ---
    // True when the article now shows full text: the stored one, else the service's extraction.
    bool getFullTextAndExtrapolate(const Plinth::ObjectID& article);
    // Same, failing with 404 "Article not found" or 501 when the extraction is empty.
    void getFullTextAndExtrapolate(const std::string& identifier, const Plinth::ObjectID& article,
                                   const std::string& logIdentifier);
    // Deletes the stored full text; the article shows its regular content again.
    void clearFullText(const Plinth::ObjectID& article);
    // Replaces `fileName` in the shared folder (any thread).
    virtual void writeToSharedFile(const std::string& fileName, const std::string& data);
    virtual void refetchControllers();
    virtual void syncCompleted();
    // The shown article list reads the store again (articles arrived outside a sync's pages).
    virtual void refreshShownList() {}
    // The local day moved on: the counts that include Today are counted again, and the Mac
    // coordinator queries Today again when it is shown.
    virtual void dayDidChange();
    virtual void updatePreSyncMetadataOnFeeds();

    // --- Smart folders ---
    // Merges the service's smart folders into the store on the processing context. Blocks and
    // throws: call off the main thread (the sync does, at every run). Folders the service does
    // not know yet (id 0) take no part.
    void syncSmartFolders();
    using SaveCompletion = std::function<void(bool, std::exception_ptr)>;
    // Creates (id 0) or changes a smart folder in the view context, then on the service; the
    // completion (main thread) gets true once both are saved, else the error ("Smart Folder not
    // found", 404, for an id that is not listed). A refusal undoes this folder's change only.
    void saveSmartFolder(std::uint64_t id, const std::string& title, bool notifyNewArticles,
                         const std::optional<Plinth::Predicate>& predicate, SaveCompletion completion);
    // `folder` is a record of the view context. With a presenter, a failure is shown there and
    // the completion gets false without an error.
    void pushSmartFolderToServer(const std::shared_ptr<Plinth::SmartFolderMO>& folder,
                                 const std::shared_ptr<ViewController>& presenter, SaveCompletion completion);
    // Deletes on the service, then locally; the completion gets whether both happened. Failures
    // are shown through the presenter, else the split view controller.
    void deleteSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder,
                           const std::shared_ptr<ViewController>& presenter, std::function<void(bool)> completion = {});
    // The predicate editor's folder values: each folder's id as decimal text, in list order.
    std::vector<std::string> folderIDConstantExpressions() const;
    using FormattingDictionary = std::map<std::string, std::string>;
    static void addFolderFormattingEntry(const Plinth::FolderMO& folder, FormattingDictionary& dictionary);
    static void addFolderFormattingEntries(const FolderList& folders, FormattingDictionary& dictionary);
    FormattingDictionary predicateEditorFormattingDictionary() const;

    // --- Account operations ---
    // The operations behind the sheets and menus that change the account. Unless a line says
    // otherwise they block and throw: call them from a worker thread (runAsync on the main
    // thread). The service is asked first; the store changes only when it agrees. Store work
    // runs on the background context, whose saves reach the view context and the lists.
    // `isLocal` skips the service (the sync, for items the service no longer has);
    // `isBatching` marks one step of a larger change, which skips its own save or refetch.

    // Feeds (BaseCoordinator+Feeds.cpp). The new feed as a value.
    std::shared_ptr<Plinth::TUFeed> addFeed(const std::string& url, std::optional<std::int64_t> folderID = std::nullopt,
                                            const std::optional<std::string>& customName = std::nullopt,
                                            bool isCanonicalURL = false);
    std::shared_ptr<Plinth::TUFeed> addFeed(std::int64_t feedID);
    // Stores page `page` of the feed's articles and, while pages are full, the next, up to
    // page 3. Failures are logged, never thrown.
    void syncAdditionalFeed(std::int64_t feedID, std::uint64_t page = 1);
    void refetchFeedsAndFolders(bool alsoFolders);
    // Any thread; keychain errors are ignored.
    void setHasAddedFirstFeed();
    // False when the service declined. `context` (the background context when null) is where
    // a local deletion happens, unsaved.
    bool deleteFeed(std::int64_t feedID, bool isLocal, bool isBatching = false,
                    std::shared_ptr<Plinth::ManagedObjectContext> context = nullptr);
    // Returns at once; failures are logged.
    void removeFeedFromSpotlight(const std::string& identifier);
    // The service's answer; the local name follows when it agreed.
    bool renameFeed(std::int64_t feedID, const std::optional<std::string>& name);
    // Main thread: stores the name in the view context only when it differs (saved without
    // waiting; a failed save is logged).
    void setLocalNameIfChanged(const std::shared_ptr<Plinth::FeedMO>& feed, const std::optional<std::string>& name);
    void renameLocal(const std::shared_ptr<Plinth::FeedMO>& feed, const std::optional<std::string>& title);
    std::vector<std::int64_t> getPushSubscriptions();
    bool unsubscribeFromPush(std::int64_t feedID);
    // Any thread, returns at once.
    void setPushToken(const std::optional<std::string>& token);

    // Folders (BaseCoordinator+Folders.cpp). The new folder's id.
    std::int64_t createFolder(const std::string& title);
    // False when the service refused (it answered false, or has no such folder): nothing changes.
    bool renameFolder(std::int64_t folderID, const std::string& title);
    void deleteFolder(std::int64_t folderID, bool isLocal = false, bool isBatching = false);
    // Moves the feed: it leaves the folder it was in.
    void addFeedToFolder(std::int64_t feedID, std::int64_t folderID);
    void addFeedToFolderLocally(std::int64_t feedID, std::int64_t folderID, bool isBatching = false);
    // Local only: callers talk to the service themselves.
    void removeFeedFromFolder(std::int64_t feedID, std::int64_t folderID, bool isBatching = false);
    void updateFolderOnServer(std::int64_t feedID, std::int64_t folderID, bool isBatching = false);
    void refetchFolders();

    // OPML upload and the full local reset (BaseCoordinator+App.cpp).
    OPMLImport importDataFromOPML(const std::string& filePath);
    // Main thread: wipes the local account and shows the launch screen; a failure is
    // presented in the main window. The account's lists and counts leave at once, and the
    // reset is under way (isResettingApp) until the launch screen shows.
    void resetFullAccount();
    // Reset App is wiping the local account: nothing of it is published meanwhile (main thread).
    bool isResettingApp() const { return resettingApp_; }

    // Feed settings (BaseCoordinator+FeedSettings.cpp). The written file.
    std::string exportFeedSettings();
    FeedSettingsImportReport importFeedSettings(const nlohmann::json& file);

    // Resync purges (BaseCoordinator+Resync.cpp): the local feeds, folders and smart folders
    // go, their local settings and names kept in memory for the next sync to put back.
    void purgeForFeedResync();
    // The feed purge, then the sync is woken.
    void resyncFeeds();
    // The feed purge, then every article and the sync record.
    void purgeForFullResync();

    // Account reset (BaseCoordinator+AccountManagement.cpp). The full account with `localOnly`
    // is resetLocalData.
    void resetAccount(const std::vector<ResetTypes>& types, bool localOnly);
    // Stops the account (identity, scheduled sync) and empties the store, the read queue and
    // the search index; nothing else of the account stays either: its log, cache, settings
    // naming its records and its files go. Blocks until all is done.
    void resetLocalData();
    void destroyPersistentStores();
    bool deactivateAccount();

    // Marks read the articles matching `markingPredicate` (over Article):
    // the read queue, the store and the counters. The marked articles' ids. Blocks, so not
    // on the main thread; it never waits for the main thread either.
    std::vector<Plinth::ObjectID> markDirectional(MarkDirection direction, const Plinth::Predicate& markingPredicate);
    // The same from the main thread: `completion` gets the ids or the error there.
    void markDirectional(MarkDirection direction, const Plinth::Predicate& markingPredicate,
                         std::function<void(std::vector<Plinth::ObjectID>, std::exception_ptr)> completion);

    // Logs (BaseCoordinator+Logs.cpp). Any thread.
    static std::string logsFolderURL();
    // "logs.zip" of the logs folder in a fresh private temporary folder.
    std::string archiveLogFiles();

    // --- Counters ---
    Q_INVOKABLE void updateCounters();
    Q_INVOKABLE void _updateCounters();
    Q_INVOKABLE void updateSmartFolderCounters();

    // --- The day (BaseCoordinator+Day.cpp) ---
    // Today's count and list follow the local calendar day: a timer to the next local midnight
    // (at most an hour away, so a wall clock or time zone that moved is caught up) and a check
    // when the machine wakes. Started by `start`.
    void watchTheDay();
    // Looks whether the local day moved on (after a wake, a clock or time-zone change); when it
    // did, Today moves with it (dayDidChange). Main thread.
    void dayMayHaveChanged();

    // --- Published lists ---
    void controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller, const Plinth::Snapshot& snapshot,
                                    const std::vector<Plinth::ObjectID>& updated) override;
    void controllerDidChangeContent(Plinth::FetchedResultsControllerBase& controller,
                                    const Plinth::Snapshot& snapshot) override;
    void updateFeedsListWith(const Plinth::Snapshot& snapshot, std::function<void()> completion = {});
    void updateFoldersListWith(const Plinth::Snapshot& snapshot);
    void updateSmartFoldersListWith(const Plinth::Snapshot& snapshot);
    void updateFeedsWithoutFoldersListWith(const Plinth::Snapshot& snapshot);

    static FeedList sortedFeeds(FeedList feeds);
    static FolderList sortedFolders(FolderList folders);
    static SmartFolderList sortedSmartFolders(SmartFolderList folders);
    static std::vector<std::shared_ptr<SidebarNode>> sortedSidebarNodes(std::vector<std::shared_ptr<SidebarNode>> nodes);

    // --- Task manager delegate ---
    void present(const std::exception_ptr& error) override;

    // --- Feed and folder providers (any thread) ---
    std::shared_ptr<Plinth::FeedMO> feedForID(std::int64_t feedID, Plinth::ManagedObjectContext& context) override;
    std::shared_ptr<Plinth::FolderMO> folderForID(std::int64_t folderID, Plinth::ManagedObjectContext& context) override;

signals:
    void totalUnreadChanged(std::uint64_t value);
    void totalTodayChanged(std::uint64_t value);
    void totalBookmarksChanged(std::uint64_t value);
    // The lists were loaded from the store and published together, in this turn.
    void listsPublished();
    // A recount has given every counter its number, in this turn.
    void countsLanded();
    void feedsChanged(const mornex::FeedList& value);
    void foldersChanged(const mornex::FolderList& value);
    void feedsWithoutFoldersChanged(const mornex::FeedList& value);
    void smartFoldersChanged(const mornex::SmartFolderList& value);
    void syncProgressChanged(double value);
    void lastUpdatedChanged();
    // The sync run after a resync's purge ended or failed (main thread).
    void resyncEnded();
    // Reset App started (true) or ended (false): the window shows that it is under way.
    void resettingAppChanged(bool resetting);

protected:
    // The first load of the lists, straight from the view context.
    void loadPublishedLists();
    void makeFetchedResultsControllers();
    std::weak_ptr<BaseCoordinator> weakSelf() { return weak_from_this(); }
    // Adds every count of a finished mark to the published counters.
    struct MarkOutcome;
    void markArticles(std::vector<std::string> identifiers, std::vector<Plinth::ObjectID> ids, bool read,
                      MarkCompletion completion);
    // On `work`'s queue: the store's flags and pending marks in one transaction, then what
    // changed goes to `counters` on the main thread (followed by `onMain`), then the read
    // task gets the marks (when there is one). Throws the store's error.
    // The smart folders of `smartFolders` move by the marked articles they select; without
    // them (or when they can't be read) they are counted again.
    static void markInStore(Plinth::ManagedObjectContext& work, const std::shared_ptr<ReadQueue>& queue,
                            std::vector<std::string> identifiers, const std::vector<Plinth::ObjectID>& ids, bool read,
                            std::weak_ptr<BaseCoordinator> counters, std::function<void()> onMain,
                            const std::vector<Plinth::ObjectID>& smartFolders = {},
                            std::optional<std::uint64_t> landedBefore = std::nullopt);
    // markInStore with its end reported to `done` on the main thread, the error included.
    static void markOrReport(Plinth::ManagedObjectContext& work, const std::shared_ptr<ReadQueue>& queue,
                             std::vector<std::string> identifiers, const std::vector<Plinth::ObjectID>& ids, bool read,
                             std::weak_ptr<BaseCoordinator> counters, const MarkCompletion& done,
                             const std::vector<Plinth::ObjectID>& smartFolders, std::uint64_t landedBefore);
    void applyMarkOutcome(const MarkOutcome& outcome, bool read);
    void finishSetupUser(const std::shared_ptr<Plinth::UserMO>& user);
    void appendFilter(const std::string& word);
    void removeStoredFilter(const std::string& word);
    void stopAccount();
    // Runs `step` on the folders a slice at a time, each slice a main-loop turn of its own
    // (a folder's sum reads the store), then `then`.
    static void forEachFolderInSlices(FolderList folders, std::function<void(Plinth::FolderMO&)> step,
                                      std::function<void()> then, std::size_t start = 0);

private:
    // The published feeds in no folder (or in one whose id is 0), published in their order.
    void publishFeedsWithoutFolders();
    struct RecountState;
    void runRecount(std::shared_ptr<RecountState> recount);
    // The end of a recount on the main thread; it counts again when a mark moved the counts
    // meanwhile, as what it read may not hold that mark.
    void finishRecount(RecountState& recount);
    // Compares the store's per-feed unread tallies with a full count; when they differ they
    // are counted afresh and the counters recounted.
    void checkUnreadTallies();
    // A change moved the counters by its own numbers (main thread). A recount still running may
    // have read the store before it, and one that landed since the change began (`landedBefore`:
    // recountsLanded_ then) may hold it already: either way the counters end in a recount.
    void noteCountsMoved(std::optional<std::uint64_t> landedBefore);
    // Counts these smart folders (main thread; the counts follow later). A count that a mark
    // overtook is not shown: it may predate the mark, so they are counted again.
    void countSmartFolders(std::vector<Plinth::ObjectID> ids);
    // Read contexts that count smart folders side by side (the store's readers never wait for
    // one another), made on first use.
    std::vector<std::shared_ptr<Plinth::ManagedObjectContext>> countingContexts();
    std::vector<std::shared_ptr<Plinth::ManagedObjectContext>> countingContexts_;

    std::uint64_t totalUnread_ = 0;
    std::uint64_t totalToday_ = 0;
    std::uint64_t totalBookmarks_ = 0;
    std::shared_ptr<Plinth::UserMO> user_;
    FeedList feeds_;
    FolderList folders_;
    FeedList feedsWithoutFolders_;
    SmartFolderList smartFolders_;
    std::shared_ptr<ViewController> splitVC_;
    bool publishedListsQueued_ = false;  // a first load waits on the main queue
    std::vector<std::function<void()>> afterListsPublished_;  // numbers that came before the lists
    bool countedAhead_ = false;  // the launch's first count is on its way already
    std::unique_ptr<VIZidivuviv::Debouncer> feedsFRCDebouncer_;
    std::unique_ptr<VIZidivuviv::Debouncer> foldersFRCDebouncer_;
    std::unique_ptr<VIZidivuviv::Debouncer> smartFoldersFRCDebouncer_;
    std::shared_ptr<FeedsController> feedsFRC_;
    std::shared_ptr<FoldersController> foldersFRC_;
    std::shared_ptr<SmartFoldersController> smartFoldersFRC_;
    std::shared_ptr<RecountState> updateCountersTask_;
    std::uint64_t smartCountsMoved_ = 0;  // marks that moved smart-folder counts so far
    std::uint64_t recountsLanded_ = 0;    // recounts whose numbers were shown so far
    bool firstCountsShown_ = false;
    bool listsPublishedOnce_ = false;
    std::vector<std::function<void()>> afterFirstCounts_;  // each runs its work at most once
    double syncProgress_ = 0;
    std::optional<VIZidivuviv::Date> lastUpdated_;
    bool isPresentingOnboarding_ = false;
    std::unique_ptr<KeychainWrapper> keychain_;
    bool isResettingFeeds_ = false;
    bool resyncing_ = false;
    bool resettingApp_ = false;
    void setResettingApp(bool resetting);
    bool importingInProgress_ = false;
    // Rows of a controller's list changed (or a change was dropped during an import) since the
    // list was last published: its next snapshot republishes it even with the same ids.
    bool feedsRowsChanged_ = false, foldersRowsChanged_ = false, smartFoldersRowsChanged_ = false;
    bool* rowsChanged(const Plinth::FetchedResultsControllerBase& controller);
    std::optional<PreSyncMetaData> preSyncMetadata_;
    std::atomic<bool> needsUpdateCounters_{false};
    std::unique_ptr<VIZidivuviv::CoalescingQueue> updateCountersQueue_;
    std::unique_ptr<VIZidivuviv::AnalyticsClient> analytics_;
    std::uint64_t registerNotificationsTimer_ = 0;
    RegistrationCompletion pendingRegistrationCompletion_;
    std::uint64_t recountGeneration_ = 0;
    // The start of the local day the counts and Today's list were made for (seconds since
    // 1970), and the timer that looks again.
    double dayStart_ = 0;
    std::uint64_t dayTimer_ = 0;
    std::weak_ptr<VIZidivuviv::Clock> dayClock_;
    void armDayTimer();
};

} // namespace mornex
