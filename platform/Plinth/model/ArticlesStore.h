#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/FeedProvider.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Plinth {

class Article;
class ArticleContent;

// Unread articles per feed, with today's among them.
struct UnreadCounts {
    std::map<std::int64_t, std::uint64_t> perFeed;
    std::uint64_t total = 0;
    std::uint64_t today = 0;
};

// What one pass over unread articles counts, per feed (subscribed or not): the unread articles
// that are not filtered, today's among them, and how many of them each of the pass's
// predicates selects (in the predicates' order).
struct UnreadTally {
    struct Feed {
        std::uint64_t unread = 0;
        std::uint64_t today = 0;
        std::vector<std::uint64_t> matching;
    };
    std::unordered_map<std::int64_t, Feed> perFeed;
    void add(const UnreadTally& other);
};

// Which flag a set-based mark changes.
enum class ArticleFlag { read, bookmarked, filtered, microblog };

// What a set-based mark changed: only articles whose flag really moved.
struct MarkResult {
    std::vector<ObjectID> changed;  // the articles
    // Of those, the ones the totals include: for a read mark, articles a filter hides are not
    // counted anywhere and are left out here too.
    std::uint64_t counted = 0;
    // Per stored feed, the counted articles (each counts 1 whatever the direction).
    std::map<std::int64_t, std::uint64_t> perFeed;
    std::uint64_t today = 0;  // among them, stamped today
    // Given predicates, a read or unread mark tallies the articles it changed as unread ones:
    // a read mark before they leave the unread rows, an unread mark once they are back.
    UnreadTally tally;
};

// Where a clean-up stopped: the last article it looked at, in (timestamp, row id) order.
struct CleanupCursor {
    double timestamp = 0;
    std::int64_t rowID = 0;
};

// What one clean-up step removed, and where the next step starts (none: nothing is left).
struct CleanupStep {
    std::size_t removed = 0;
    std::optional<CleanupCursor> next;
};

// Whether a read mark is the user's own, to be reported to the service. Recorded, every
// article of the call, changed or not, goes into the pending marks in the same transaction
// as the flag, so a mark the store shows survives a crash until the service confirmed it.
enum class PendingMarks { skip, record };

// The pending read marks a damaged store file still gives up (see pendingMarksOfFile).
struct SalvagedMarks {
    std::vector<std::pair<std::string, bool>> marks;  // identifier, true for read
    bool complete = true;  // false: some marks, or all of them, could not be read
    // How many marks could not be read, where the file still shows every row it holds.
    std::optional<std::size_t> unread;
};

// What an intake wrote: the stored articles, new and updated, in input order.
struct UpsertResult {
    std::vector<ObjectID> inserted;
    std::vector<ObjectID> updated;
};

// One article as a list row shows it, read without making a record.
struct ArticleRow {
    ObjectID id;
    std::string identifier;
    std::optional<std::string> title;
    std::optional<std::string> summary;  // the first line of the summary, at most 300 bytes
    std::int64_t feedID = 0;
    std::optional<std::string> author;
    std::optional<Date> timestamp;
    bool isRead = false;
    bool isBookmarked = false;
    bool isFiltered = false;
    std::optional<std::string> coverImage;
    // Without a cover: the address of the article's first enclosure of an image type.
    std::optional<std::string> imageEnclosure;
};

// Article requests, look-ups, counts and set-based operations. The flags live in each
// article's status row (its metadata), unread as a row of a small table of unread articles;
// their indexes serve the counts and the Unread and Bookmarks lists. Hidden (filtered)
// articles never count as unread.
// Call the members that take a context on that context's executor.
class ArticlesStore {
public:
    static ArticlesStore& shared();

    void setFeedProvider(FeedProvider* provider) { feedProvider_ = provider; }
    void setFolderProvider(FolderProvider* provider) { folderProvider_ = provider; }
    FeedProvider* feedProvider() const { return feedProvider_; }
    FolderProvider* folderProvider() const { return folderProvider_; }

    // The clock the date rules read; the system clock unless replaced (tests).
    void setClock(std::function<Date()> now);
    Date now() const;

    // --- Requests, newest first ---
    // Unread, Today and Bookmarks hold an article whose feed is not stored like any other;
    // only a feed's and a folder's lists leave it out.
    // Unread, not filtered (what the unread counts count).
    FetchRequest<Article> unreadArticlesRequest() const;
    // Published since the start of today (local calendar), not filtered.
    FetchRequest<Article> todayArticlesRequest() const;
    FetchRequest<Article> bookmarkedArticlesRequest() const;
    // The articles of one feed, not filtered.
    FetchRequest<Article> articlesRequest(std::int64_t feedID) const;
    // The articles of the feeds of one folder (resolved in `context`), not filtered.
    FetchRequest<Article> folderArticlesRequest(std::int64_t folderID, ManagedObjectContext& context) const;
    // Clean-up: read, unbookmarked articles older than 90 days (removed with their content).
    FetchRequest<Article> cleanupRequest() const;

