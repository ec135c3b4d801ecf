// The rendered article as a screen reader reads it, through the toolkit's accessibility
// interface: one read-only text in reading order, whose characters map to where they are drawn.

#include "tests/reader/ReaderTestSupport.h"

#include "platform/Plinth/model/FeedMO.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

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

namespace {

// What a screen reader would hear of: the events the toolkit hands its bridge.
struct HeardEvent {
    QAccessible::Event type;
    QObject* object;
    int child;
    int cursor;
};
std::vector<HeardEvent>* heard = nullptr;
void hear(QAccessibleEvent* event) {
    if (!heard) return;
    int cursor = -1;
    if (event->type() == QAccessible::TextCaretMoved) cursor = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
    heard->push_back({event->type(), event->object(), event->child(), cursor});
}

// The reader with the keyboard, as a screen reader listens. (The toolkit hands events to a
// listener only while a platform bridge is active, which the offscreen platform never is: the
// events themselves are heard from outside, through the desktop's screen reader.)
class ReaderKeyboardTest : public ReaderAccessibilityTest {
protected:
    void SetUp() override {
        ReaderAccessibilityTest::SetUp();
        heard = &events;
        QAccessible::installUpdateHandler(hear);
        QAccessible::setActive(true);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(nullptr);
        heard = nullptr;
        ReaderAccessibilityTest::TearDown();
    }
    void focusReader() {
        QApplication::setActiveWindow(&view);
        view.tableView()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(mornex::test::waitUntil([&] { return view.tableView()->hasFocus(); }));
        events.clear();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view.tableView(), static_cast<Qt::Key>(key), modifiers);
    }
    int caretEvents() const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const HeardEvent& e) {
            return e.type == QAccessible::TextCaretMoved;
        }));
    }
    QString lineAtCaret() {
        int start = 0, end = 0;
        return text()->textAtOffset(text()->cursorPosition(), QAccessible::LineBoundary, &start, &end).trimmed();
    }
    std::vector<HeardEvent> events;
};

json readingNodes() {
    const std::string longText =
        "Der lange Absatz über Tromsø und die Nordlichter, die im Winter über den Fjorden tanzen, wird auf mehrere "
        "Zeilen umbrochen, damit jede Zeile für sich gelesen werden kann, Wort für Wort und Zeichen für Zeichen.";
    return json::array({
        {{"node", "paragraph"}, {"content", "Erste Zeile."}},
        {{"node", "paragraph"}, {"content", longText}},
        {{"node", "h2"}, {"content", "Field & Lab"}},
        {{"node", "paragraph"}, {"content", "See the guide and a note[1]."},
         {"ranges", json::array({{{"element", "a"}, {"range", "{8, 5}"}, {"url", "https://example.org/guide"}},
                                 {{"element", "a"}, {"range", "{24, 3}"}, {"url", "https://example.org/a#fn1"}}})}},
        {{"node", "ol"}, {"items", json::array({{{"node", "li"}, {"identifier", "fn1"}, {"content", "Die Fußnote über Zürich."}}})}},
    });
}

} // namespace

