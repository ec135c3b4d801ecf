#pragma once

// One article as its row shows it, and where each part of the row goes. Every row of a
// list is as tall as the tallest cover, or as two title lines over the summary lines
// the settings ask for when that is more, so the list never measures rows it has not
// shown; text that does not fit ends in an ellipsis.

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
    bool hasCover() const { return coverAddress.has_value(); }
    bool opensInBrowser = false;

    // "author — feed", or the feed alone without an author.
    std::string byline() const;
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

    // Height of every row, the gap under it included.
    int rowHeight() const { return rowHeight_; }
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

    QFont body_, headline_, subheadline_, footnote_;
    int summaryLines_;
    double topHeight_ = 0;
    double footerHeight_ = 0;
    int rowHeight_ = 0;
};

} // namespace mornex
