#include "app/articles/ArticleListModel.h"

#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/system/ImageProxy.h"

#include <algorithm>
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
    beginResetModel();
    ids_ = std::move(ids);
    proxyFailed_.clear();
    windows_.clear();
    recent_.clear();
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
    auto& w = window(static_cast<std::size_t>(index) / windowSize_);
    auto& slot = w[static_cast<std::size_t>(index) % windowSize_];
    return slot ? &*slot : nullptr;
}

std::optional<int> ArticleListModel::rowOf(const Plinth::ObjectID& id) const {
    auto it = std::find(ids_.begin(), ids_.end(), id);
    if (it == ids_.end()) return std::nullopt;
    return static_cast<int>(it - ids_.begin());
}

void ArticleListModel::reloadRows(const std::vector<int>& rows) {
    for (int r : rows) {
        if (r < 0 || static_cast<std::size_t>(r) >= ids_.size()) continue;
        const std::size_t w = static_cast<std::size_t>(r) / windowSize_;
        if (windows_.erase(w)) recent_.remove(w);
        emit dataChanged(index(r), index(r));
    }
}

void ArticleListModel::reloadAll() {
    windows_.clear();
    recent_.clear();
    if (!ids_.empty()) emit dataChanged(index(0), index(static_cast<int>(ids_.size()) - 1));
}

std::vector<int> ArticleListModel::cachedRows() const {
    std::vector<int> out;
    for (const auto& [w, rows] : windows_)
        for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(static_cast<int>(w * windowSize_ + i));
    return out;
}

void ArticleListModel::coverProxyFailed(const Plinth::ObjectID& id) {
    if (!proxyFailed_.insert(id.rowID()).second) return;
    if (auto r = rowOf(id)) reloadRows({*r});
}

ArticleListModel::Window& ArticleListModel::window(std::size_t w) const {
    if (auto it = windows_.find(w); it != windows_.end()) {
        if (recent_.front() != w) {
            recent_.remove(w);
            recent_.push_front(w);
        }
        return it->second;
    }
    while (windows_.size() >= kMaxCachedWindows) {
        windows_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(w);
    return windows_.emplace(w, loadWindow(w)).first->second;
}

ArticleListModel::Window ArticleListModel::loadWindow(std::size_t w) const {
    const std::size_t from = w * windowSize_;
    const std::size_t to = std::min(ids_.size(), from + windowSize_);
    std::vector<Plinth::ObjectID> slice(ids_.begin() + static_cast<std::ptrdiff_t>(from),
                                        ids_.begin() + static_cast<std::ptrdiff_t>(to));
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto rows = Plinth::ArticlesStore::shared().rows(slice, *view);
    std::unordered_map<std::int64_t, Plinth::ArticleRow*> byRow;
    for (auto& r : rows) byRow.emplace(r.id.rowID(), &r);

    Window out(slice.size());
    for (std::size_t i = 0; i < slice.size(); ++i) {
        auto it = byRow.find(slice[i].rowID());
        if (it == byRow.end()) continue;
        auto& r = *it->second;
        ArticleRowContent c;
        c.id = slice[i];
        c.identifier = r.identifier;
        c.feedID = r.feedID;
        c.title = r.title.value_or("");
        if (c.title.find("&#") != std::string::npos) {
            // The decoded title replaces the record's in the view context (not saved).
            c.title = unescapeHTML(c.title);
            if (auto record = Plinth::Managed::object<Plinth::Article>(slice[i], *view)) record->setTitle(c.title);
        }
        c.summary = r.summary;
        if (r.title && r.title->empty() && !r.identifier.empty()) {
            // An untitled article with stored content shows that content's text.
            auto& store = Plinth::ArticlesStore::shared();
            auto blocks = store.getContent(r.identifier, true, *view);
            if (!blocks || blocks->empty()) blocks = store.getContent(r.identifier, false, *view);
            if (blocks && !blocks->empty()) {
                c.contentTextMode = true;
                c.contentText = "(null)";
                for (const auto& node : *blocks) {
                    auto text = Plinth::Article::textFromContent(*node);
                    if (!text.empty()) {
                        c.contentText = text;
                        break;
                    }
                }
            }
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
        out[i] = std::move(c);
    }
    return out;
}

} // namespace mornex