// Down and Up go a drawn line at a time (a wrapped paragraph is several), Left and Right a
// character, Control with them a word (forward to its end, back to its start), Home and End the line's ends, Control+Home and End the
// article's; each move tells the screen reader where the caret is, and Shift selects what
// Control+C copies.
TEST_F(ReaderKeyboardTest, TheKeysMoveACaretThatTheScreenReaderFollows) {
    view.resize(420, 500);
    render(readingNodes());
    ASSERT_TRUE(text());
    focusReader();
    const QString read = all();
    const int title = static_cast<int>(read.indexOf("A story worth reading"));
    ASSERT_EQ(text()->cursorPosition(), 0);

    // Feed, headline, byline, then the first paragraph: one line each.
    press(Qt::Key_Down);
    EXPECT_EQ(text()->cursorPosition(), title);
    if (QAccessible::isActive()) {
        EXPECT_EQ(caretEvents(), 1) << "a caret move is told once";
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().cursor, title);
    }
    for (int i = 0; i < 6 && lineAtCaret() != "Erste Zeile."; ++i) press(Qt::Key_Down);
    ASSERT_EQ(lineAtCaret(), "Erste Zeile.") << "Down goes through the byline to the first paragraph";
    // The long paragraph: each Down reads the next drawn line of it, never the whole paragraph.
    press(Qt::Key_Down);
    const QString first = lineAtCaret();
    EXPECT_TRUE(first.startsWith("Der lange Absatz")) << first.toStdString();
    EXPECT_LT(first.size(), 100) << "a line is what is drawn on it";
    press(Qt::Key_Down);
    const QString second = lineAtCaret();
    EXPECT_NE(second, first);
    EXPECT_TRUE(read.contains(first + " " + second) || read.contains(first + second)) << second.toStdString();
    press(Qt::Key_Up);
    EXPECT_EQ(lineAtCaret(), first);

    // Home, Right, Control+Right, End.
    press(Qt::Key_Home);
    const int lineStart = static_cast<int>(read.indexOf("Der lange"));
    EXPECT_EQ(text()->cursorPosition(), lineStart);
    press(Qt::Key_Right);
    EXPECT_EQ(text()->cursorPosition(), lineStart + 1);
    press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(text()->cursorPosition(), lineStart + 3) << "the end of the word";
    int start = 0, end = 0;
    // A word runs to the next one's start: the caret before a space is in the word before it.
    EXPECT_EQ(text()->textAtOffset(lineStart + 3, QAccessible::WordBoundary, &start, &end), "Der ");
    // From before the space, the next word: a screen reader says the word at the caret, from its
    // start up to the caret, which a word of the space alone left empty.
    press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(text()->cursorPosition(), lineStart + 9) << "the end of the next word";
    text()->textAtOffset(text()->cursorPosition(), QAccessible::WordBoundary, &start, &end);
    EXPECT_EQ(read.mid(start, text()->cursorPosition() - start), "lange") << "said after Control+Right";
    press(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(text()->cursorPosition(), lineStart + 4) << "back to the start of the word";
    EXPECT_EQ(text()->textAtOffset(text()->cursorPosition(), QAccessible::WordBoundary, &start, &end), "lange ");
    EXPECT_EQ(text()->textBeforeOffset(text()->cursorPosition(), QAccessible::WordBoundary, &start, &end), "Der ");
    EXPECT_EQ(text()->textAfterOffset(text()->cursorPosition(), QAccessible::WordBoundary, &start, &end), "Absatz ");
    press(Qt::Key_End);
    EXPECT_EQ(text()->cursorPosition(), lineStart + first.size()) << "the end of the drawn line, before its space";

    // Shift selects, Control+C copies.
    press(Qt::Key_Home);
    events.clear();
    press(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(text()->selectionCount(), 1);
    text()->selection(0, &start, &end);
    EXPECT_EQ(read.mid(start, end - start), "Der");
    if (QAccessible::isActive()) {
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const HeardEvent& e) { return e.type == QAccessible::TextSelectionChanged; }));
    }
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Der");
    press(Qt::Key_Right);
    EXPECT_EQ(text()->selectionCount(), 0);

    // The article's end and start, the view following.
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(text()->cursorPosition(), text()->characterCount());
    EXPECT_EQ(lineAtCaret(), "Die Fußnote über Zürich.");
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(text()->cursorPosition(), 0);
    EXPECT_EQ(view.tableView()->contentOffset(), 0);
    press(Qt::Key_PageDown);
    EXPECT_GT(text()->cursorPosition(), title);
    const QRect caret = text()->characterRect(text()->cursorPosition());
    EXPECT_TRUE(QRect(view.tableView()->viewport()->mapToGlobal(QPoint(0, 0)), view.tableView()->viewport()->size())
                    .intersects(caret)) << "the caret stays in view";
}

// Every character lies in a run of attributes that covers it: a screen reader that reads a
// line run by run loses none ("Field & La.").
TEST_F(ReaderAccessibilityTest, EveryCharacterLiesInAnAttributeRun) {
    render(readingNodes());
    ASSERT_TRUE(text());
    const int count = text()->characterCount();
    for (int offset : {0, 1, static_cast<int>(all().indexOf("Lab")) + 2, count - 1}) {
        int start = -1, end = -1;
        text()->attributes(offset, &start, &end);
        EXPECT_LE(start, offset);
        EXPECT_GT(end, offset) << "the run at " << offset << " is [" << start << ", " << end << ")";
    }
}

