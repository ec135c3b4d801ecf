#include "app/articles/ArticleListModel.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/ImageProxy.h"

#include <algorithm>
#include <QPointer>

#include <cctype>

namespace mornex {

namespace {

void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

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
            while (j < text.size() && j - digits < 8 && std::isxdigit(static_cast<unsigned char>(text[j])) &&
                   (hex || std::isdigit(static_cast<unsigned char>(text[j])))) {
                const int ch = std::tolower(static_cast<unsigned char>(text[j]));
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(std::isdigit(ch) ? ch - '0' : ch - 'a' + 10);
                ++j;
            }
            if (j > digits) {
                appendUTF8(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cp, 0x110000)));
                if (j < text.size() && text[j] == ';') ++j;
                i = j;
                continue;
            }
        } else {
            bool matched = false;
            for (const auto& [name, value] : named) {
                const std::string entity = std::string(name) + ";";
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

ArticleListModel::ArticleListModel(std::size_t windowSize, QObject* parent)
    : QAbstractListModel(parent), windowSize_(std::max<std::size_t>(1, windowSize)) {}

void ArticleListModel::setIDs(std::vector<Plinth::ObjectID> ids) {
    // The same list grown at its end (its first screen came first): the rows on hand stay.
    if (!ids_.empty() && ids.size() >= ids_.size() && std::equal(ids_.begin(), ids_.end(), ids.begin())) {
        if (ids.size() == ids_.size()) return;
        beginInsertRows({}, static_cast<int>(ids_.size()), static_cast<int>(ids.size()) - 1);
        const std::size_t lastWindow = (ids_.size() - 1) / windowSize_;
        ids_ = std::move(ids);
        markStale(lastWindow);  // it may have been short
        endInsertRows();
        return;
    }
    beginResetModel();
    ids_ = std::move(ids);
    ++generation_;
    proxyFailed_.clear();
    windows_.clear();
    recent_.clear();
    loading_.clear();
    stale_.clear();
    endResetModel();
}

int ArticleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant ArticleListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const auto* r = row(index.row());
    if (!r) return {};
    return QString::fromStdString(r->contentTextMode ? r->contentText : r->title);
}

const ArticleRowContent* ArticleListModel::row(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return nullptr;
    const auto* w = window(static_cast<std::size_t>(index) / windowSize_);
    if (!w) return nullptr;
    const std::size_t i = static_cast<std::size_t>(index) % windowSize_;
    return i < w->size() && (*w)[i] ? &*(*w)[i] : nullptr;
}

bool ArticleListModel::isRowLoaded(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ids_.size()) return false;
    const std::size_t w = static_cast<std::size_t>(index) / windowSize_;
    auto it = windows_.find(w);
    return it != windows_.end() && !stale_.count(w) && static_cast<std::size_t>(index) % windowSize_ < it->second.size();
}

std::optional<int> ArticleListModel::rowOf(const Plinth::ObjectID& id) const {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return std::nullopt;
    return static_cast<int>(it - ids_.begin());
}

void ArticleListModel::markStale(std::size_t w) {
    if (windows_.count(w)) stale_.insert(w);
}

void ArticleListModel::reloadRows(const std::vector<int>& rows) {
    for (int r : rows) {
        if (r < 0 || static_cast<std::size_t>(r) >= ids_.size()) continue;
        markStale(static_cast<std::size_t>(r) / windowSize_);
        emit dataChanged(index(r), index(r));
    }
}

void ArticleListModel::reloadAll() {
    for (const auto& [w, rows] : windows_) stale_.insert(w);
    if (!ids_.empty()) emit dataChanged(index(0), index(static_cast<int>(ids_.size()) - 1));
}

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

