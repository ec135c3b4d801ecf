#include "app/articles/ArticleRow.h"

#include "app/articles/RelativeDateFormatter.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace mornex {

std::string ArticleRowContent::byline() const {
    if (author.empty()) return feedTitle;
    return author + " \u2014 " + feedTitle;
}

ArticleRowLayout::ArticleRowLayout(const QFont& base, int summaryLines)
    : body_(base), headline_(base), subheadline_(base), footnote_(base), summaryLines_(std::max(0, summaryLines)) {
    headline_.setBold(true);
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    subheadline_.setPointSizeF(size * 0.92);
    footnote_.setPointSizeF(size * 0.85);
    const double headLine = QFontMetricsF(headline_).lineSpacing();
    const double subLine = QFontMetricsF(subheadline_).lineSpacing();
    const double text = 2 * headLine + (summaryLines_ > 0 ? 2 + summaryLines_ * subLine : 0);
    topHeight_ = std::ceil(std::max(kCover, text));
    footerHeight_ = std::ceil(std::max(10.0, QFontMetricsF(footnote_).lineSpacing()));
    rowHeight_ = static_cast<int>(kCellPadding + topHeight_ + 8 + footerHeight_ + kCellPadding + kGap);
}

RowText ArticleRowLayout::layoutText(const QString& text, const QFont& font, double width, int maxLines,
                                     QPointF origin) const {
    RowText out;
    out.font = font;
    if (text.isEmpty() || maxLines <= 0 || width <= 0) return out;
    out.layout = std::make_shared<QTextLayout>(text, font);
    out.layout->setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    const QFontMetricsF metrics(font);
    double y = 0;
    out.layout->beginLayout();
    while (out.lines < maxLines) {
        QTextLine line = out.layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        ++out.lines;
        const bool more = line.textStart() + line.textLength() < text.size();
        if (out.lines == maxLines && more) {
            out.elidedLast = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            out.elidedPos = origin + QPointF(0, y + metrics.ascent());
            break;
        }
        y += metrics.lineSpacing();
    }
    out.layout->endLayout();
    out.layout->setPosition(origin);
    return out;
}

RowGeometry ArticleRowLayout::layout(const ArticleRowContent& row, const QRectF& rect, double now) const {
    RowGeometry g;
    const double x0 = rect.left() + kInset;
    const double width = std::max(0.0, rect.width() - 2 * kInset);
    const double y0 = rect.top() + kCellPadding;
    const double headLine = QFontMetricsF(headline_).lineSpacing();
    const double subLine = QFontMetricsF(subheadline_).lineSpacing();

    g.favicon = QRectF(x0, y0 + std::max(0.0, (headLine - 16) / 2), 16, 16);
    const double textX = x0 + 16 + 6;
    const double textRight = x0 + width - (row.hasCover() ? 12 + kCover : 0);
    const double textWidth = std::max(0.0, textRight - textX);
    g.textColumn = QRectF(textX, y0, textWidth, topHeight_);
    if (row.hasCover()) g.cover = QRectF(x0 + width - kCover, y0, kCover, kCover);

    auto clean = [](const std::string& s) {
        QString q = QString::fromStdString(s);
        q.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return q;
    };
    if (row.contentTextMode) {
        const int fit = static_cast<int>(std::floor(topHeight_ / QFontMetricsF(body_).lineSpacing()));
        g.content = layoutText(clean(row.contentText), body_, textWidth, std::min(static_cast<int>(kContentLines), fit),
                               QPointF(textX, y0));
    } else {
        QString summary;
        if (summaryLines_ > 0 && row.summary && !row.summary->empty()) summary = clean(*row.summary);
        // The summary's lines first, so the title knows what room is left above them.
        RowText probe = layoutText(summary, subheadline_, textWidth, summaryLines_, {});
        const double summaryHeight = probe.lines > 0 ? 2 + probe.lines * subLine : 0;
        const int titleLines = std::max(1, static_cast<int>(std::floor((topHeight_ - summaryHeight) / headLine)));
        g.title = layoutText(clean(row.title), headline_, textWidth, titleLines, QPointF(textX, y0));
        if (probe.lines > 0)
            g.summary = layoutText(summary, subheadline_, textWidth, summaryLines_,
                                   QPointF(textX, y0 + g.title.lines * headLine + 2));
    }

    const double fy = y0 + topHeight_ + 8;
    const double fh = footerHeight_;
    g.stateSymbol = QRectF(x0 + 3, fy + (fh - 10) / 2, 10, 10);
    const double footerRight = x0 + width - 5;
    double dateRight = footerRight;
    if (row.opensInBrowser) {
        g.browserMark = QRectF(footerRight - 14, fy + (fh - 14) / 2, 14, 14);
        dateRight = g.browserMark.left() - 12;
    }
    const QFontMetricsF foot(footnote_);
    if (row.timestamp)
        g.dateText = QString::fromStdString(RelativeDateFormatter::shared().localizedString(*row.timestamp, now));
    const double dateWidth = std::ceil(foot.horizontalAdvance(g.dateText));
    g.date = QRectF(dateRight - dateWidth, fy, dateWidth, fh);
    const double bylineX = x0 + 3 + 10 + 12;
    const double bylineWidth = std::max(0.0, g.date.left() - 12 - bylineX);
    g.byline = QRectF(bylineX, fy, bylineWidth, fh);
    g.bylineText = foot.elidedText(QString::fromStdString(row.byline()), Qt::ElideRight, bylineWidth);
    return g;
}

} // namespace mornex
