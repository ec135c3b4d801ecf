/*
 * Serves a long list of article ids to a Qt view while holding row contents only for some
 * fixed-size windows of it. Painting goes from data through row to window, which asks for a
 * missing or stale window; readRows builds it on a background context, and arrived hands it to
 * keep on the main thread and signals the view. A stale window goes on being drawn until its
 * replacement lands. generation_ changes when positions shift, so reads begun for the old
 * positions are dropped. windows_, windowBytes_, cachedBytes_ and recent_ describe the same cache
 * and must change together.
 */
#include "app/articles/ArticleListModel.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/VIZidivuviv/JSONText.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SettingsKeys.h"

#include <algorithm>
#include <QPointer>

#include <cctype>
#include <tuple>

namespace mornex {

namespace {

// Zero, surrogates and values past the last code point become U+FFFD, so "&#0;" and "&#xD800;"
// each leave one replacement character in the text.
void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    VIZidivuviv::appendUTF8(out, static_cast<char32_t>(cp));
}

} // namespace

// One pass, and what it writes is not scanned again: "&amp;lt;" becomes "&lt;", not "<". Named
// entities need their semicolon and exact case; what is not recognised stays as text.
std::string unescapeHTML(const std::string& text) {
    static const std::pair<const char*, const char*> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"},
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
            std::size_t j = i + (hex ? 3 : 2);
            const std::size_t digits = j;
            std::uint64_t cp = 0;
            // "&#x41;" gives 4 * 16 + 1 = 65, the letter A. Eight digits at most keep the value
            // far inside 64 bits.
            while (j < text.size() && j - digits < 8 && std::isxdigit(static_cast<unsigned char>(text[j])) &&
                   (hex || std::isdigit(static_cast<unsigned char>(text[j])))) {
                const int ch = std::tolower(static_cast<unsigned char>(text[j]));
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(std::isdigit(ch) ? ch - '0' : ch - 'a' + 10);
                ++j;
            }
            // Without a digit, as in "&#;", the ampersand is copied below as plain text. The
            // closing semicolon is optional here.
            if (j > digits) {
                // The cap sits one past the last code point, so a value too large for 32 bits
                // cannot wrap round to a valid character.
                appendUTF8(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cp, 0x110000)));
                if (j < text.size() && text[j] == ';') ++j;
                i = j;
                continue;
            }
        } else {
            bool matched = false;
            for (const auto& [name, value] : named) {
                const std::string entity = std::string(name) + ";";
                // For an ampersand at the very end, i + 1 equals the size, which compare accepts;
                // it then matches nothing.
                if (text.compare(i + 1, entity.size(), entity) == 0) {
                    out += value;
                    i += 1 + entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        out += text[i++];
    }
    return out;
}

// The window size is a divisor throughout, so it is at least 1.
ArticleListModel::ArticleListModel(std::size_t windowSize, QObject* parent)
    : QAbstractListModel(parent), windowSize_(std::max<std::size_t>(1, windowSize)) {}

// A list that merely grew keeps its cache, its generation and the view's scroll position and
// selection; a different one resets everything. The prepared first window is used only on a reset,
// and only its row count is checked, so its rows must follow the order of the ids.
void ArticleListModel::setIDs(std::vector<Plinth::ObjectID> ids, std::optional<ReadRows> firstWindow) {
    // The same list grown at its end (its first screen came first): the rows on hand stay.
    if (!ids_.empty() && ids.size() >= ids_.size() && std::equal(ids_.begin(), ids_.end(), ids.begin())) {
        if (ids.size() == ids_.size()) return;
        beginInsertRows({}, static_cast<int>(ids_.size()), static_cast<int>(ids.size()) - 1);
        // With windows of 50 and 120 ids, window 2 held 20 rows. Grown to 200 ids it covers 50, so
        // it has to be read again.
        const std::size_t lastWindow = (ids_.size() - 1) / windowSize_;
        ids_ = std::move(ids);
        markStale(lastWindow);  // it may have been short
        endInsertRows();
        return;
    }
    beginResetModel();
    ids_ = std::move(ids);
    // Reads still under way carry the old number and are thrown away when they arrive.
    ++generation_;
    proxyFailed_.clear();
    windows_.clear();
    windowBytes_.clear();
    cachedBytes_ = 0;
    recent_.clear();
    loading_.clear();
    stale_.clear();
    changedWhileLoading_.clear();
    feeds_.clear();
    // Window 0 must be complete: with windows of 50 and 30 ids, exactly 30 rows. The view learns
    // of them through the reset itself.
    if (firstWindow && !ids_.empty() && firstWindow->rows.size() == std::min(windowSize_, ids_.size()))
        keep(0, std::move(*firstWindow));
    endResetModel();
}

int ArticleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

// A row that is not on hand yields an empty value, and asking for it starts the read; the view
// asks again after dataChanged.
QVariant ArticleListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole) return {};
    const auto* r = row(index.row());
    if (!r) return {};
    // A screen reader hears what the row shows: the age as the rows count it.
    if (role == Qt::AccessibleTextRole) return r->accessibleText(Plinth::ArticlesStore::shared().now().secondsSince1970);
    if (role == Qt::AccessibleDescriptionRole) {
        const bool shown = !r->contentTextMode && Keys::summaryPreviewLines().value() > 0;
        return shown ? QString::fromStdString(r->summary.value_or("")) : QString();
    }
    return QString::fromStdString(r->contentTextMode ? r->contentText : r->title);
}

