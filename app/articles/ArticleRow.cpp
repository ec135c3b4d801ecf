/*
 * Turns an article's content into bounded texts, line counts and rectangles for one list row.
 * Measuring and placing are two passes over the same rules: rowHeight counts wrapped lines to get
 * a height, and layout later builds the texts inside a rectangle of that height. A gap, font or
 * line limit changed in one pass has to change in the other, or rows would overlap or leave holes.
 * Both passes share the text helpers and textWidth. Fonts and line heights are fixed when the
 * layout object is made, so a new font needs a new object.
 */
#include "app/articles/ArticleRow.h"

#include "app/articles/RelativeDateFormatter.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/system/Constants.h"

#include <QFontMetricsF>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mornex {

namespace {

// At most `maxCharacters` of `s`: a row never lays out more than it can show, whatever an
// older store still holds.
std::string bounded(const std::string& s, std::size_t maxCharacters) {
    // The size counts bytes, and a character takes at least one, so a text this short is within
    // the limit without counting its characters.
    if (s.size() <= maxCharacters) return s;
    // A character takes at most 4 bytes: the rest is never looked at.
    std::string out = s.substr(0, 4 * maxCharacters);
    // The byte cut above may split a character, but one past the limit: the first `maxCharacters`
    // fit whole in four bytes each.
    Plinth::cutText(out, maxCharacters);
    return out;
}

QString oneParagraph(const std::string& s, std::size_t maxCharacters) {
    QString q = QString::fromStdString(bounded(s, maxCharacters));
    q.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return q;
}

// Breaks inside a word where the word alone is wider than the column, such as a long address.
// Counting and drawing share this option, since different wrapping would give them different line
// counts.
QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lines `text` takes at `width`, at most `maxLines`.
int lineCount(const QString& text, const QFont& font, double width, int maxLines) {
    // Empty text counts as no line; callers that must keep a line's height raise the result to 1
    // themselves.
    if (text.isEmpty() || maxLines <= 0 || width <= 0) return 0;
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    int lines = 0;
    while (lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// For titles, which wrap to as many lines as they need.
constexpr int kNoLimit = std::numeric_limits<int>::max();

} // namespace

std::string ArticleRowContent::byline() const {
    if (author.empty()) return feedTitle;
    // A row whose feed is not stored names its author alone, with nothing left hanging.
    if (feedTitle.empty()) return bounded(author, Plinth::kMaxAuthorCharacters);
    return bounded(author, Plinth::kMaxAuthorCharacters) + " \u2014 " + feedTitle;
}

QString ArticleRowContent::accessibleText(double now) const {
    QStringList parts;
    parts << QString::fromStdString(contentTextMode ? contentText : title);
    parts << QString::fromStdString(byline());
    if (timestamp) parts << QString::fromStdString(RelativeDateFormatter::shared().localizedString(*timestamp, now));
    parts << QString::fromStdString(localized(isRead ? "read" : "unread"));
    if (isBookmarked) parts << QString::fromStdString(localized("bookmarked"));
    // A null QString equals an empty one, so this drops an empty title or byline that would leave
    // two commas in a row.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

void ArticleRowContent::boundTexts() {
    Plinth::cutText(title, Plinth::kMaxTitleCharacters);
    Plinth::cutText(summary, Plinth::kMaxSummaryCharacters);
    Plinth::cutText(author, Plinth::kMaxAuthorCharacters);
    Plinth::cutText(contentText, Plinth::kMaxSummaryCharacters);
}

ArticleRowLayout::ArticleRowLayout(const QFont& base, int summaryLines)
    : body_(base), headline_(base), subheadline_(base), footnote_(base), summaryLines_(std::max(0, summaryLines)) {
    headline_.setBold(true);
    // pointSizeF is negative for a font sized in pixels; 10 then stands in for the two smaller
    // fonts. A base of 10 gives 9.2 and 8.5.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    subheadline_.setPointSizeF(size * 0.92);
    footnote_.setPointSizeF(size * 0.85);
    headLine_ = QFontMetricsF(headline_).lineSpacing();
    subLine_ = QFontMetricsF(subheadline_).lineSpacing();
    bodyLine_ = QFontMetricsF(body_).lineSpacing();
    // At least 10, the side of the state symbol, so that the symbol stays inside the footer.
    footerHeight_ = std::ceil(std::max(10.0, QFontMetricsF(footnote_).lineSpacing()));
    // Must come last: heightFor reads footerHeight_, and headLine_ is its argument.
    minimumRowHeight_ = heightFor(headLine_, false);
}

// With a top of 40 and a footer of 15, a row without a cover is 4 + 40 + 8 + 15 + 4 + 4 = 75 high;
// with one, the cover's 80 replaces the 40 and gives 115. The 16 is the favicon's side.
int ArticleRowLayout::heightFor(double top, bool cover) const {
    // The top part (text beside the cover) over the footer, which spans the row.
    const double content = std::max({16.0, top, cover ? kCover : 0.0}) + 8 + footerHeight_;
    return static_cast<int>(std::ceil(kCellPadding + content + kCellPadding + kGap));
}

// An item 400 wide leaves 384 inside the insets and 362 after the favicon and its gap, or 270
// beside a cover. A very narrow item gives 0, at which no text is laid out.
double ArticleRowLayout::textWidth(const ArticleRowContent& row, double itemWidth) const {
    const double width = std::max(0.0, itemWidth - 2 * kInset);
    return std::max(0.0, width - 16 - 6 - (row.hasCover() ? 12 + kCover : 0));
}

// The height has to equal the `top` that layout reaches for the same row, fallback line included.
ArticleRowLayout::Lines ArticleRowLayout::countLines(const ArticleRowContent& row, double width) const {
    Lines l;
    if (row.contentTextMode) {
        l.content = lineCount(oneParagraph(row.contentText, Plinth::kMaxSummaryCharacters), body_, width, static_cast<int>(kContentLines));
        l.height = std::max(1, l.content) * bodyLine_;
    } else {
        // An empty title still keeps its line, beside the favicon.
        l.title = std::max(1, lineCount(oneParagraph(row.title, Plinth::kMaxTitleCharacters), headline_, width, kNoLimit));
        if (summaryLines_ > 0 && row.summary && !row.summary->empty())
            l.summary = lineCount(oneParagraph(*row.summary, Plinth::kMaxSummaryCharacters), subheadline_, width, summaryLines_);
        // The gap of 2 counts only with a summary: two title lines of 18 and three summary lines
        // of 16 give 36 + 2 + 48 = 86.
        l.height = l.title * headLine_ + (l.summary > 0 ? 2 + l.summary * subLine_ : 0);
    }
    return l;
}

int ArticleRowLayout::rowHeight(const ArticleRowContent& row, double width) const {
    return heightFor(countLines(row, textWidth(row, width)).height, row.hasCover());
}

// Wraps as lineCount does but keeps the lines. Their positions are relative to `origin`, which
// becomes the layout's position, while elidedPos already includes it.
RowText ArticleRowLayout::layoutText(const QString& text, const QFont& font, double width, int maxLines,
                                     QPointF origin) const {
    RowText out;
    out.font = font;
    if (text.isEmpty() || maxLines <= 0 || width <= 0) return out;
    out.layout = std::make_shared<QTextLayout>(text, font);
    out.layout->setCacheEnabled(true);
    out.layout->setTextOption(wrapping());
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
        // Text is left over after the last line allowed. The ellipsis string is cut from all of
        // the remaining text, so it fills the column's width. The full line stays in the layout
        // and in `lines`, so drawing has to skip it.
        if (out.lines == maxLines && more) {
            out.elidedLast = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            out.elidedPos = origin + QPointF(0, y + metrics.ascent());
            break;
        }
        // Steps by the font's line spacing, the same figure the row's height is multiplied from,
        // and not by the line's own height.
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

    // Centres the icon on the first text line, or starts it at the top when the line is lower than
    // 16.
    g.favicon = QRectF(x0, y0 + std::max(0.0, (headLine_ - 16) / 2), 16, 16);
    const double textX = x0 + 16 + 6;
    const double columnWidth = textWidth(row, rect.width());
    if (row.hasCover()) g.cover = QRectF(x0 + width - kCover, y0, kCover, kCover);

    double top = 0;
    if (row.contentTextMode) {
        g.content = layoutText(oneParagraph(row.contentText, Plinth::kMaxSummaryCharacters), body_, columnWidth, static_cast<int>(kContentLines),
                               QPointF(textX, y0));
        top = std::max(1, g.content.lines) * bodyLine_;
    } else {
        g.title = layoutText(oneParagraph(row.title, Plinth::kMaxTitleCharacters), headline_, columnWidth, kNoLimit, QPointF(textX, y0));
        top = std::max(1, g.title.lines) * headLine_;
        if (summaryLines_ > 0 && row.summary && !row.summary->empty()) {
            g.summary = layoutText(oneParagraph(*row.summary, Plinth::kMaxSummaryCharacters), subheadline_, columnWidth, summaryLines_,
                                   QPointF(textX, y0 + top + 2));
            if (g.summary.lines > 0) top += 2 + g.summary.lines * subLine_;
        }
    }
    top = std::max(16.0, top);
    g.textColumn = QRectF(textX, y0, columnWidth, top);

    // Mirrors heightFor: the footer starts 8 below the taller of the text and the cover.
    const double fy = y0 + std::max(top, row.hasCover() ? kCover : 0.0) + 8;
    const double fh = footerHeight_;
    g.stateSymbol = QRectF(x0 + 3, fy + (fh - 10) / 2, 10, 10);
    const double footerRight = x0 + width - 5;
    // The footer is filled from the right: browser mark, then date, and the byline gets what is
    // left between them and the state symbol.
    double dateRight = footerRight;
    if (row.opensInBrowser) {
        g.browserMark = QRectF(footerRight - 14, fy + (fh - 14) / 2, 14, 14);
        dateRight = g.browserMark.left() - 12;
    }
    const QFontMetricsF foot(footnote_);
    if (row.timestamp)
        g.dateText = QString::fromStdString(RelativeDateFormatter::shared().localizedString(*row.timestamp, now));
    // Without a timestamp the text is empty and the width 0, so the byline gains that room.
    const double dateWidth = std::ceil(foot.horizontalAdvance(g.dateText));
    g.date = QRectF(dateRight - dateWidth, fy, dateWidth, fh);
    const double bylineX = x0 + 3 + 10 + 12;
    const double bylineWidth = std::max(0.0, g.date.left() - 12 - bylineX);
    g.byline = QRectF(bylineX, fy, bylineWidth, fh);
    g.bylineText = foot.elidedText(QString::fromStdString(row.byline()), Qt::ElideRight, bylineWidth);
    return g;
}

} // namespace mornex
