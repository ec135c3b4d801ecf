#pragma once

#include "app/articles/ArticleRow.h"

#include <QImage>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace mornex {

// Paints article rows of an ArticleListModel: favicon, title or content text, summary
// lines, the state symbol, "author — feed", the relative date and the browser mark.
class ArticleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ArticleRowDelegate(QObject* parent = nullptr);

    // The rows' layout for this many summary lines (a new setting, or a new application
    // font, makes a new layout).
    void setSummaryLines(int lines);
    const ArticleRowLayout& rowLayout() const { return *layout_; }
    // Seconds since 1970 that relative dates are measured from.
    void setNow(std::function<double()> now) { now_ = std::move(now); }

    // Pictures arrive later than their rows: the view repaints when one is in memory.
    std::function<void()> onImageArrived;
    // A row's proxied cover was refused with an HTTP status.
    std::function<void(const Plinth::ObjectID&)> onCoverProxyFailed;
    // Forgets which covers failed, and the feed icons drawn (a new list).
    void resetCoverRequests() {
        failedCovers_.clear();
        feedIcons_.clear();
    }

    // The row drawn at `index`: the list model's row; other views of article rows say theirs.
    virtual const ArticleRowContent* rowContent(const QModelIndex& index) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void requestCover(const ArticleRowContent& row) const;
    QImage feedIcon(const ArticleRowContent& row) const;

    std::unique_ptr<ArticleRowLayout> layout_;
    // Covers being loaded, and covers that failed (not asked for again in this list). Any other
    // cover not in the loader's memory is asked for when its row is painted: the memory cache
    // is emptied by others (the reader, a new list), and a row must not stay blank for it.
    mutable std::unordered_set<std::string> loadingCovers_;
    mutable std::unordered_set<std::string> failedCovers_;
    // By feed id, until a picture arrives: a letter avatar is drawn, not remade, for each row.
    // Kept with what it was drawn from, so a renamed or recoloured feed is drawn again.
    struct FeedIcon {
        FeedIconSource source;
        QImage image;
    };
    mutable std::unordered_map<std::int64_t, FeedIcon> feedIcons_;
    std::function<double()> now_;
    std::string faviconBase_;
};

} // namespace mornex