// Besides returning the row, this may start reads and marks its window as recently used. The
// pointer leads into the cache and holds only until that window is replaced or dropped. An article
// the store did not return gives null even in a loaded window.
const ArticleRowContent* ArticleListModel::row(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return nullptr;
    const auto* w = window(static_cast<std::size_t>(index) / windowSize_);
    if (!w) return nullptr;
    const std::size_t i = static_cast<std::size_t>(index) % windowSize_;
    return i < w->size() && (*w)[i] ? &*(*w)[i] : nullptr;
}

// The same lookup without side effects: no read is started and the order of use stays as it was.
const ArticleRowContent* ArticleListModel::cachedRow(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return nullptr;
    auto it = windows_.find(static_cast<std::size_t>(index) / windowSize_);
    if (it == windows_.end()) return nullptr;
    const std::size_t i = static_cast<std::size_t>(index) % windowSize_;
    return i < it->second.size() && it->second[i] ? &*it->second[i] : nullptr;
}

// A stale window counts as not loaded although row still serves it. A row the store had nothing
// for counts as loaded, since the read has been done.
bool ArticleListModel::isRowLoaded(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return false;
    const std::size_t w = static_cast<std::size_t>(index) / windowSize_;
    auto it = windows_.find(w);
    return it != windows_.end() && !stale_.count(w) && static_cast<std::size_t>(index) % windowSize_ < it->second.size();
}

// A linear search of the whole list, so it is costly to call for many ids in turn.
std::optional<int> ArticleListModel::rowOf(const Plinth::ObjectID& id) const {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return std::nullopt;
    return static_cast<int>(it - ids_.begin());
}

bool ArticleListModel::hasRowsWithoutFeed() const {
    return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
        return std::any_of(w.second.begin(), w.second.end(), [](const auto& row) { return row && row->feedTitle.empty(); });
    });
}

// A window neither held nor being read needs no mark: it is read afresh when painted.
void ArticleListModel::markStale(std::size_t w) {
    if (windows_.count(w)) stale_.insert(w);
    // A read under way may predate the change: what it brings is read again.
    if (loading_.count(w)) changedWhileLoading_.insert(w);
}

