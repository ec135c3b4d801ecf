/*
 * Presents the drawn article to Qt's accessibility layer as one read-only text with child parts.
 * The factory makes an ArticleAccessible for an article view, and text, caret and selection
 * requests are answered from that view at each call, as offsets into its accessibleText().
 * Children are made when child() is first asked for them, registered with QAccessible and
 * remembered by id. A part stores just the view, a text generation and an index, and looks its
 * range up again each time. When the view's generation moves on, old parts turn invalid and the
 * next child() call drops them.
 */
#include "platform/MornexArticleReader/ArticleAccessible.h"

#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/Cells.h"

#include <QAccessibleWidget>
#include <QObject>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace MornexArticleReader {

namespace {

// A link, footnote reference, heading or list inside the article: a part of its text with a
// role of its own. Valid while the article's text it was made from is shown.
class ArticlePartAccessible : public QAccessibleInterface, public QAccessibleActionInterface, public QAccessibleHyperlinkInterface {
public:
    // The index counts within links() for the Link role and within structure() for other roles, so
    // a link and a heading may both hold index 0.
    ArticlePartAccessible(ArticleTableView* view, int generation, int index, QAccessible::Role role)
        : view_(view), generation_(generation), index_(index), role_(role) {}

    // Fails once the view is destroyed, its text is replaced, or the index has no entry. The
    // generation test matters because the same index in a new text could name a different link.
    bool isValid() const override { return view_ && view_->textGeneration() == generation_ && range(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return role_; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        const auto r = range();
        // An empty range also covers a destroyed view, so view_ and the matching link or block can
        // be used below this check.
        if (!r) return {};
        if (t == QAccessible::Name) return view_->accessibleText().mid(r->first, r->second - r->first).trimmed();
        if (t == QAccessible::Description) {
            if (role_ == QAccessible::Link) return link() ? link()->href : QString();
            if (role_ == QAccessible::Heading) return QObject::tr("Heading level %1").arg(block()->headingLevel);
        }
        return {};
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (role_ == QAccessible::Link) {
            s.focusable = true;
            s.linked = true;
            s.focused = view_ && view_->hasFocus() && view_->focusedLink() == index_;
        }
        return s;
    }

    // Unites the character rectangles in viewport coordinates, then moves the result to screen
    // coordinates. Characters with an empty rectangle add nothing, and a part with none to show
    // gives an empty rectangle.
    QRect rect() const override {
        const auto r = range();
        if (!r) return {};
        QRect all;
        for (int at = r->first; at < r->second; ++at) {
            const QRect glyph = view_->accessibleCharacterRect(at);
            if (!glyph.isEmpty()) all = all.united(glyph);
            // Bounds the work for long lists. The test follows the union, so a list starting at
            // 1000 is measured from 1000 to 1201 and stops there. Links are measured in full.
            if (role_ != QAccessible::Link && at > r->first + 200) break;  // the first lines stand for the whole
        }
        return all.isEmpty() ? QRect() : QRect(view_->viewport()->mapToGlobal(all.topLeft()), all.size());
    }

    // The casts are needed because the class has several bases: the caller reads the void pointer
    // as the asked interface, so it must point at that base. Headings and lists offer neither
    // interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (role_ != QAccessible::Link) return nullptr;
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::HyperlinkInterface) return static_cast<QAccessibleHyperlinkInterface*>(this);
        return nullptr;
    }

