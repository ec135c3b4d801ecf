/*
 * Renders articles into a real ArticleView and inspects the resulting rows, text formats, geometry
 * and clicks. A test hands JSON nodes to the fixture, which builds an article, sets up the view
 * and waits for its completion callback; the test then reads the table's cells or sends input to
 * it. Row 0 is the header, so block i of the data source is found at row i + 1. Pictures load
 * later than the rows, so tests that need them scroll, paint and wait. Range parsing and reference
 * matching are tested directly, without a view.
 */
#include "tests/reader/ReaderTestSupport.h"

#include "platform/MornexArticleReader/RichText.h"
#include "platform/MornexArticleReader/TypeFactory.h"

#include <gtest/gtest.h>

#include <map>

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QTextDocument>

using namespace reader_test;
using namespace MornexArticleReader;

namespace {

// The three vectors grow together, so entry n in each belongs to click n. The cell pointers are
// not owned and serve only for comparing identity while the view still holds its rows.
class RecordingDelegate : public TextViewDelegate {
public:
    bool textViewClickedOnLink(ParagraphCell& cell, const QString& link, int index) override {
        links.push_back(link);
        indexes.push_back(index);
        cells.push_back(&cell);
        return true;
    }
    std::vector<QString> links;
    std::vector<int> indexes;
    std::vector<ParagraphCell*> cells;
};

class RenderingTest : public ::testing::Test {
protected:
    // The local source is installed before anything is rendered, so file addresses are read from
    // disk. The 900 by 700 size matters to the tests: x = 450 is the middle of the pane, and the
    // limits on visible rows assume this height.
    void SetUp() override {
        ImageSource::setShared(std::make_shared<LocalImageSource>());
        imagePath = writeImage(dir, "photo.png", {1600, 900});
        view.resize(900, 700);
        view.show();
    }
    void TearDown() override { ImageSource::setShared(nullptr); }

    // Setup reports completion through a callback, and the wait runs until that has happened. A
    // failed ASSERT leaves only this helper, not the calling test, which is why tests still check
    // the cells they fetch.
    void render(const json& nodes) {
        article = store.article(nodes);
        bool done = false;
        view.setup(article, nullptr, &delegate, nullptr, [&] { done = true; });
        ASSERT_TRUE(mornex::test::waitUntil([&] { return done; }));
    }
    ArticleTableView& table() { return *view.tableView(); }

    // Members are destroyed in reverse order, so the view goes before the store and before the
    // folder that holds its pictures.
    QTemporaryDir dir;
    std::string imagePath;
    Store store;
    ArticleView view;
    RecordingDelegate delegate;
    std::shared_ptr<Plinth::Article> article;
};

TEST_F(RenderingTest, EveryKindOfNodeHasItsRowAfterTheHeader) {
    render(everyKindOfNode(imagePath));
    auto source = view.articleDataSource();
    ASSERT_TRUE(source);
    // The h1 and the level 3 heading share one kind, the pre becomes code, and the div is
    // represented by the paragraph inside it. The script between the table and the last heading
    // has no entry, which makes fourteen blocks and, with the header, fifteen rows.
    std::vector<BlockKind> expected{BlockKind::paragraph, BlockKind::heading, BlockKind::heading, BlockKind::image,
                                    BlockKind::list,      BlockKind::quote,   BlockKind::code,    BlockKind::paragraph,
                                    BlockKind::gallery,   BlockKind::video,   BlockKind::rule,    BlockKind::table,
                                    BlockKind::heading,   BlockKind::list};
    EXPECT_EQ(source->kinds, expected);
    ASSERT_EQ(table().numberOfRows(), static_cast<int>(expected.size()) + 1);
    EXPECT_TRUE(dynamic_cast<HeaderCell*>(table().rowViewAtRow(0, true)));
    // Block i is row i + 1, each with the cell of its kind.
    EXPECT_EQ(dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true))->content(), source->expandedContent[0]);
    EXPECT_TRUE(dynamic_cast<ImageCell*>(table().rowViewAtRow(4, true)));
    EXPECT_TRUE(dynamic_cast<GalleryCell*>(table().rowViewAtRow(9, true)));
    EXPECT_TRUE(dynamic_cast<VideoCell*>(table().rowViewAtRow(10, true)));
    EXPECT_EQ(source->expandedContent[7]->content(), "Inside a div.");
    // The lone image and the gallery's two.
    EXPECT_EQ(source->images.size(), 3u);
    // Rows tile the column without gaps, and a point maps back to its row.
    table().layoutAllRows();
    for (int row : {0, 1, 5, 9, 14}) {
        QRect r = table().rectOfRow(row);
        // QRect::bottom() is the last pixel inside the rectangle, so the next row starts one below
        // it. Without the + 1 the check would demand an overlap of one pixel.
        EXPECT_EQ(r.top(), row == 0 ? 0 : table().rectOfRow(row - 1).bottom() + 1);
        table().scrollRowToVisible(row);
        // rectOfRow counts from the top of the whole content and rowAt from the top of the
        // viewport, so the scroll offset is subtracted before asking.
        EXPECT_EQ(table().rowAt(QPoint(450, r.top() - table().contentOffset() + r.height() / 2)), row);
    }
    EXPECT_EQ(table().rowAt(QPoint(450, -5)), -1);
}