// Works in three steps: regroup the cached rows into the windows of the shorter list, announce the
// removals to the view, then install the regrouped cache. Removing rows shifts the ones behind
// them across window borders, which is why the old windows cannot simply stay.
std::size_t ArticleListModel::removeArticles(const std::unordered_set<std::int64_t>& rowIDs) {
    if (rowIDs.empty()) return 0;
    const std::size_t oldSize = ids_.size();
    std::vector<bool> gone(oldSize);
    std::vector<std::size_t> from;  // the old index of each row kept
    from.reserve(oldSize);
    for (std::size_t i = 0; i < oldSize; ++i)
        if (rowIDs.count(ids_[i].rowID())) gone[i] = true;
        else from.push_back(i);
    if (from.size() == oldSize) return 0;
    // The rows on hand move to their new windows; a window is on hand only where each of its
    // rows was. Reads under way are for the old windows: dropped, and what they would have
    // brought is read again.
    auto old = std::move(windows_);
    // Windows being read count as outdated too, because the generation change below discards those
    // reads.
    std::unordered_set<std::size_t> outdated = std::move(stale_);
    outdated.insert(loading_.begin(), loading_.end());
    windows_.clear();
    windowBytes_.clear();
    cachedBytes_ = 0;
    recent_.clear();
    loading_.clear();
    stale_.clear();
    changedWhileLoading_.clear();
    ++generation_;
    std::unordered_map<std::size_t, Window> moved;
    std::unordered_set<std::size_t> movedStale;
    // With windows of 3 and row 1 of 7 removed, new window 0 takes old rows 0, 2 and 3. Row 3
    // comes from old window 1; if that is not on hand, the new window is left out and read when
    // painted.
    for (std::size_t first = 0; first < from.size(); first += windowSize_) {
        const std::size_t last = std::min(from.size(), first + windowSize_);
        Window rows;
        rows.reserve(last - first);
        bool stale = false;
        for (std::size_t j = first; j < last; ++j) {
            const std::size_t w = from[j] / windowSize_, i = from[j] % windowSize_;
            auto it = old.find(w);
            if (it == old.end() || i >= it->second.size()) break;
            rows.push_back(std::move(it->second[i]));
            // One row from an outdated window makes the whole new window stale.
            stale = stale || outdated.count(w);
        }
        if (rows.size() != last - first) continue;
        moved.emplace(first / windowSize_, std::move(rows));
        if (stale) movedStale.insert(first / windowSize_);
    }
    // The view and the selection follow each run of rows as it leaves, last run first.
    removing_ = true;
    // `gone` speaks of old positions, and working from the end keeps the lower ones valid. With
    // rows 1, 4 and 5 gone, the view is told 4 to 5, then 1 to 1.
    for (std::size_t end = oldSize; end > 0;) {
        if (!gone[end - 1]) {
            --end;
            continue;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && gone[begin - 1]) --begin;
        // The ids must shrink between the begin and end calls, since the view compares them with
        // rowCount.
        beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end) - 1);
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(begin), ids_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = begin;
    }
    removing_ = false;
    ++generation_;  // nothing read meanwhile, but to be sure
    for (auto& [w, rows] : moved) {
        const std::size_t bytes = bytesOf(rows);
        windowBytes_[w] = bytes;
        cachedBytes_ += bytes;
        // Each window held needs its entry here: window reads the front of this list and keep
        // evicts from its back.
        recent_.push_back(w);
        windows_.emplace(w, std::move(rows));
    }
    stale_ = std::move(movedStale);
    // While the rows were leaving, window returned nothing, so the visible rows are painted again,
    // and this also requests the ones not on hand.
    if (!ids_.empty()) repaint(0, static_cast<int>(ids_.size()) - 1);
    return oldSize - ids_.size();
}

// Marks the windows of these rows stale and repaints; the repaint is what starts the reads. Rows
// outside the list are skipped, and -1 stands for no valid row found.
void ArticleListModel::reloadRows(const std::vector<int>& rows) {
    int first = -1, last = -1;
    for (int r : rows) {
        if (r < 0 || static_cast<std::size_t>(r) >= ids_.size()) continue;
        markStale(static_cast<std::size_t>(r) / windowSize_);
        first = first < 0 ? r : std::min(first, r);
        last = std::max(last, r);
    }
    // One signal for the lot: a mark can touch every row on hand.
    if (first >= 0) repaint(first, last);
}

// Feeds are forgotten as well, so each is looked up again when the next window is kept.
void ArticleListModel::reloadAll() {
    feeds_.clear();
    for (const auto& [w, rows] : windows_) stale_.insert(w);
    changedWhileLoading_.insert(loading_.begin(), loading_.end());
    if (!ids_.empty()) repaint(0, static_cast<int>(ids_.size()) - 1);
}

// Cuts the signal to the rows on screen when the view has told which they are: a change of rows 0
// to 999 with 40 to 60 showing signals 40 to 60. Stale windows out of sight are read when scrolled
// to.
void ArticleListModel::repaint(int first, int last) {
    if (shownRows_) {
        const auto [top, bottom] = shownRows_();
        first = std::max(first, top);
        last = std::min(last, bottom);
    }
    if (first <= last) emit dataChanged(index(first), index(last));
}