const ArticleListModel::Window* ArticleListModel::window(std::size_t w) const {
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
    if (!loading_.insert(w).second) return;
    const std::size_t from = w * windowSize_;
    const std::size_t to = std::min(ids_.size(), from + windowSize_);
    std::vector<Plinth::ObjectID> slice(ids_.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids_.begin() + static_cast<std::ptrdiff_t>(to));
    auto* self = const_cast<ArticleListModel*>(this);
    if (!self->reader_) self->reader_ = Plinth::PersistenceController::shared()->temporaryContext("ArticleRows", false);
    auto reader = reader_;
    QPointer<ArticleListModel> weak(self);
    const std::uint64_t generation = generation_;
    reader->perform([reader, weak, w, generation, slice = std::move(slice)]() mutable {
        auto& store = Plinth::ArticlesStore::shared();
        std::vector<Plinth::ArticleRow> rows;
        std::vector<std::optional<std::string>> texts;
        try {
            rows = store.rows(slice, *reader);
            // An untitled article with stored content shows that content's text.
            texts.resize(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& r = rows[i];
                if (!r.title || !r.title->empty() || r.identifier.empty()) continue;
                auto blocks = store.getContent(r.identifier, true, *reader);
                if (!blocks || blocks->empty()) blocks = store.getContent(r.identifier, false, *reader);
                if (!blocks || blocks->empty()) continue;
                texts[i] = "(null)";
                for (const auto& node : *blocks) {
                    auto text = Plinth::Article::textFromContent(*node);
                    if (!text.empty()) {
                        texts[i] = text;
                        break;
                    }
                }
            }
            reader->reset();
        } catch (...) {
            rows.clear();  // drawn empty; the next paint asks again
            texts.clear();
        }
        VIZidivuviv::postToMain([weak, w, generation, slice = std::move(slice), rows = std::move(rows),
                                 texts = std::move(texts)]() mutable {
            if (weak) weak->arrived(w, generation, std::move(slice), std::move(rows), std::move(texts));
        });
    });
}

void ArticleListModel::arrived(std::size_t w, std::uint64_t generation, std::vector<Plinth::ObjectID> slice,
                               std::vector<Plinth::ArticleRow> rows, std::vector<std::optional<std::string>> texts) {
    if (generation != generation_) return;
    loading_.erase(w);
    std::unordered_map<std::int64_t, std::size_t> byRow;
    for (std::size_t i = 0; i < rows.size(); ++i) byRow.emplace(rows[i].id.rowID(), i);
    Window out(slice.size());
    for (std::size_t i = 0; i < slice.size(); ++i) {
        auto it = byRow.find(slice[i].rowID());
        if (it == byRow.end()) continue;
        out[i] = content(rows[it->second], texts.size() > it->second ? texts[it->second] : std::nullopt);
        out[i]->id = slice[i];
    }
    while (!windows_.count(w) && windows_.size() >= kMaxCachedWindows) {
        windows_.erase(recent_.back());
        stale_.erase(recent_.back());
        recent_.pop_back();
    }
    if (!windows_.count(w)) recent_.push_front(w);
    windows_[w] = std::move(out);
    stale_.erase(w);
    const int first = static_cast<int>(w * windowSize_);
    const int last = std::min(rowCount(), first + static_cast<int>(windowSize_)) - 1;
    if (last >= first) emit dataChanged(index(first), index(last));
}

ArticleRowContent ArticleListModel::content(Plinth::ArticleRow& r, std::optional<std::string> contentText) const {
    ArticleRowContent c;
    c.identifier = r.identifier;
    c.feedID = r.feedID;
    c.title = r.title.value_or("");
    if (c.title.find("&#") != std::string::npos) {
        // The decoded title replaces the record's in the view context (not saved).
        c.title = unescapeHTML(c.title);
        auto view = Plinth::PersistenceController::shared()->viewContext();
        if (auto record = Plinth::Managed::object<Plinth::Article>(r.id, *view)) record->setTitle(c.title);
    }
    c.summary = std::move(r.summary);
    if (contentText) {
        c.contentTextMode = true;
        c.contentText = std::move(*contentText);
    }
    c.author = r.author.value_or("");
    if (r.timestamp) c.timestamp = r.timestamp->secondsSince1970;
    c.isRead = r.isRead;
    c.isBookmarked = r.isBookmarked;
    c.state = r.isBookmarked ? Plinth::TUArticle::bookmarked : r.isRead ? Plinth::TUArticle::read : Plinth::TUArticle::unread;
    if (r.coverImage && !r.coverImage->empty())
        c.coverAddress = coverImageProxyURL(r.coverImage, {}, !proxyFailed_.count(r.id.rowID()));
    if (auto feed = feedLookup_ ? feedLookup_(r.feedID) : nullptr) {
        c.feedTitle = feed->displayTitle();
        if (auto meta = feed->metadata()) c.opensInBrowser = meta->opensInBrowser();
        c.feedIcon = {feed->displayTitle(), feed->faviconURI(), feed->url(), std::nullopt, std::nullopt};
        if (auto extra = feed->extra()) {
            c.feedIcon.accentColor = extra->accentColor;
            c.feedIcon.coverColor = extra->coverColor;
        }
    }
    return c;
}

} // namespace mornex