    // --- Look-ups ---
    // The article with `identifier`; `includesPendingChanges` also sees unsaved inserts.
    std::shared_ptr<Article> findArticle(const std::string& identifier, bool includesPendingChanges,
                                         ManagedObjectContext& context) const;
    // The articles with these identifiers, in any order.
    std::vector<std::shared_ptr<Article>> articles(const std::vector<std::string>& identifiers,
                                                   bool includesPendingChanges, ManagedObjectContext& context) const;
    // The stored content of an article: its full-text nodes when `fullText`, else its regular
    // ones; none when nothing is stored.
    std::optional<std::vector<std::shared_ptr<ArticleContent>>> getContent(const std::string& identifier, bool fullText,
                                                                          ManagedObjectContext& context) const;

    // --- Counting (store state, one statement each) ---
    UnreadCounts unreadCounts(ManagedObjectContext& context) const;
    std::uint64_t bookmarkedCount(ManagedObjectContext& context) const;
    // Unread articles that match `predicate` (a smart folder's expanded predicate): counted
    // over the unread index, faster than ANDing "metadata.isRead == NO".
    std::int64_t unreadCount(const Predicate& predicate, ManagedObjectContext& context) const;
    // The totals count every unread article; a feed's own count only exists for these (feeds in
    // the store).
    std::unordered_set<std::int64_t> subscribedFeedIDs(ManagedObjectContext& context) const;
    // A full recount in parts: the unread articles with a row id in [firstRow, lastRow],
    // tallied in one pass however many predicates there are. Predicates a tally can't take
    // (see tallies) match nothing here; count them alone with unreadCount.
    UnreadTally tallyUnread(const std::vector<Predicate>& predicates, std::int64_t firstRow, std::int64_t lastRow,
                            ManagedObjectContext& context) const;
    // The same over these articles alone (those that are unread).
    UnreadTally tallyUnread(const std::vector<Predicate>& predicates, const std::vector<std::int64_t>& rows,
                            ManagedObjectContext& context) const;
    // Whether a tally's shared pass can count `predicate`: not one that can give up on its time
    // budget (a regular expression), which would take the whole pass with it.
    bool tallies(const Predicate& predicate, ManagedObjectContext& context) const;
    // The counters as the per-feed tallies the store keeps give them, one row per feed and
    // today's articles read through the time index, instead of a pass over every unread row.
    // The same numbers as unreadCounts while the tallies hold.
    UnreadCounts unreadCountsFromTallies(ManagedObjectContext& context) const;
    // Whether the tallies equal a full count of the unread rows, read at one moment.
    bool unreadTalliesHold(ManagedObjectContext& context) const;
    // Counts the tallies afresh from the unread rows, in one transaction.
    void recountUnreadTallies(ManagedObjectContext& context) const;
    // The lowest and highest row id of the unread articles; none when there are none.
    std::optional<std::pair<std::int64_t, std::int64_t>> unreadRowSpan(ManagedObjectContext& context) const;

    // --- Set-based operations; each is one transaction, merged into every context ---
    // They write on the context's own connection: use a private context, never the view
    // context (the main thread must not wait for the store's write lock).
    // Sets `flag` to `value` on the articles (by object id, or by identifier) and answers the
    // ones whose flag changed, with the per-feed and today counts of those. Unknown ids and
    // articles already in that state are left out.
    // A read mark also tallies the articles it changed against `tally` (MarkResult::tally).
    MarkResult mark(ArticleFlag flag, bool value, const std::vector<ObjectID>& articles,
                    ManagedObjectContext& context, PendingMarks pending = PendingMarks::skip,
                    const std::vector<Predicate>& tally = {}) const;
    MarkResult mark(ArticleFlag flag, bool value, const std::vector<std::string>& identifiers,
                    ManagedObjectContext& context, PendingMarks pending = PendingMarks::skip,
                    const std::vector<Predicate>& tally = {}) const;