// Only the first report for an article reloads its row, so a cover that keeps failing does not
// cause reload after reload. The next read then asks for the cover's address without the proxy.
void ArticleListModel::coverProxyFailed(const Plinth::ObjectID& id) {
    if (!proxyFailed_.insert(id.rowID()).second) return;
    if (auto r = rowOf(id)) reloadRows({*r});
}

std::vector<int> ArticleListModel::cachedRows() const {
    std::vector<int> out;
    for (const auto& [w, rows] : windows_)
        for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(static_cast<int>(w * windowSize_ + i));
    return out;
}

// May return a stale window, with its replacement already requested, so rows do not blink out
// during a reload. Null means nothing is on hand yet.
const ArticleListModel::Window* ArticleListModel::window(std::size_t w) const {
    // Mid-removal the ids are only partly shortened, and a read requested now would be for
    // positions about to move.
    if (removing_) return nullptr;
    auto it = windows_.find(w);
    if (it == windows_.end() || stale_.count(w)) request(w);
    // Scrolling goes on in either direction: the neighbours are read ahead.
    if (w + 1 < (ids_.size() + windowSize_ - 1) / windowSize_ && !windows_.count(w + 1)) request(w + 1);
    if (w > 0 && !windows_.count(w - 1)) request(w - 1);
    if (it == windows_.end()) return nullptr;
    if (recent_.front() != w) {
        recent_.remove(w);
        recent_.push_front(w);
    }
    return &it->second;
}

void ArticleListModel::request(std::size_t w) const {
    // One read per window at a time; repeated paints while it runs ask for nothing more.
    if (!loading_.insert(w).second) return;
    const std::size_t from = w * windowSize_;
    const std::size_t to = std::min(ids_.size(), from + windowSize_);
    // The ids are copied because the list may change while the background read runs.
    std::vector<Plinth::ObjectID> slice(ids_.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids_.begin() + static_cast<std::ptrdiff_t>(to));
    auto* self = const_cast<ArticleListModel*>(this);
    if (!self->reader_) {
        self->reader_ = Plinth::PersistenceController::shared()->temporaryContext("ArticleRows", false);
        // A pass over a long list reads pages all over the store: a small page cache serves the
        // windows as well as a large one, and reading all day does not grow the process.
        self->reader_->perform([reader = self->reader_] {
            try {
                // A negative cache_size counts in KiB, so this is 2 MiB. Failure is ignored: it
                // costs memory, not correctness.
                Plinth::SqlStatement(*reader, "PRAGMA cache_size = -2048", "limit the row reader's cache").run();
            } catch (const std::exception&) {
            }
        });
    }
    auto reader = reader_;
    QPointer<ArticleListModel> weak(self);
    const std::uint64_t generation = generation_;
    // The worker gets copies of what it needs and leaves the model alone. The weak pointer is
    // tested only back on the main thread, where a model destroyed meanwhile is simply skipped.
    reader->perform([reader, weak, w, generation, slice = std::move(slice), proxyFailed = proxyFailed_]() mutable {
        ReadRows rows = readRows(slice, *reader, proxyFailed);
        VIZidivuviv::postToMain([weak, w, generation, rows = std::move(rows)]() mutable {
            if (weak) weak->arrived(w, generation, std::move(rows));
        });
    });
}