TEST_F(RenderingTest, ParagraphRangesBecomeCharacterFormats) {
    render(everyKindOfNode(imagePath));
    auto* cell = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true));
    ASSERT_TRUE(cell);
    cell->layout(600);
    QTextDocument* doc = cell->document();
    EXPECT_EQ(doc->toPlainText(), "Bold start and a link here[1].");
    // A format can sit in the block layout's additional ranges, which count from the start of the
    // block, or in the document itself, so both are searched. QTextCursor::charFormat describes
    // the character before the cursor, hence position + 1 for the character at position.
    auto formatAt = [&](int position) {
        QTextBlock block = doc->findBlock(position);
        for (const auto& range : block.layout()->formats())
            if (position - block.position() >= range.start && position - block.position() < range.start + range.length)
                return range.format;
        QTextCursor c(doc);
        c.setPosition(position + 1);
        return c.charFormat();
    };
    EXPECT_EQ(formatAt(2).fontWeight(), QFont::Bold);
    EXPECT_NE(formatAt(12).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatAt(18).anchorHref(), "https://example.org/x");
    EXPECT_EQ(formatAt(27).anchorHref(), "https://example.org/a#fn1");
    EXPECT_FALSE(formatAt(14).isAnchor());
    // A range past the text and a malformed one change nothing.
    EXPECT_FALSE(formatAt(29).fontItalic());
}

// Notes at the end are numbered like the marks that point to them, even when the feed wrote
// them as a plain list; other plain lists keep their bullets.
TEST_F(RenderingTest, FootnotesAtTheEndAreNumbered) {
    auto list = [](const char* type, std::vector<const char*> ids) {
        json items = json::array();
        for (const char* id : ids) {
            json item = {{"node", "li"}, {"content", std::string("Note ") + id}};
            // An empty id leaves the identifier out altogether, which stands for an ordinary list
            // item.
            if (*id) item["identifier"] = id;
            items.push_back(item);
        }
        return json{{"node", type}, {"items", items}};
    };
    render(json::array({list("list", {"fn1", "fn2"}), list("ul", {"fn:1", "footnote-2"}), list("list", {"a", ""}),
                        list("ol", {"", ""})}));
    // The first two lists are numbered because of identifiers such as "fn1", "fn:1" and
    // "footnote-2". The third has an identifier, "a", that is no footnote mark, so it keeps its
    // bullets; the ol is numbered whatever its items carry.
    const QTextListFormat::Style expected[] = {QTextListFormat::ListDecimal, QTextListFormat::ListDecimal,
                                               QTextListFormat::ListDisc, QTextListFormat::ListDecimal};
    for (int row = 1; row <= 4; ++row) {
        auto* cell = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(row, true));
        ASSERT_TRUE(cell) << row;
        cell->layout(600);
        QTextList* textList = cell->document()->begin().textList();
        ASSERT_TRUE(textList) << row;
        EXPECT_EQ(textList->format().style(), expected[row - 1]) << row;
    }
}

