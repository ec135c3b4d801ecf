#pragma once

#include "app/articles/ArticleRow.h"

#include <QStyledItemDelegate>

#include <functional>
#include <memory>

namespace mornex {

// Paints article rows of an ArticleListModel: favicon, title or content text, summary
// lines, the state symbol, "author — feed", the relative date and the browser mark.
class ArticleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ArticleRowDelegate(QObject* parent = nullptr);

    // The rows' layout for this many summary lines (a new setting makes a new layout).
    void setSummaryLines(int lines);
    const ArticleRowLayout& rowLayout() const { return *layout_; }
    // Seconds since 1970 that relative dates are measured from.
    void setNow(std::function<double()> now) { now_ = std::move(now); }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::unique_ptr<ArticleRowLayout> layout_;
    std::function<double()> now_;
};

} // namespace mornex
