// The rendered article as a screen reader reads it, through the toolkit's accessibility
// interface: one read-only text in reading order, whose characters map to where they are drawn.

#include "tests/reader/ReaderTestSupport.h"

#include "platform/Plinth/model/FeedMO.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>

using namespace reader_test;
using namespace MornexArticleReader;

namespace {

class ReaderAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImageSource::setShared(std::make_shared<LocalImageSource>());
        imagePath = writeImage(dir, "photo.png", {1600, 900});
        view.resize(900, 500);
        view.show();
    }
    void TearDown() override { ImageSource::setShared(nullptr); }

    void render(const json& nodes, int id = 1) {
        if (!feed)
            feed = Plinth::FeedMO::from({{"id", 10}, {"title", "Nordlicht — Überblick über die Woche"}},
                                        *store.controller->viewContext());
        bool done = false;
        view.setup(store.article(nodes, id), feed, nullptr, nullptr, [&] { done = true; });
        ASSERT_TRUE(mornex::test::waitUntil([&] { return done; }));
    }
    QAccessibleInterface* reader() { return QAccessible::queryAccessibleInterface(view.tableView()); }
    QAccessibleTextInterface* text() { return reader() ? reader()->textInterface() : nullptr; }
    QString all() { return text()->text(0, text()->characterCount()); }

    QTemporaryDir dir;
    std::string imagePath;
    Store store;
    ArticleView view;
    std::shared_ptr<Plinth::FeedMO> feed;
};

} // namespace

// Feed, headline, byline, then the body in order (a picture by its alt text, a table by its
// cells) and the footnotes last, as a read-only text view of several lines.
TEST_F(ReaderAccessibilityTest, TheArticleReadsAsOneTextInReadingOrder) {
    render(everyKindOfNode(imagePath));
    ASSERT_TRUE(reader());
    EXPECT_EQ(reader()->role(), QAccessible::EditableText);
    EXPECT_TRUE(reader()->state().readOnly);
    EXPECT_TRUE(reader()->state().multiLine);
    EXPECT_FALSE(reader()->text(QAccessible::Name).isEmpty());
    ASSERT_TRUE(text()) << "the reader gives no text to a screen reader";

    const QString read = all();
    const QStringList order = {"Nordlicht — Überblick über die Woche", "A story worth reading", "Ada",
                               "Bold start and a link here[1].", "First heading", "Third level", "a picture",
                               "one", "two.a", "Quoted words.", "int main() {", "Inside a div.", "Video",
                               "Name", "Value", "Notes", "The first footnote."};
    qsizetype at = -1;
    for (const auto& part : order) {
        const qsizetype found = read.indexOf(part, at + 1);
        EXPECT_GT(found, at) << part.toStdString() << " is missing or out of order in: " << read.toStdString();
        if (found > at) at = found;
    }
    EXPECT_FALSE(read.contains("alert(1)"));
    // Each block is a line of its own.
    int start = 0, end = 0;
    EXPECT_EQ(text()->textAtOffset(read.indexOf("Quoted"), QAccessible::LineBoundary, &start, &end).trimmed(),
              "Quoted words.");
}

// Characters map to where they are drawn and back; moving the reading position to the last
// footnote brings it into view.
TEST_F(ReaderAccessibilityTest, ThePositionFollowsTheDrawnTextAndScrollsTheView) {
    json nodes = longArticleNodes(60);
    nodes.push_back({{"node", "ol"}, {"items", json::array({{{"node", "li"}, {"identifier", "fn1"}, {"content", "Fußnote am Ende."}}})}});
    render(nodes);
    ASSERT_TRUE(text());
    const QString read = all();
    const int headline = static_cast<int>(read.indexOf("A story worth reading"));
    const int paragraph = static_cast<int>(read.indexOf("Paragraph 3 says")) + 4;
    ASSERT_GE(headline, 0);
    ASSERT_GE(paragraph, 4);

    const QRect glyph = text()->characterRect(paragraph);
    ASSERT_FALSE(glyph.isEmpty());
    EXPECT_TRUE(QRect(view.tableView()->viewport()->mapToGlobal(QPoint(0, 0)), view.tableView()->viewport()->size())
                    .contains(glyph.center()));
    EXPECT_EQ(text()->offsetAtPoint(glyph.center()), paragraph);
    EXPECT_FALSE(text()->characterRect(headline).isEmpty());

    const int footnote = static_cast<int>(read.indexOf("Fußnote"));
    ASSERT_GT(footnote, paragraph);
    EXPECT_EQ(view.tableView()->contentOffset(), 0);
    text()->setCursorPosition(footnote);
    EXPECT_EQ(text()->cursorPosition(), footnote);
    EXPECT_GT(view.tableView()->contentOffset(), 0);
    const QRect shown = text()->characterRect(footnote);
    EXPECT_TRUE(QRect(view.tableView()->viewport()->mapToGlobal(QPoint(0, 0)), view.tableView()->viewport()->size())
                    .contains(shown.center()));
}

// Another article replaces the text whole, and the position starts over.
TEST_F(ReaderAccessibilityTest, AnotherArticleReplacesTheText) {
    render(everyKindOfNode(imagePath));
    ASSERT_TRUE(text());
    text()->setCursorPosition(20);
    render(json::array({{{"node", "paragraph"}, {"content", "Ein ganz anderer Text über Zürich."}}}), 2);
    EXPECT_TRUE(all().contains("Ein ganz anderer Text über Zürich."));
    EXPECT_FALSE(all().contains("Quoted words."));
    EXPECT_EQ(text()->cursorPosition(), 0);
}
