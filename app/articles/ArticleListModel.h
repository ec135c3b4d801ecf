#pragma once

// The article list's rows: the ordered object ids of the list's query, with rows read from
// the store a window of ids at a time as the view asks for them, on a context of their own
// off the main thread, and only the windows recently shown kept. A row not read yet is
// drawn empty and repainted when it arrives; a row read again keeps showing its old content
// meanwhile. Main thread.

#include "app/articles/ArticleRow.h"
#include "platform/Plinth/ObjectID.h"

#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Plinth {
class FeedMO;
class ManagedObjectContext;
struct ArticleRow;
} // namespace Plinth

namespace mornex {

// Numeric character references (and the usual named entities alongside them) decoded;
// a missing semicolon is forgiven.
std::string unescapeHTML(const std::string& text);

class ArticleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using FeedLookup = std::function<std::shared_ptr<Plinth::FeedMO>(std::int64_t feedID)>;

    // Rows read from the store off the main thread, one per id asked for (none where the
    // article is gone); their feeds are filled in on the main thread.
    struct ReadRows {
        std::vector<std::optional<ArticleRowContent>> rows;
        std::vector<std::size_t> decodedTitles;  // rows whose title had numeric references
    };
    // On `reader`'s executor. `proxyFailed`: row ids whose covers skip the image proxy.
    static ReadRows readRows(const std::vector<Plinth::ObjectID>& ids, Plinth::ManagedObjectContext& reader,
                             const std::unordered_set<std::int64_t>& proxyFailed = {});

    explicit ArticleListModel(std::size_t windowSize, QObject* parent = nullptr);

    void setFeedLookup(FeedLookup lookup) { feedLookup_ = std::move(lookup); }
    // The first and last row on screen. Reloads repaint only those: the view measures every
    // row of a changed range, and rows off screen are read again when they are shown.
    void setShownRows(std::function<std::pair<int, int>()> shown) { shownRows_ = std::move(shown); }
    // A new list: every cached row is dropped. `firstWindow`, when given, holds the rows of
    // the list's first window, read with its ids.
    void setIDs(std::vector<Plinth::ObjectID> ids, std::optional<ReadRows> firstWindow = std::nullopt);
    const std::vector<Plinth::ObjectID>& ids() const { return ids_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The row's content; null while its window is being read (which this asks for) and for
    // a row whose article is gone.
    const ArticleRowContent* row(int index) const;
    // The row's content when its window is on hand, even one about to be read again; asks
    // for nothing.
    const ArticleRowContent* cachedRow(int index) const;
    // The row has been read (its content, or the knowledge that its article is gone).
    bool isRowLoaded(int index) const;
    std::optional<int> rowOf(const Plinth::ObjectID& id) const;
    // The rows of these articles (by row id) leave the list at once, the others keeping their
    // content, and the view keeps its selection and current row on the rows that stay. The
    // count of rows removed.
    std::size_t removeArticles(const std::unordered_set<std::int64_t>& rowIDs);
    // Reads these rows again from the store and repaints them.
    void reloadRows(const std::vector<int>& rows);
    // Drops every cached row and repaints.
    void reloadAll();
    // Feeds changed (a rename, their settings): the rows on hand take their feeds anew and
    // those that changed repaint; rows read later look them up again.
    void refreshFeeds();
    // Some row on hand was read before its feed was known.
    bool hasRowsWithoutFeed() const;
    // The row's proxied cover could not be loaded: it tries the cover's own address until
    // the list is shown anew.
    void coverProxyFailed(const Plinth::ObjectID& id);

    // The rows whose content is on hand.
    std::vector<int> cachedRows() const;
    std::size_t windowSize() const { return windowSize_; }
    std::size_t cachedWindows() const { return windows_.size(); }
    static constexpr std::size_t kMaxCachedWindows = 64;
    static constexpr std::size_t kMaxCachedBytes = std::size_t{2} << 20;

private:
    using Window = std::vector<std::optional<ArticleRowContent>>;
    // The window when it is on hand; asks for it (and its neighbours) when missing or stale.
    const Window* window(std::size_t w) const;
    void request(std::size_t w) const;
    void arrived(std::size_t w, std::uint64_t generation, ReadRows rows);
    void keep(std::size_t w, ReadRows rows);
    void markStale(std::size_t w);
    static std::size_t bytesOf(const Window& rows);
    void repaint(int first, int last);
    // What a row shows of its feed, looked up once per feed.
    struct FeedPart {
        std::string title;
        bool opensInBrowser = false;
        FeedIconSource icon;
    };
    const FeedPart* feedPart(std::int64_t feedID);
    // Fills the row's feed part in; whether it changed.
    bool applyFeed(ArticleRowContent& row);

    std::size_t windowSize_;
    std::vector<Plinth::ObjectID> ids_;
    FeedLookup feedLookup_;
    std::function<std::pair<int, int>()> shownRows_;
    std::unordered_set<std::int64_t> proxyFailed_;  // row ids
    std::shared_ptr<Plinth::ManagedObjectContext> reader_;
    mutable std::unordered_map<std::size_t, Window> windows_;
    std::unordered_map<std::size_t, std::size_t> windowBytes_;
    std::size_t cachedBytes_ = 0;
    mutable std::list<std::size_t> recent_;  // most recent first
    mutable std::unordered_set<std::size_t> loading_;
    std::unordered_set<std::size_t> stale_;
    // Windows changed while their read was under way: stale again once it arrives.
    std::unordered_set<std::size_t> changedWhileLoading_;
    std::uint64_t generation_ = 0;  // a new list ignores windows read for the old one
    bool removing_ = false;         // rows are leaving: nothing is read meanwhile
    std::unordered_map<std::int64_t, std::optional<FeedPart>> feeds_;
};

} // namespace mornex