    // Action: a press follows the link as Return on it does.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // A reader may hold on to a part after the article has changed, so validity is checked
        // before the index is used.
        if (name != pressAction() || !isValid()) return;
        view_->setFocusedLink(index_);
        view_->activateLink(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Hyperlink
    QString anchor() const override { return text(QAccessible::Name); }
    QString anchorTarget() const override { return link() ? link()->href : QString(); }
    int startIndex() const override { return range() ? range()->first : -1; }
    int endIndex() const override { return range() ? range()->second : -1; }

private:
    // Points into the view's own list, so the result is used at once and never stored. Null for
    // other roles, for a destroyed view and for an index past the end.
    const ArticleTableView::TextLink* link() const {
        if (!view_ || role_ != QAccessible::Link) return nullptr;
        const auto& all = view_->links();
        return index_ < static_cast<int>(all.size()) ? &all[index_] : nullptr;
    }
    const ArticleTableView::TextBlock* block() const {
        if (!view_ || role_ == QAccessible::Link) return nullptr;
        const auto& all = view_->structure();
        return index_ < static_cast<int>(all.size()) ? &all[index_] : nullptr;
    }
    // Start and end offsets in the article's text, end excluded. At most one of link() and block()
    // answers, because each refuses the other's role.
    std::optional<std::pair<int, int>> range() const {
        if (const auto* l = link()) return std::make_pair(l->start, l->end);
        if (const auto* b = block()) return std::make_pair(b->start, b->end);
        return std::nullopt;
    }

    // Becomes null when the view is destroyed, which the methods above test for.
    QPointer<ArticleTableView> view_;
    int generation_;
    int index_;
    QAccessible::Role role_;
};

// The widget side comes from QAccessibleWidget and the text side from the view. Offsets are
// QString positions, that is UTF-16 units, and methods that find no text at an offset report -1
// for both ends.
class ArticleAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ArticleAccessible(ArticleTableView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}
    // The parts are registered with QAccessible, which would otherwise keep them after their
    // parent is gone.
    ~ArticleAccessible() override { dropParts(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role is EditableText, so these flags are what tells a reader that the text can be
        // selected but not changed.
        s.readOnly = true;
        s.multiLine = true;
        s.editable = false;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? QObject::tr("Article") : name;
        }
        case QAccessible::Value: return view()->accessibleText();
        default: return QAccessibleWidget::text(t);
        }
    }

    // Children: the links in reading order, then the headings and lists.
    int childCount() const override {
        return static_cast<int>(view()->links().size() + view()->structure().size());
    }
    // Makes a part on first request and returns the same one afterwards, so a reader can compare
    // children by pointer while the text stays the same.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Qt declares child() const, yet the cache of parts has to change here.
        auto* self = const_cast<ArticleAccessible*>(this);
        // Old parts go before the new generation is recorded; kept, their ids would lead to parts
        // whose isValid() is false.
        if (generation_ != view()->textGeneration()) self->dropParts();
        self->generation_ = view()->textGeneration();
        // 0 marks a slot whose part has not been made.
        if (parts_.size() < static_cast<std::size_t>(childCount())) self->parts_.resize(childCount(), 0);
        // The registry may have deleted the part meanwhile; the lookup then gives null and a new
        // part takes the slot.
        if (QAccessible::Id id = parts_[index]) {
            if (auto* known = QAccessible::accessibleInterface(id)) return known;
        }
        const int links = static_cast<int>(view()->links().size());
        QAccessible::Role role = QAccessible::Link;
        int inKind = index;
        // Past the links, the index continues into structure(). With 3 links and 2 blocks, child 3
        // is structure()[0] and child 4 is structure()[1].
        if (index >= links) {
            inKind = index - links;
            role = view()->structure()[inKind].headingLevel > 0 ? QAccessible::Heading : QAccessible::List;
        }
        auto* part = new ArticlePartAccessible(view(), generation_, inKind, role);
        // Registering hands the part over to QAccessible; from here it is released by id, in
        // dropParts().
        self->parts_[index] = QAccessible::registerAccessibleInterface(part);
        return part;
    }
    // Knows the children that child() has already made; any other pointer gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < parts_.size(); ++i)
            if (parts_[i] && QAccessible::accessibleInterface(parts_[i]) == child) return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // There is at most one selection, index 0. The ends come out in text order whichever way it
    // was made: anchor 20 and caret 5 give 5 and 20.
    void selection(int index, int* startOffset, int* endOffset) const override {
        const int anchor = view()->selectionAnchor(), caret = view()->accessibleCaret();
        if (index != 0 || anchor == caret) {
            *startOffset = *endOffset = 0;
            return;
        }
        *startOffset = std::min(anchor, caret);
        *endOffset = std::max(anchor, caret);
    }
    int selectionCount() const override { return view()->selectionAnchor() != view()->accessibleCaret() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { view()->moveCaret(view()->accessibleCaret(), false); }
    // The order counts: the first move sets the anchor at the start, the second extends from
    // there. The caret ends at endOffset, even when that lies before startOffset.
    void setSelection(int, int startOffset, int endOffset) override {
        view()->moveCaret(startOffset, false);
        view()->moveCaret(endOffset, true);
    }

    int cursorPosition() const override { return view()->accessibleCaret(); }
    void setCursorPosition(int position) override { view()->setAccessibleCaret(position); }

    // Out-of-range offsets are clamped and a negative end means the end of the text. In a text of
    // 10 characters, (4, -1) gives 4 to 10, while (4, 2) gives an empty string because the end is
    // never taken below the start.
    QString text(int startOffset, int endOffset) const override {
        const QString& all = view()->accessibleText();
        const int from = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        const int to = endOffset < 0 ? static_cast<int>(all.size()) : std::clamp(endOffset, from, static_cast<int>(all.size()));
        return all.mid(from, to - from);
    }
    int characterCount() const override { return static_cast<int>(view()->accessibleText().size()); }

    // Lines are the lines as drawn (a paragraph wraps into several), as the toolkit's text
    // views give them; words run from a word's start to the next one's, so the spaces after a
    // word belong to it; other boundaries are the toolkit's.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        if (type == QAccessible::WordBoundary) return word(offset, startOffset, endOffset);
        if (type != QAccessible::LineBoundary) return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
        return line(offset, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        if (type == QAccessible::WordBoundary) {
            int from = 0, to = 0;
            word(offset, &from, &to);
            // Covers both the first word, which starts at 0, and an offset outside the text, for
            // which word() gives -1.
            if (from <= 0) {
                *startOffset = *endOffset = -1;
                return {};
            }
            return word(from - 1, startOffset, endOffset);
        }
        if (type != QAccessible::LineBoundary)
            return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
        const int from = view()->lineAt(offset).first;
        if (from <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return line(from - 1, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override {
        if (type == QAccessible::WordBoundary) {
            int from = 0, to = 0;
            word(offset, &from, &to);
            // After a bad offset both ends are -1, which the length test alone would let through.
            if (from < 0 || to >= characterCount()) {
                *startOffset = *endOffset = -1;
                return {};
            }
            return word(to, startOffset, endOffset);
        }
        if (type != QAccessible::LineBoundary)
            return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
        // A bad offset needs no test here: end is then -1, and the last call, given -1, reports -1
        // and an empty string itself.
        int end = 0;
        line(offset, startOffset, &end);
        if (end >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return line(end, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override {
        const QRect r = view()->accessibleCharacterRect(offset);
        if (r.isEmpty()) return {};
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    // Goes from screen to viewport to row, then adds the position inside the row to the row's
    // start. A point outside the rows, or on a row with no start in the text, gives -1.
    int offsetAtPoint(const QPoint& point) const override {
        ArticleTableView* table = view();
        const QPoint p = table->viewport()->mapFromGlobal(point);
        const int row = table->rowAt(p);
        const int start = row < 0 ? -1 : table->accessibleRowStart(row);
        if (start < 0) return -1;
        const int length = static_cast<int>(table->rowViewAtRow(row, true)->accessibleText().size());
        int inRow = 0;
        // Paragraph cells can map a point to a character; for other rows inRow stays 0 and the
        // answer is the row's start.
        if (auto* paragraph = dynamic_cast<ParagraphCell*>(table->rowViewAtRow(row, false))) {
            const QRect r = table->rectOfRow(row);
            // Adding the scroll offset and taking away the row's top gives a height within the
            // cell: y 30, offset 500 and row top 480 make 50.
            inRow = paragraph->characterIndexAt(QPointF(p.x() - table->columnLeft(), p.y() + table->contentOffset() - r.top()));
        }
        // Keeps the answer within the row: with start 120 and length 40 it lies from 120 to 160.
        return start + std::clamp(inRow, 0, length);
    }

    void scrollToSubstring(int startIndex, int) override {
        const int row = view()->accessibleRowAt(startIndex);
        if (row >= 0) view()->scrollRowToVisible(row);
    }

    // The article's text has no formatting a screen reader is told of: one run, without
    // attributes, covers every character (a run of no length makes readers drop characters).
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        const int length = characterCount();
        // An offset equal to the length is accepted, because the caret can stand after the last
        // character.
        if (offset < 0 || offset > length) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = length;
        return {};
    }

private:
    // The cast holds because the constructor takes nothing but an ArticleTableView.
    ArticleTableView* view() const { return static_cast<ArticleTableView*>(widget()); }

    // The drawn line at `offset`, with the line break that ends it.
    QString line(int offset, int* startOffset, int* endOffset) const {
        const QString& all = view()->accessibleText();
        if (offset < 0 || offset > all.size()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        auto [from, to] = view()->lineAt(offset);
        // Takes in the line break, so the next line starts where this one ends. In "ab\ncd", a
        // line from 0 to 2 becomes 0 to 3. A line that merely wraps has no break there and keeps
        // its end.
        if (to < all.size() && all.at(to) == QLatin1Char('\n')) ++to;
        *startOffset = from;
        *endOffset = to;
        return all.mid(from, to - from);
    }

    // The word at `offset`: from the start of the word there (or the text's start) to the next
    // word's start. A screen reader asks for the word at the caret after Ctrl+Right, which
    // leaves the caret before a space: a space alone would be a word it does not say.
    QString word(int offset, int* startOffset, int* endOffset) const {
        const QString& all = view()->accessibleText();
        const int length = static_cast<int>(all.size());
        if (offset < 0 || offset > length) {
            *startOffset = *endOffset = -1;
            return {};
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, all);
        auto startsWord = [&] { return (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) != 0; };
        finder.setPosition(offset);
        int from = 0;
        // No word can start at the very end of the text, so offset 7 in "one two" searches back
        // and gives "two".
        if (finder.isAtBoundary() && startsWord() && offset < length) {
            from = offset;
        } else {
            // Boundaries where a word merely ends are passed over. The finder returns -1 when it
            // runs out, and from then stays 0.
            for (qsizetype at = finder.toPreviousBoundary(); at >= 0; at = finder.toPreviousBoundary())
                if (startsWord()) {
                    from = static_cast<int>(at);
                    break;
                }
        }
        // The backward search has moved the finder, so it is put back before searching forward;
        // otherwise it could find a start at or before the offset.
        finder.setPosition(offset);
        int to = length;
        for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
            if (startsWord()) {
                to = static_cast<int>(at);
                break;
            }
        *startOffset = from;
        *endOffset = to;
        return all.mid(from, to - from);
    }

    // Asks the registry about each id first, since a part may already have been deleted there.
    void dropParts() {
        for (QAccessible::Id id : parts_)
            if (id && QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
        parts_.clear();
    }

    // One slot per child index, holding registry ids rather than pointers so that a part deleted
    // elsewhere is noticed.
    std::vector<QAccessible::Id> parts_;
    int generation_ = -1;
};

// Qt offers the class names of an object up its inheritance chain, so a subclass of the view is
// matched as well. Null leaves the object to other factories.
QAccessibleInterface* articleAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(ArticleTableView::staticMetaObject.className()) || !object || !object->isWidgetType())
        return nullptr;
    return new ArticleAccessible(static_cast<ArticleTableView*>(object));
}

} // namespace

void installArticleAccessibility() { QAccessible::installFactory(articleAccessibleFactory); }

} // namespace MornexArticleReader
