/*
 * Checks how an article row is measured, split into text blocks and painted, and how a time offset
 * is put into words. The layout tests share one pattern: rowHeight gives the height for a width,
 * layout then runs on a rectangle of that height, and the geometry is compared with the height it
 * came from. The delegate test paints into an image and counts changed pixels where the icon
 * belongs. The current time is passed in as a plain number, so no expected text hangs on the real
 * clock.
 */
#include "app/articles/ArticleRow.h"
#include "app/articles/ArticleRowDelegate.h"
#include "app/articles/RelativeDateFormatter.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

namespace {

using namespace mornex;

const std::string kLong =
    "A very long line of words that goes on and on well past the width of any reasonable article row in the list, "
    "so that it has to wrap onto many lines and, in the end, be cut short with an ellipsis somewhere down the row.";

TEST(ArticleRowLayoutTest, TextBlocksFitTheRowForEachKindOfContent) {
    struct Case {
        const char* name;
        // The setting given to ArticleRowLayout: how many lines a summary may take. With 0 the
        // summary is left out even when the row has one.
        int summaryLines;
        ArticleRowContent row;
        // A titleLines of -1 means no exact count: the title then only has to run past 4 lines, as
        // the number depends on the font.
        int titleLines, summaryShown, contentLines;
        bool cut;  // the last line ends in an ellipsis
    };
    auto row = [](std::string title, std::optional<std::string> summary) {
        ArticleRowContent c;
        c.title = std::move(title);
        c.summary = std::move(summary);
        c.feedTitle = "Daily";
        return c;
    };
    // The summary is filled in on purpose: in content text mode it must stay at 0 lines, so a
    // trace of it fails the case.
    auto content = [](std::string text) {
        ArticleRowContent c;
        c.contentTextMode = true;
        c.contentText = std::move(text);
        c.summary = "ignored";
        return c;
    };
    const QFont font = QApplication::font();
    const std::vector<Case> cases = {
        {"summary off", 0, row("Short", "A summary"), 1, 0, 0, false},
        {"summary lines", 3, row("Short", kLong), 1, 3, 0, true},
        {"no summary", 3, row("Short", std::nullopt), 1, 0, 0, false},
        {"empty summary", 3, row("Short", ""), 1, 0, 0, false},
        {"long title, never cut", 0, row(kLong + kLong, std::nullopt), -1, 0, 0, false},
        {"content text", 3, content("(null)"), 0, 0, 1, false},
        {"long content text", 3, content(kLong + kLong), 0, 0, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArticleRowLayout layout(font, c.summaryLines);
        const int height = layout.rowHeight(c.row, 420);
        // The rectangle has exactly the height just measured, so a disagreement between rowHeight
        // and layout shows up in the checks below.
        const auto g = layout.layout(c.row, QRectF(0, 0, 420, height), 0);
        if (c.titleLines >= 0) EXPECT_EQ(g.title.lines, c.titleLines);
        else EXPECT_GT(g.title.lines, 4);
        EXPECT_EQ(g.summary.lines, c.summaryShown);
        EXPECT_EQ(g.content.lines, c.contentLines);
        EXPECT_TRUE(g.title.elidedLast.isEmpty());
        // Either block may carry the ellipsis. The title is checked apart from them because it is
        // expected to wrap in full.
        EXPECT_EQ(!g.summary.elidedLast.isEmpty() || !g.content.elidedLast.isEmpty(), c.cut);
        // The content, 8 points, then the footer fill the row to its padding and gap.
        for (const RowText* t : {&g.title, &g.summary, &g.content}) {
            // A block that takes no part in this row has no layout to measure.
            if (!t->layout) continue;
            // The bottom edge follows from the line count: 3 lines at a spacing of 15, starting at
            // y 10, end at 55. The half point allowed below absorbs rounding.
            const double bottom = t->layout->position().y() + t->lines * QFontMetricsF(t->font).lineSpacing();
            EXPECT_LE(bottom, g.textColumn.bottom() + 0.5);
        }
        EXPECT_DOUBLE_EQ(g.byline.top(), g.textColumn.bottom() + 8);
        // The height is a whole number while the footer's edge can be fractional, hence the
        // tolerance of 1.
        EXPECT_NEAR(g.byline.bottom() + ArticleRowLayout::kCellPadding + ArticleRowLayout::kGap, height, 1);
    }
}

TEST(ArticleRowLayoutTest, RowsAreAsTallAsTheirContent) {
    const QFont font = QApplication::font();
    ArticleRowLayout layout(font, 0);
    ArticleRowContent row;
    row.title = "Title";
    // With a setting of 0 this long summary must add nothing, so the row still comes out at the
    // minimum height.
    row.summary = kLong;
    row.feedTitle = "Daily";
    const int oneLine = layout.rowHeight(row, 420);
    EXPECT_EQ(oneLine, layout.minimumRowHeight());

    ArticleRowContent covered = row;
    covered.coverAddress = "https://example.com/cover.jpg";
    const int withCover = layout.rowHeight(covered, 420);
    // A row without cover has no blank under its title; with one, the top part is the cover's
    // height, and the footer comes under it.
    const auto c = layout.layout(covered, QRectF(0, 0, 420, withCover), 0);
    EXPECT_DOUBLE_EQ(c.byline.top(), c.cover.bottom() + 8);
    EXPECT_NEAR(c.byline.bottom() + ArticleRowLayout::kCellPadding + ArticleRowLayout::kGap, withCover, 1);
    ArticleRowContent coveredLong = covered;
    coveredLong.title = kLong + kLong;  // text taller than the cover: the text makes the height
    const int tall = layout.rowHeight(coveredLong, 420);
    const auto g = layout.layout(coveredLong, QRectF(0, 0, 420, tall), 0);
    // Makes sure the text really outgrew the cover; otherwise the next check would only repeat the
    // case above.
    EXPECT_GT(g.textColumn.height(), ArticleRowLayout::kCover);
    EXPECT_NEAR(g.byline.bottom() + ArticleRowLayout::kCellPadding + ArticleRowLayout::kGap, tall, 1);

    ArticleRowContent longTitle = row;
    longTitle.title = kLong;
    EXPECT_GT(layout.rowHeight(longTitle, 420), oneLine);
    EXPECT_GT(layout.rowHeight(longTitle, 250), layout.rowHeight(longTitle, 420));  // narrower, more lines
    // The short title fits on one line at both widths, so narrowing the row must not change its
    // height.
    EXPECT_EQ(layout.rowHeight(row, 250), oneLine);
    // Summary lines grow the row up to the setting.
    EXPECT_GT(ArticleRowLayout(font, 3).rowHeight(row, 420), ArticleRowLayout(font, 1).rowHeight(row, 420));
    // The setting is an upper limit and not reserved space: without a summary, 3 allowed lines
    // give the same height as none.
    row.summary.reset();
    EXPECT_EQ(ArticleRowLayout(font, 3).rowHeight(row, 420), oneLine);
}

TEST(ArticleRowLayoutTest, CoverAndFooter) {
    const QFont font = QApplication::font();
    ArticleRowLayout layout(font, 0);
    ArticleRowContent row;
    row.title = "Title";
    row.author = "Ann";
    row.feedTitle = "Daily";
    // With 1000 passed as the current time this lies 10800 seconds back, which gives the "3 hours
    // ago" expected below.
    row.timestamp = 1000 - 3 * 3600;

    const auto plain = layout.layout(row, QRectF(0, 0, 420, layout.rowHeight(row, 420)), 1000);
    EXPECT_TRUE(plain.cover.isEmpty());
    EXPECT_EQ(plain.bylineText.toStdString(), "Ann \u2014 Daily");
    EXPECT_EQ(plain.dateText.toStdString(), "3 hours ago");
    EXPECT_TRUE(plain.browserMark.isEmpty());

    row.coverAddress = "https://example.com/cover.jpg";
    row.opensInBrowser = true;
    row.author.clear();
    const auto covered = layout.layout(row, QRectF(0, 0, 420, layout.rowHeight(row, 420)), 1000);
    EXPECT_EQ(covered.cover.size(), QSizeF(80, 80));
    // The cover takes 80 points from the text's width and the space beside it 12, together 92.
    EXPECT_DOUBLE_EQ(plain.textColumn.width() - covered.textColumn.width(), 92);
    EXPECT_EQ(covered.bylineText.toStdString(), "Daily");
    EXPECT_EQ(covered.browserMark.size(), QSizeF(14, 14));
    EXPECT_EQ(covered.stateSymbol.size(), QSizeF(10, 10));
    // The footer sits under the top part, across the whole row: under the cover, and as wide
    // as a row without cover.
    EXPECT_DOUBLE_EQ(covered.byline.top(), covered.cover.bottom() + 8);
    // The mark takes the right end of the footer, so the date moves left by the mark's 14 points
    // and 12 of space.
    EXPECT_DOUBLE_EQ(covered.date.right(), plain.date.right() - 14 - 12);
    EXPECT_DOUBLE_EQ(covered.browserMark.right(), plain.date.right());
}

TEST(ArticleRowDelegateTest, AFeedLearnedAfterItsFirstRowGetsItsIcon) {
    // Painting and the icon cache are main-thread work.
    VIZidivuviv::runOnMainQueueWithoutDeadlocking([] {
        // Hands out the same row for any index, so the test needs no model and can change the
        // content between two paints.
        struct Delegate : ArticleRowDelegate {
            ArticleRowContent row;
            const ArticleRowContent* rowContent(const QModelIndex&) const override { return &row; }
        } delegate;
        delegate.setNow([] { return 1000.0; });
        delegate.row.feedID = 7;
        delegate.row.title = "Title";
        const QRect rect(0, 0, 420, delegate.rowLayout().minimumRowHeight());
        // Paints the row on white and counts the pixels in the icon's place that are no longer
        // white. The place is laid out anew on each call, because the row changes in between.
        auto iconPixels = [&] {
            QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = rect;
            option.palette = QApplication::palette();
            option.state = QStyle::State_Enabled;
            delegate.paint(&painter, option, QModelIndex());
            painter.end();
            // toAlignedRect rounds outwards, so pixels the icon covers only in part are counted
            // too.
            const QRect icon = delegate.rowLayout().layout(delegate.row, rect, 1000).favicon.toAlignedRect();
            int drawn = 0;
            for (int y = icon.top(); y <= icon.bottom(); ++y)
                for (int x = icon.left(); x <= icon.right(); ++x) drawn += image.pixel(x, y) != qRgb(255, 255, 255);
            return drawn;
        };
        EXPECT_EQ(iconPixels(), 0);  // the feed is not known yet: no title, no avatar
        // The delegate and the feed ID stay the same: an empty icon kept from the first paint
        // would make the second count 0 as well.
        delegate.row.feedTitle = "Daily";
        delegate.row.feedIcon.displayTitle = "Daily";
        EXPECT_GT(iconPixels(), 0);
    });
}

TEST(RelativeDateFormatterTest, PicksTheLargestWholeUnit) {
    const double now = 2'000'000'000;
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "in 0 seconds"},          {-1, "1 second ago"},      {-59, "59 seconds ago"},
        {-60, "1 minute ago"},        {-3 * 3600, "3 hours ago"}, {-86400, "1 day ago"},
        {-8 * 86400, "1 week ago"},   {-45 * 86400, "1 month ago"}, {-800 * 86400, "2 years ago"},
        {120, "in 2 minutes"},        {2 * 86400, "in 2 days"},
    };
    // Partial units are dropped: 8 days give one week, 45 days one month and 800 days two years.
    // An offset of 0 takes the future form.
    for (const auto& [offset, text] : cases)
        EXPECT_EQ(RelativeDateFormatter::shared().localizedString(now + offset, now), text) << offset;
}

} // namespace