// The result has one slot per id, in the order asked for; an article the store does not return
// leaves its slot empty. A result with no slots at all means the read failed, which arrived relies
// on.
ArticleListModel::ReadRows ArticleListModel::readRows(const std::vector<Plinth::ObjectID>& ids,
                                                      Plinth::ManagedObjectContext& reader,
                                                      const std::unordered_set<std::int64_t>& proxyFailed) {
    ReadRows out;
    out.rows.resize(ids.size());
    auto& store = Plinth::ArticlesStore::shared();
    std::vector<Plinth::ArticleRow> stored;
    try {
        stored = store.rows(ids, reader);
    } catch (...) {
        reader.reset();
        return {};  // drawn empty; the next paint asks again
    }
    // Rows are matched to their slots by row id, so the order the store returns them in does not
    // matter.
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i].rowID(), i);
    // The proxy setting is read once for the window, not once per cover.
    std::optional<bool> proxyOn;
    for (auto& r : stored) {
        auto at = position.find(r.id.rowID());
        if (at == position.end()) continue;
        ArticleRowContent c;
        c.id = ids[at->second];
        c.identifier = r.identifier;
        c.feedID = r.feedID;
        c.title = r.title.value_or("");
        c.author = r.author.value_or("");
        c.summary = std::move(r.summary);
        // Before anything else looks at them: an older store may hold megabytes of title.
        c.boundTexts();
        // Only a numeric reference triggers decoding, and then named entities in the same title
        // are decoded too. The index is noted so that keep can update the record on the main
        // thread.
        if (c.title.find("&#") != std::string::npos) {
            c.title = unescapeHTML(c.title);
            out.decodedTitles.push_back(at->second);
        }
        // An untitled article with stored content shows that content's text.
        if (r.title && r.title->empty() && !r.identifier.empty()) {
            try {
                // Falls back to the other form of the content when the first is absent or empty.
                // An error leaves the row with its empty title.
                auto blocks = store.getContent(r.identifier, true, reader);
                if (!blocks || blocks->empty()) blocks = store.getContent(r.identifier, false, reader);
                if (blocks && !blocks->empty()) {
                    c.contentTextMode = true;
                    c.contentText = "(null)";
                    // The first block with text wins; if none has text, the placeholder stays.
                    for (const auto& node : *blocks) {
                        auto text = Plinth::Article::textFromContent(*node);
                        if (!text.empty()) {
                            c.contentText = text;
                            c.boundTexts();
                            break;
                        }
                    }
                }
            } catch (...) {
            }
        }
        if (r.timestamp) c.timestamp = r.timestamp->secondsSince1970;
        c.isRead = r.isRead;
        c.isBookmarked = r.isBookmarked;
        // Bookmarked takes precedence over read: an article that is both gets the bookmarked
        // state.
        c.state = r.isBookmarked ? Plinth::TUArticle::bookmarked : r.isRead ? Plinth::TUArticle::read : Plinth::TUArticle::unread;
        const bool hasCover = r.coverImage && !r.coverImage->empty();
        std::vector<CoverEnclosure> enclosures;
        // The image enclosure counts only when the article has no cover of its own.
        if (!hasCover && r.imageEnclosure) enclosures.push_back({"image", r.imageEnclosure});
        if (hasCover || !enclosures.empty()) {
            c.coverAddress = coverImageProxyURL(hasCover ? r.coverImage : std::nullopt, enclosures,
                                                !proxyFailed.count(r.id.rowID()));
            // Tells an article whose image gave no usable address from one that has no image,
            // where this block is not entered.
            c.coverRefused = !c.coverAddress;
        }
        out.rows[at->second] = std::move(c);
    }
    reader.reset();
    return out;
}

const ArticleListModel::FeedPart* ArticleListModel::feedPart(std::int64_t feedID) {
    // An unknown feed is remembered as an empty entry, so it is not looked up for each of its
    // rows. It is tried again only once feeds_ has been cleared.
    auto [it, added] = feeds_.try_emplace(feedID);
    if (added) {
        if (auto feed = feedLookup_ ? feedLookup_(feedID) : nullptr) {
            FeedPart part;
            part.title = feed->displayTitle();
            if (auto meta = feed->metadata()) part.opensInBrowser = meta->opensInBrowser();
            part.icon = {part.title, feed->faviconURI(), feed->url(), std::nullopt, std::nullopt};
            if (auto extra = feed->extra()) {
                part.icon.accentColor = extra->accentColor;
                part.icon.coverColor = extra->coverColor;
            }
            it->second = std::move(part);
        }
    }
    return it->second ? &*it->second : nullptr;
}