    // --- Pending read marks (the user's marks the service has not confirmed) ---
    // Every pending mark: identifier and true for read. Newest mark of an article only.
    std::vector<std::pair<std::string, bool>> pendingMarks(ManagedObjectContext& context) const;
    // The service now holds `read` for these articles: their pending marks go, unless a
    // newer opposite mark replaced them meanwhile.
    void settlePendingMarks(const std::vector<std::string>& identifiers, bool read, ManagedObjectContext& context) const;
    void clearPendingMarks(ManagedObjectContext& context) const;
    // The pending marks of the store file `file`, which may be damaged, read on a read-only
    // connection of its own through the tables alone (never an index): a mark whose row or
    // article cannot be read is left out and the others are read on, past a damaged page, and
    // where pages are lost, by key over every key the table could hold. A mark is given as a
    // read by its key gives it, and each identifier once; the read ends in work bounded by what
    // the table can hold, whatever the damage. A file too old to keep marks in the store has
    // none, all read.
    SalvagedMarks pendingMarksOfFile(const std::filesystem::path& file) const;

    // Stores the articles as delivered (pass several pages at once to write them in one
    // transaction). A stored article is updated in place: its enclosures and content are
    // replaced, its local flags (filtered, microblog, full text) kept, and its read state kept
    // when its identifier is in `keepReadState` (a local mark newer than the wire's).
    // Content deeper than kMaxContentDepth levels is cut (logged). Entries without an
    // identifier are skipped. Throws MornexError; nothing is written then.
    UpsertResult upsert(const std::vector<ArticleInput>& articles, ManagedObjectContext& context,
                        const std::unordered_set<std::string>& keepReadState = {}) const;

    // --- Batch loading ---
    // The articles of these ids in one query (metadata loaded with them), in the ids' order;
    // ids without a stored article are left out.
    std::vector<std::shared_ptr<Article>> objects(const std::vector<ObjectID>& ids, ManagedObjectContext& context) const;
    // The Unread list's and the Bookmarks list's ids,
    // newest first, from their indexes.
    std::vector<ObjectID> unreadIDs(ManagedObjectContext& context) const;
    std::vector<ObjectID> bookmarkedIDs(ManagedObjectContext& context) const;
    // The unread articles `predicate` selects (all of them without one), filtered ones included.
    std::vector<ObjectID> unreadArticleIDs(const std::optional<Predicate>& predicate, ManagedObjectContext& context) const;
    // The identifiers of these articles (each once, in no particular order).
    std::vector<std::string> identifiers(const std::vector<ObjectID>& articles, ManagedObjectContext& context) const;
    // End of sync, the articles it marks read: unread ones stamped at or before the start of
    // the day two weeks back, except those the user marked unread on this device (until a
    // later read mark). Read from the unread articles alone: the cost follows their number,
    // not the size of the store.
    std::vector<ObjectID> endOfSyncIDs(ManagedObjectContext& context) const;
    // The articles `predicate` selects with a row id above `afterRowID`, in row order, at most
    // `limit` (walk a large selection in steps).
    std::vector<ObjectID> matchingIDs(const Predicate& predicate, std::int64_t afterRowID, std::size_t limit,
                                      ManagedObjectContext& context) const;
    // The first `limit` ids of the Unread list (or the Bookmarks list), in either time order.
    std::vector<ObjectID> firstListIDs(bool bookmarks, bool oldestFirst, std::size_t limit, ManagedObjectContext& context) const;
    // List rows of a window of ids, in the ids' order (store state; no records made).
    std::vector<ArticleRow> rows(const std::vector<ObjectID>& ids, ManagedObjectContext& context) const;

    // --- Removal; every context learns of the deletions ---
    // The articles of one feed with their metadata, enclosures and content.
    void removeArticles(std::int64_t feedID, ManagedObjectContext& context) const;
    // The content (regular and full text) of these articles.
    void removeContent(const std::vector<std::string>& identifiers, ManagedObjectContext& context) const;
    // Every article and everything that hangs off articles.
    void removeAll(ManagedObjectContext& context) const;
    // One short step of the clean-up: up to `limit` of the articles cleanupRequest selects,
    // oldest first after `after`, removed with their status rows, enclosures and content in one
    // transaction. Steps repeated until `next` is none remove exactly what cleanupRequest
    // selects; a stopped run simply starts again from the oldest next time. With `deferred`, the
    // deletions are added there for the caller to merge (one merge for many steps) instead.
    CleanupStep removeOldArticles(const std::optional<CleanupCursor>& after, std::size_t limit,
                                  ManagedObjectContext& context, ChangeNotification* deferred = nullptr) const;

private:
    std::atomic<FeedProvider*> feedProvider_{nullptr};
    std::atomic<FolderProvider*> folderProvider_{nullptr};
    mutable std::mutex clockMutex_;
    std::function<Date()> clock_;
};

} // namespace Plinth