// Each link and footnote reference is a link a screen reader can press: its text as name, its
// address as description. Tab goes through them in reading order and on out of the reader;
// Shift+Tab comes back; Return follows one as a click does.
TEST_F(ReaderKeyboardTest, TabGoesThroughTheLinksAndReturnFollowsOne) {
    struct Clicks : TextViewDelegate {
        std::vector<std::pair<QString, int>> clicked;
        bool textViewClickedOnLink(ParagraphCell&, const QString& link, int index) override {
            clicked.emplace_back(link, index);
            return true;
        }
    } delegate;
    QWidget window;
    auto* after = new QPushButton("After", &window);
    auto* layout = new QVBoxLayout(&window);
    view.setParent(&window);
    layout->addWidget(&view);
    layout->addWidget(after);
    window.resize(600, 600);
    window.show();
    render(readingNodes());
    view.tableView()->textViewDelegate = &delegate;
    QApplication::setActiveWindow(&window);
    view.tableView()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(mornex::test::waitUntil([&] { return view.tableView()->hasFocus(); }));
    events.clear();

    ASSERT_GE(reader()->childCount(), 2);
    QAccessibleInterface* guide = reader()->child(0);
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->role(), QAccessible::Link);
    EXPECT_EQ(guide->text(QAccessible::Name), "guide");
    EXPECT_EQ(guide->text(QAccessible::Description), "https://example.org/guide");
    ASSERT_TRUE(guide->actionInterface());
    EXPECT_TRUE(guide->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_EQ(reader()->child(1)->text(QAccessible::Name), "[1]");

    press(Qt::Key_Tab);
    EXPECT_TRUE(view.tableView()->hasFocus()) << "Tab left the reader with links still ahead";
    EXPECT_EQ(view.tableView()->focusedLink(), 0);
    EXPECT_TRUE(guide->state().focused);
    if (QAccessible::isActive()) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, QAccessible::Focus);
        EXPECT_EQ(events.back().child, 0) << "the screen reader is told the link has the keyboard";
    }
    press(Qt::Key_Tab);
    EXPECT_EQ(view.tableView()->focusedLink(), 1);
    press(Qt::Key_Return);
    ASSERT_EQ(delegate.clicked.size(), 1u);
    EXPECT_EQ(delegate.clicked[0].first, "https://example.org/a#fn1");
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(view.tableView()->focusedLink(), 0);
    guide->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(delegate.clicked.size(), 2u);
    EXPECT_EQ(delegate.clicked[1].first, "https://example.org/guide");
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus()) << "Tab past the last link leaves the reader";
    // Shift+Tab walks the same way back: the last link, the one before, then the text.
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(view.tableView()->hasFocus());
    EXPECT_EQ(view.tableView()->focusedLink(), 1) << "Shift+Tab back into the reader skips its last link";
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(view.tableView()->focusedLink(), 0);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(view.tableView()->hasFocus()) << "Shift+Tab from the first link leaves the text behind";
    EXPECT_EQ(view.tableView()->focusedLink(), -1);
    view.setParent(nullptr);
}

// Headings are parts of the article with the role of a heading and their level; lists are lists.
TEST_F(ReaderAccessibilityTest, HeadingsAndListsAreToldAsSuch) {
    render(everyKindOfNode(imagePath));
    ASSERT_TRUE(reader());
    std::vector<std::pair<QString, QString>> headings;
    int lists = 0;
    for (int i = 0; i < reader()->childCount(); ++i) {
        QAccessibleInterface* part = reader()->child(i);
        ASSERT_TRUE(part);
        if (part->role() == QAccessible::Heading) headings.emplace_back(part->text(QAccessible::Name), part->text(QAccessible::Description));
        if (part->role() == QAccessible::List) ++lists;
    }
    const std::vector<std::pair<QString, QString>> expected{
        {"First heading", "Heading level 1"}, {"Third level", "Heading level 3"}, {"Notes", "Heading level 2"}};
    EXPECT_EQ(headings, expected);
    EXPECT_EQ(lists, 2);
}