void ArticleListModel::arrived(std::size_t w, std::uint64_t generation, ReadRows read) {
    // Tested before anything is touched: under the new generation the same window number may be
    // loading again, and its entry must survive.
    if (generation != generation_) return;
    loading_.erase(w);
    const bool changed = changedWhileLoading_.erase(w) > 0;
    if (read.rows.empty()) return;  // the read failed: asked again when painted
    keep(w, std::move(read));
    // Set after keep, which clears the mark. The rows are shown now, and the paint that follows
    // requests the window once more.
    if (changed) stale_.insert(w);
    const int first = static_cast<int>(w * windowSize_);
    // The last window may be short: with 120 ids and windows of 50, window 2 covers rows 100 to
    // 119.
    const int last = std::min(rowCount(), first + static_cast<int>(windowSize_)) - 1;
    if (last >= first) emit dataChanged(index(first), index(last));
}

// Copies the feed's title, icon and browser choice into the row and tells whether one of them
// differed, so refreshFeeds repaints only where needed. With an unknown feed the row keeps what it
// had.
bool ArticleListModel::applyFeed(ArticleRowContent& row) {
    const auto* feed = feedPart(row.feedID);
    if (!feed) return false;
    auto icon = [](const FeedIconSource& i) { return std::tie(i.displayTitle, i.faviconURI, i.url, i.accentColor, i.coverColor); };
    const bool changed = row.feedTitle != feed->title || row.opensInBrowser != feed->opensInBrowser || icon(row.feedIcon) != icon(feed->icon);
    row.feedTitle = feed->title;
    row.opensInBrowser = feed->opensInBrowser;
    row.feedIcon = feed->icon;
    return changed;
}

// Updates the cached rows in place without reading their articles again.
void ArticleListModel::refreshFeeds() {
    feeds_.clear();
    int first = -1, last = -1;
    for (auto& [w, rows] : windows_)
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i] || !applyFeed(*rows[i])) continue;
            const int r = static_cast<int>(w * windowSize_ + i);
            first = first < 0 ? r : std::min(first, r);
            last = std::max(last, r);
        }
    if (first >= 0) repaint(first, last);
}

// An estimate for the cache limit: the row structures plus the lengths of their main texts.
std::size_t ArticleListModel::bytesOf(const Window& rows) {
    std::size_t bytes = 0;
    for (const auto& row : rows)
        if (row)
            bytes += sizeof(*row) + row->identifier.size() + row->title.size() + row->summary.value_or("").size() +
                     row->contentText.size() + row->author.size() + row->feedTitle.size() +
                     row->coverAddress.value_or("").size();
    return bytes;
}

// Puts a window into the cache, replacing the one held under that number, then evicts until the
// limits are met. Feed details go in first because the feed title counts towards the size.
void ArticleListModel::keep(std::size_t w, ReadRows read) {
    for (auto& row : read.rows)
        if (row) applyFeed(*row);
    if (!read.decodedTitles.empty()) {
        // The decoded title replaces the record's in the view context (not saved).
        auto view = Plinth::PersistenceController::shared()->viewContext();
        for (std::size_t i : read.decodedTitles) {
            const auto& row = read.rows[i];
            if (!row) continue;
            if (auto record = Plinth::Managed::object<Plinth::Article>(row->id, *view)) record->setTitle(row->title);
        }
    }
    const std::size_t bytes = bytesOf(read.rows);
    // The replaced window's size comes off first; otherwise each reload would inflate the total
    // and evict windows too early.
    if (auto it = windowBytes_.find(w); it != windowBytes_.end()) cachedBytes_ -= it->second;
    // A window already held keeps its entry; a second one would make the eviction below drop it
    // twice.
    if (!windows_.count(w)) recent_.push_front(w);
    windows_[w] = std::move(read.rows);
    windowBytes_[w] = bytes;
    cachedBytes_ += bytes;
    stale_.erase(w);
    // Bounded by count and by bytes (long summaries), the window just read always kept: a long
    // day of reading stays flat.
    while (windows_.size() > 1 && (windows_.size() > kMaxCachedWindows || cachedBytes_ > kMaxCachedBytes)) {
        const std::size_t oldest = recent_.back();
        recent_.pop_back();
        windows_.erase(oldest);
        stale_.erase(oldest);
        // The size must be taken off before its entry is erased, or the total would never come
        // down. The view needs no signal: an evicted row is read again when painted.
        cachedBytes_ -= windowBytes_[oldest];
        windowBytes_.erase(oldest);
    }
}

} // namespace mornex