// Ranges count UTF-16 units, as the service does: after characters outside the basic plane
// (two units each) and accented letters, each still lands on its own words.
TEST_F(RenderingTest, RangesCountUTF16UnitsOverNonASCIIText) {
    const QString text = QString::fromUtf8("Grüße aus Köln \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 und naïve Café.");
    // QString counts in UTF-16 units, so the expected offsets come straight from indexOf. The two
    // emoji before "naïve" take four units, giving "{24, 5}"; counted in whole characters it would
    // start at 22, and the format would land two places early.
    auto range = [&](const char* word) {
        const QString w = QString::fromUtf8(word);
        return "{" + std::to_string(text.indexOf(w)) + ", " + std::to_string(w.size()) + "}";
    };
    render(json::array({{{"node", "paragraph"},
                         {"content", text.toStdString()},
                         {"ranges", json::array({{{"element", "strong"}, {"range", range("Köln")}},
                                                 {{"element", "em"}, {"range", range("naïve")}},
                                                 {{"element", "a"}, {"range", range("Café")}, {"url", "https://example.org/c"}}})}}}));
    auto* cell = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true));
    ASSERT_TRUE(cell);
    cell->layout(600);
    QTextDocument* doc = cell->document();
    ASSERT_EQ(doc->toPlainText(), text);
    // The formatted text of each kind, gathered from the laid-out fragments.
    std::map<std::string, QString> formatted;
    // One formatted word may be split over several fragments, so the pieces are appended. A range
    // that is shifted or too long shows up as a different string, and a format that was never
    // applied as an empty one.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            const auto format = fragment.charFormat();
            if (format.fontWeight() == QFont::Bold) formatted["strong"] += fragment.text();
            if (format.fontItalic()) formatted["em"] += fragment.text();
            if (format.isAnchor()) formatted["a"] += fragment.text();
        }
    EXPECT_EQ(formatted["strong"], QString::fromUtf8("Köln"));
    EXPECT_EQ(formatted["em"], QString::fromUtf8("naïve"));
    EXPECT_EQ(formatted["a"], QString::fromUtf8("Café"));
}

TEST(RichText, RangeTextsParse) {
    struct Case {
        std::string text;
        std::optional<std::pair<int, int>> expected;
    };
    // Braces and the space after the comma are optional. A single number, a negative start, an
    // empty text and a number too large for int give no range at all, not a partial or clamped
    // one.
    for (const auto& c : std::vector<Case>{{"{0, 18}", std::pair{0, 18}},
                                           {"{17,4}", std::pair{17, 4}},
                                           {"3,5", std::pair{3, 5}},
                                           {"{12}", std::nullopt},
                                           {"{-1, 4}", std::nullopt},
                                           {"", std::nullopt},
                                           {"{99999999999, 1}", std::nullopt}})
        EXPECT_EQ(parseRange(c.text), c.expected) << c.text;
}

TEST_F(RenderingTest, ClickingALinkReportsItWithItsCharacterIndex) {
    render(everyKindOfNode(imagePath));
    auto* cell = dynamic_cast<ParagraphCell*>(table().rowViewAtRow(1, true));
    ASSERT_TRUE(cell);
    // Painting first brings the layout up to date, so that the glyph rectangle is the one on
    // screen. Index 18 is the "i" of "link", one past the start of its range at 17, so the
    // reported index must be that of the character hit and not of the link's start.
    view.grab();
    QRectF glyph = cell->glyphRect(18);
    ASSERT_FALSE(glyph.isEmpty());
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, glyph.center().toPoint());
    ASSERT_EQ(delegate.links.size(), 1u);
    EXPECT_EQ(delegate.links[0], "https://example.org/x");
    EXPECT_EQ(delegate.indexes[0], 18);
    EXPECT_EQ(delegate.cells[0], cell);
    // Plain text is no link.
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, cell->glyphRect(7).center().toPoint());
    // Index 7 falls in "start", which is bold but no link, so the count stays at one.
    EXPECT_EQ(delegate.links.size(), 1u);
}

TEST_F(RenderingTest, ImagesLoadAtTheirAspectRatioAndTheColumnWidth) {
    render(everyKindOfNode(imagePath));
    // The row has to be in view and painted before its cell is fetched, and the picture arrives
    // some time after that, hence the wait.
    table().scrollRowToVisible(4);
    view.grab();
    auto* cell = dynamic_cast<ImageCell*>(table().rowViewAtRow(4, false));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(mornex::test::waitUntil([&] { return !cell->imageView().isNull(); }));
    EXPECT_EQ(cell->imageView().size(), QSize(1600, 900));
    double column = table().columnWidth();
    int height = table().rectOfRow(4).height();
    // The picture is scaled to the column, so a column 640 wide would need 360 for it, and the row
    // must then be at least 360 and under 420. The allowance covers what the row adds around the
    // picture.
    EXPECT_GE(height, static_cast<int>(column * 900 / 1600));
    EXPECT_LT(height, static_cast<int>(column * 900 / 1600) + 60);
}

