#pragma once

// One article as its row shows it, and where each part of the row goes. A row is as tall
// as its content: its top part (the title's lines over the summary lines the settings allow,
// with the cover beside them) and under it the footer across the whole row. Counting lines is
// cheap enough to measure every row as it is read. Summaries and content text that do not fit
// end in an ellipsis; titles are cut only past the store's limit on titles (which an older
// store may still exceed), as are summaries, authors and content text before any layout.

#include "platform/Plinth/ObjectID.h"
#include "platform/system/FeedIcon.h"

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

struct ArticleRowContent {
    Plinth::ObjectID id;
    std::string identifier;
    std::int64_t feedID = 0;
    std::string title;                   // entities already decoded
    std::optional<std::string> summary;  // its first line
    // An untitled article with stored content shows that text (4 lines at most) instead of
    // title and summary; "(null)" when the content has no text.
    bool contentTextMode = false;
    std::string contentText;
    std::string author;
    std::string feedTitle;
    std::optional<double> timestamp;  // seconds since 1970
    int state = 1;                    // 0 read, 1 unread, 2 bookmarked
    bool isRead = false;
    bool isBookmarked = false;
    FeedIconSource feedIcon;
    // The cover to load: through the image proxy unless the proxied load failed.
    std::optional<std::string> coverAddress;
    // The proxy refused the cover and the origin may not be asked: the row keeps its
    // cover's place with a quiet tile.
    bool coverRefused = false;
    bool hasCover() const { return coverAddress.has_value() || coverRefused; }
    bool opensInBrowser = false;

    // "author — feed", the feed alone without an author, the author alone without a feed.
    std::string byline() const;
    // What a screen reader says of the row, as the eye reads it: the title (or content
    // text), the byline, the age at `now` (seconds since 1970), unread or read, bookmarked.
    QString accessibleText(double now) const;
    // Cuts title, summary, author and content text to the store's limits on them.
    void boundTexts();
};

// A laid-out block of text of a row.
struct RowText {
    std::shared_ptr<QTextLayout> layout;  // full lines
    int lines = 0;
    QString elidedLast;   // the last line, cut with an ellipsis, when the text did not fit
    QPointF elidedPos;    // its baseline origin
    QFont font;
};

struct RowGeometry {
    QRectF favicon, textColumn, cover, stateSymbol, byline, date, browserMark;
    RowText title, summary, content;
    QString bylineText, dateText;
};

class ArticleRowLayout {
public:
    // `base` is the body font; `summaryLines` the setting's value.
    ArticleRowLayout(const QFont& base, int summaryLines);

    // The row's height at a list item's width, the gap under it included.
    int rowHeight(const ArticleRowContent& row, double width) const;
    // A row of one title line without summary or cover: rows not read yet.
    int minimumRowHeight() const { return minimumRowHeight_; }
    int summaryLines() const { return summaryLines_; }
    const QFont& headline() const { return headline_; }
    const QFont& subheadline() const { return subheadline_; }
    const QFont& body() const { return body_; }
    const QFont& footnote() const { return footnote_; }

    // Lays the row out in `rect` (a list item's rectangle). `now` for the relative date.
    RowGeometry layout(const ArticleRowContent& row, const QRectF& rect, double now) const;

    static constexpr double kInset = 8;       // the list's own side margin
    static constexpr double kCellPadding = 4;  // above and below the row's content
    static constexpr double kGap = 4;          // between rows
    static constexpr double kCover = 80;
    static constexpr double kContentLines = 4;

private:
    RowText layoutText(const QString& text, const QFont& font, double width, int maxLines, QPointF origin) const;
    // What the top part holds at a text column's width, and its height.
    struct Lines {
        int title = 0, summary = 0, content = 0;
        double height = 0;
    };
    Lines countLines(const ArticleRowContent& row, double textWidth) const;
    double textWidth(const ArticleRowContent& row, double itemWidth) const;
    int heightFor(double top, bool cover) const;

    QFont body_, headline_, subheadline_, footnote_;
    double headLine_ = 0, subLine_ = 0, bodyLine_ = 0;
    int summaryLines_;
    double footerHeight_ = 0;
    int minimumRowHeight_ = 0;
};

} // namespace mornex