// A picture that cannot be loaded leaves a quiet frame with its alt text, not a gap.
TEST_F(RenderingTest, AFailedPictureShowsItsAltTextInAFrame) {
    struct Case {
        const char* alt;
        const char* shown;
    };
    // With alt text the frame shows exactly that; with an empty alt it shows a fixed sentence, so
    // the frame is never blank.
    for (const auto& c : {Case{"A harbor at night", "A harbor at night"}, Case{"", "Picture not available"}}) {
        render(json::array({{{"node", "paragraph"}, {"content", "Before."}},
                            {{"node", "image"}, {"url", "file://" + dir.path().toStdString() + "/missing.png"},
                             {"alt", c.alt}}}));
        table().scrollRowToVisible(2);
        view.grab();
        auto* cell = dynamic_cast<ImageCell*>(table().rowViewAtRow(2, false));
        ASSERT_TRUE(cell) << c.alt;
        // Painting is repeated inside the wait, so the row keeps being drawn until the failed load
        // has reached the cell.
        ASSERT_TRUE(mornex::test::waitUntil([&] {
            view.grab();
            return cell->failed();
        })) << c.alt;
        EXPECT_EQ(cell->placeholderText(), c.shown);
        EXPECT_GE(table().rectOfRow(2).height(), 30) << c.alt;
    }
}

TEST_F(RenderingTest, VideoAddressesCarryTheIdEncoded) {
    render(everyKindOfNode(imagePath));
    auto* video = dynamic_cast<VideoCell*>(table().rowViewAtRow(10, true));
    ASSERT_TRUE(video);
    // The id "a b&c" has to be encoded, since a bare & would end the v parameter and leave only "a
    // b" as the id.
    EXPECT_EQ(video->link(), "https://www.youtube.com/watch?v=a%20b%26c");
}

TEST_F(RenderingTest, ALongArticleLaysOutOnlyWhatIsInView) {
    article = store.article(longArticleNodes(2000));
    view.setup(article, nullptr, nullptr, nullptr, {});
    EXPECT_EQ(table().numberOfRows(), 2001);
    // This must be checked before the event loop runs again, because idle turns go on laying out
    // rows and would push the count past the limit.
    EXPECT_LT(table().laidOutRows(), 40);
    table().scrollRowToVisible(1500);
    QRect r = table().rectOfRow(1500);
    int y = r.top() - table().contentOffset();
    // Most rows above 1500 have not been laid out at this point, yet the scroll must still bring
    // the whole row into the viewport, and the point just inside its top edge must map back to it.
    EXPECT_GE(y, 0);
    EXPECT_LE(y + r.height(), table().viewport()->height());
    EXPECT_EQ(table().rowAt(QPoint(450, y + 2)), 1500);
    // Idle turns lay out the rest.
    EXPECT_TRUE(mornex::test::waitUntil([&] { return table().laidOutRows() == 2001; }));
}

// Control+Home and Control+End go to the top and the end (Home and End keep to the caret's
// line), as PageUp and PageDown go a page.
TEST_F(RenderingTest, HomeAndEndGoToTheTopAndTheEnd) {
    article = store.article(longArticleNodes(400));
    view.setup(article, nullptr, nullptr, nullptr, {});
    auto* bar = table().verticalScrollBar();
    QTest::keyClick(&table(), Qt::Key_PageDown);
    EXPECT_GT(table().contentOffset(), 0);
    QTest::keyClick(&table(), Qt::Key_End, Qt::ControlModifier);
    // The maximum is read after the key press, since the scroll range can change as rows receive
    // their real heights.
    EXPECT_EQ(table().contentOffset(), bar->maximum());
    const QRect last = table().rectOfRow(table().numberOfRows() - 1);
    EXPECT_LE(last.bottom() - table().contentOffset(), table().viewport()->height()) << "the last row is in view";
    QTest::keyClick(&table(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(table().contentOffset(), 0);
}

TEST(MatchContent, AReferenceFindsTheNodeThatCarriesIt) {
    Store store;
    auto article = store.article(everyKindOfNode("/nonexistent.png"));
    ArticleDataSource source(article, nullptr);
    // The last block is the footnote list, whose items carry "fn1" and "fn2". Only the node tree
    // is searched, so the picture path need not exist.
    const auto& notes = source.expandedContent.back();
    std::shared_ptr<Plinth::ArticleContent> slot;
    // The match comes back both as the result and through slot. The slot is set to null between
    // calls so that each check speaks for its own call and not for an earlier find.
    auto answer = matchContent(notes, "fn2", slot);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer, slot);
    EXPECT_EQ(answer->identifier(), "fn2");
    slot = nullptr;
    // A leading # is accepted, so a fragment taken from a link can be passed as it is.
    EXPECT_EQ(matchContent(notes, "#fn1", slot)->identifier(), "fn1");
    slot = nullptr;
    EXPECT_FALSE(matchContent(notes, "fn3", slot));
    EXPECT_FALSE(slot);
    // The first paragraph has no identifier, and an empty reference must not count as equal to
    // that absence.
    EXPECT_FALSE(matchContent(source.expandedContent.front(), "", slot));
}

} // namespace
