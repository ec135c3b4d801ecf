// The article as a text that is read: one text in reading order for a screen reader, a caret
// that the keyboard moves through it, a selection to copy, and the links Tab goes through.

#include "platform/MornexArticleReader/ArticleTableView.h"

#include "platform/MornexArticleReader/Cells.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace MornexArticleReader {

// Builds the text when it is stale and otherwise returns the cached copy. Rows without text get
// neither a line nor an entry in textRows_, which pairs each other row with the offset its text
// starts at: rows reading Title, nothing and Body become two lines with the entries (0, 0) and (2,
// 6). The caret and anchor are clamped, as the text may have become shorter.
const QString& ArticleTableView::accessibleText() {
    if (!textStale_) return accessibleText_;
    textStale_ = false;
    accessibleText_.clear();
    textRows_.clear();
    for (int r = 0; r < numberOfRows(); ++r) {
        const QString text = rowViewAtRow(r, true)->accessibleText();
        if (text.isEmpty()) continue;
        if (!accessibleText_.isEmpty()) accessibleText_ += QLatin1Char('\n');
        textRows_.emplace_back(r, static_cast<int>(accessibleText_.size()));
        accessibleText_ += text;
    }
    const int length = static_cast<int>(accessibleText_.size());
    caret_ = std::min(caret_, length);
    anchor_ = std::min(anchor_, length);
    return accessibleText_;
}

// Drops what was derived from the text, including the focused link, whose index belongs to a list
// about to be rebuilt. Raising textGeneration_ lets an announcement queued by focusInEvent see
// that its link is outdated.
void ArticleTableView::accessibleTextChanged() {
    // The text is made when it is first asked for. Only a reader that has the keyboard tells
    // its screen reader what changed; one read from elsewhere is asked again when it is visited.
    const bool tell = hasFocus() && !textStale_;
    const QString before = tell ? accessibleText_ : QString();
    textStale_ = true;
    linksStale_ = true;
    ++textGeneration_;
    accessibleText_.clear();
    textRows_.clear();
    focusedLink_ = -1;
    if (!tell) return;
    const QString& after = accessibleText();
    if (before == after) return;
    QAccessibleTextUpdateEvent event(this, 0, before, after);
    QAccessible::updateAccessibility(&event);
}

// Finds the first row starting after the offset and steps back one. With rows at 0 and 6, offset 5
// gives the first row with inRow 5, and offset 6 the second with inRow 0. The offset just past the
// end is accepted because the caret may stand there; an empty text gives -1.
int ArticleTableView::accessibleRowAt(int offset, int* inRow) {
    const QString& text = accessibleText();
    if (offset < 0 || offset > text.size() || textRows_.empty()) return -1;
    auto it = std::upper_bound(textRows_.begin(), textRows_.end(), offset,
                               [](int o, const std::pair<int, int>& row) { return o < row.second; });
    if (it == textRows_.begin()) return -1;
    --it;
    // The line break after a row's text belongs to that row, at its end.
    if (inRow) *inRow = offset - it->second;
    return it->first;
}

// Gives -1 for a row without text, since such a row has no entry in textRows_.
int ArticleTableView::accessibleRowStart(int row) {
    accessibleText();
    for (const auto& [r, start] : textRows_)
        if (r == row) return start;
    return -1;
}

// Callers take the result as viewport coordinates and add contentOffset to scroll to it. Cells
// other than paragraphs, and offsets whose glyph has no area, get the rectangle of the whole row.
QRect ArticleTableView::accessibleCharacterRect(int offset) {
    int inRow = 0;
    const int row = accessibleRowAt(offset, &inRow);
    if (row < 0) return {};
    const QRect content = rectOfRow(row);  // lays the row out
    if (auto* paragraph = dynamic_cast<ParagraphCell*>(rowViewAtRow(row, true))) {
        const QRectF glyph = paragraph->glyphRect(inRow);
        if (!glyph.isEmpty()) return glyph.toAlignedRect();
    }
    return content.translated(0, -contentOffset());
}

void ArticleTableView::setAccessibleCaret(int offset) { moveCaret(offset, false); }

// --- Lines and the caret ---

namespace {
// The drawn line of a laid-out document holding `position`; invalid when it has none.
QTextLine lineOf(QTextDocument& doc, int position, QTextBlock* blockOut = nullptr) {
    // A block has lines only after layout, so callers go through rectOfRow first. The position
    // counts from the start of the document but the layout counts from the start of its block,
    // hence the subtraction.
    QTextBlock block = doc.findBlock(position);
    if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0) return {};
    if (blockOut) *blockOut = block;
    return block.layout()->lineForTextPosition(position - block.position());
}
} // namespace

// Gives the start and end of the line around an offset, counted in the whole text. A laid-out
// document answers with its wrapped lines; otherwise the line runs between line breaks. Where a
// line wraps, its end equals the next line's start, which verticalMove relies on.
std::pair<int, int> ArticleTableView::lineAt(int offset) {
    const QString& text = accessibleText();
    const int length = static_cast<int>(text.size());
    offset = std::clamp(offset, 0, length);
    int inRow = 0;
    const int row = accessibleRowAt(offset, &inRow);
    if (row >= 0) {
        rectOfRow(row);  // lays the row out
        Cell* cell = rowViewAtRow(row, true);
        if (QTextDocument* doc = cell->textDocument()) {
            QTextBlock block;
            QTextLine line = lineOf(*doc, inRow, &block);
            if (line.isValid()) {
                const int start = accessibleRowStart(row);
                const int from = block.position() + line.textStart();
                // A block's length counts its closing separator, which must stay outside the line:
                // a block at 10 with length 6 holds 5 characters, so the line ends at 15 at the
                // latest.
                const int to = std::min(from + line.textLength(), block.position() + block.length() - 1);
                return {start + from, start + std::max(from, to)};
            }
        }
    }
    // Offset 0 is handled apart because a search position of -1 would make lastIndexOf begin at
    // the last character. With one break at 5 and length 10, offset 8 gives 6 to 10.
    const int from = offset == 0 ? 0 : static_cast<int>(text.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
    int to = static_cast<int>(text.indexOf(QLatin1Char('\n'), offset));
    if (to < 0) to = length;
    return {from, to};
}

// Counted from the left of the column, not of the viewport, as verticalMove expects. Rows without
// a document give 0, the column's edge.
double ArticleTableView::caretX(int offset) {
    int inRow = 0;
    const int row = accessibleRowAt(offset, &inRow);
    if (row < 0) return 0;
    rectOfRow(row);
    Cell* cell = rowViewAtRow(row, true);
    QTextDocument* doc = cell->textDocument();
    if (!doc) return 0;
    QTextBlock block;
    QTextLine line = lineOf(*doc, inRow, &block);
    if (!line.isValid()) return 0;
    return line.cursorToX(inRow - block.position()) + block.layout()->position().x() + cell->textOrigin().x();
}

// Finds the position nearest x on the line above or below, or -1 when there is no such line. It
// picks an offset just outside the current line and asks lineAt again, so wrapped lines and
// changes of row work alike.
int ArticleTableView::verticalMove(int offset, int direction, double x) {
    const QString& text = accessibleText();
    const int length = static_cast<int>(text.size());
    const auto [from, to] = lineAt(offset);
    int target = 0;
    if (direction > 0) {
        if (to >= length) return -1;
        target = text.at(to) == QLatin1Char('\n') ? to + 1 : to;
    } else {
        if (from <= 0) return -1;
        target = from - 1;
    }
    const auto [lineFrom, lineTo] = lineAt(target);
    int inRow = 0;
    const int row = accessibleRowAt(lineFrom, &inRow);
    Cell* cell = row >= 0 ? rowViewAtRow(row, true) : nullptr;
    QTextDocument* doc = cell ? cell->textDocument() : nullptr;
    if (!doc) return lineFrom;
    QTextBlock block;
    QTextLine line = lineOf(*doc, inRow, &block);
    if (!line.isValid()) return lineFrom;
    const double local = x - block.layout()->position().x() - cell->textOrigin().x();
    // Turns a position in the block into one in the whole text; inRow is the document position of
    // lineFrom. With the block at 10, inRow 14, lineFrom 54 and the cursor at 9 in the block, that
    // is 9 + 10 - 14 + 54 = 59.
    const int at = line.xToCursor(local) + block.position() - inRow + lineFrom;
    return std::clamp(at, lineFrom, lineTo);
}

// In viewport coordinates, and empty when no row has text. It measures caret_ itself, not an
// argument, which the page keys have to work around. Rows without a drawn line get a mark at the
// column's left, at most 24 pixels high.
QRect ArticleTableView::caretRect() {
    int inRow = 0;
    const int row = accessibleRowAt(caret_, &inRow);
    if (row < 0) return {};
    const QRect content = rectOfRow(row);
    const int top = content.top() - contentOffset();
    const int left = static_cast<int>(columnLeft());
    Cell* cell = rowViewAtRow(row, true);
    if (QTextDocument* doc = cell->textDocument()) {
        QTextBlock block;
        QTextLine line = lineOf(*doc, inRow, &block);
        if (line.isValid()) {
            const QPointF at = block.layout()->position() + cell->textOrigin();
            const double x = line.cursorToX(inRow - block.position()) + at.x();
            return QRect(static_cast<int>(std::floor(left + x)), static_cast<int>(std::floor(top + at.y() + line.y())), 2,
                         static_cast<int>(std::ceil(line.height())));
        }
    }
    return QRect(left, top, 2, std::min(content.height(), 24));
}

// The offset is clamped, so callers may pass one before the start or past the end. Without select
// the anchor follows the caret. Unless keepsColumn is set, goalX_ is forgotten and the next
// vertical move starts from the caret's real column.
void ArticleTableView::moveCaret(int offset, bool select, bool keepsColumn) {
    const int length = static_cast<int>(accessibleText().size());
    const int oldCaret = caret_, oldAnchor = anchor_;
    caret_ = std::clamp(offset, 0, length);
    if (!select) anchor_ = caret_;
    if (!keepsColumn) goalX_ = -1;
    if (focusedLink_ >= 0) {
        // The keyboard goes from the link back to the text.
        focusedLink_ = -1;
        if (hasFocus()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
    const QRect caret = caretRect();
    if (!caret.isEmpty() && !viewport()->rect().contains(caret))
        scrollRectToVisible(caret.translated(0, contentOffset()).adjusted(0, -4, 0, 4));
    viewport()->update();
    // Told whether anyone listens: an event nobody takes costs next to nothing.
    if (caret_ != oldCaret) {
        QAccessibleTextCursorEvent event(this, caret_);
        QAccessible::updateAccessibility(&event);
    }
    // Sent while there is a selection and also when one goes away: with anchor 3 and caret 7, a
    // plain move to 8 reports the empty range 8 to 8. Moves without a selection before or after
    // send the cursor event alone.
    if ((anchor_ != caret_ || oldAnchor != oldCaret) && (anchor_ != oldAnchor || caret_ != oldCaret)) {
        QAccessibleTextSelectionEvent event(this, std::min(anchor_, caret_), std::max(anchor_, caret_));
        event.setCursorPosition(caret_);
        QAccessible::updateAccessibility(&event);
    }
}

QString ArticleTableView::selectedText() {
    const QString& text = accessibleText();
    const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    return text.mid(from, to - from);
}

// Being const, it cannot rebuild the text and reports nothing while that is stale. The result
// counts from the row's own start and leaves out the break after it: with rows at 0 and 6, a
// selection of 3 to 8 is 3 to 5 in the first and 0 to 2 in the second. The outputs are meaningful
// only when it returns true.
bool ArticleTableView::selectionInRow(int row, int* from, int* to) const {
    if (anchor_ == caret_ || textStale_) return false;
    const int start = std::min(anchor_, caret_), end = std::max(anchor_, caret_);
    for (std::size_t i = 0; i < textRows_.size(); ++i) {
        if (textRows_[i].first != row) continue;
        const int rowStart = textRows_[i].second;
        const int rowEnd = i + 1 < textRows_.size() ? textRows_[i + 1].second - 1 : static_cast<int>(accessibleText_.size());
        if (end <= rowStart || start >= rowEnd + 1) return false;
        *from = std::max(start, rowStart) - rowStart;
        *to = std::min(end, rowEnd) - rowStart;
        return *to > *from;
    }
    return false;
}

// Draws either the ring around the focused link or the caret, and neither without keyboard focus
// or, for the caret, while text is selected.
void ArticleTableView::paintCaret(QPainter& painter) {
    if (!hasFocus() || !source_) return;
    if (focusedLink_ >= 0 && focusedLink_ < static_cast<int>(links_.size())) {
        // The link with the keyboard is ringed, line by line.
        const TextLink& link = links_[focusedLink_];
        QRect line;
        auto flush = [&] {
            if (line.isEmpty()) return;
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(line).adjusted(-3, -1, 3, 1), 3, 3);
            painter.restore();
        };
        // A link may wrap, so glyph rectangles are joined until one starts at or below the bottom
        // of the line so far; that line is ringed and the next one begun. The flush after the loop
        // draws the last.
        for (int at = link.start; at < link.end; ++at) {
            const QRect glyph = accessibleCharacterRect(at);
            if (glyph.isEmpty()) continue;
            if (!line.isEmpty() && glyph.top() >= line.bottom()) {
                flush();
                line = QRect();
            }
            line = line.isEmpty() ? glyph : line.united(glyph);
        }
        flush();
        return;
    }
    if (anchor_ != caret_) return;
    const QRect caret = caretRect();
    if (!caret.isEmpty()) painter.fillRect(caret.adjusted(0, 0, -1, 0), palette().color(QPalette::Text));
}

namespace {
// Forward to the end of a word, back to the start of one, as the desktop's text views go (and
// as its screen reader expects, saying the word passed over).
int wordBoundary(const QString& text, int offset, int direction) {
    // Boundaries of the other sort are passed over: in "one two", going forward from 3 skips the
    // word start at 4 and stops at 7, and going back from 7 stops at 4.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(std::clamp(offset, 0, static_cast<int>(text.size())));
    const auto wanted = direction > 0 ? QTextBoundaryFinder::EndOfItem : QTextBoundaryFinder::StartOfItem;
    for (;;) {
        const qsizetype at = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (at < 0) return direction > 0 ? static_cast<int>(text.size()) : 0;
        if (finder.boundaryReasons() & wanted) return static_cast<int>(at);
    }
}
} // namespace

// Returns true when the key is used up; keyPressEvent hands the others to the base class. Left,
// Right and plain Home and End leave the move to the call at the end, while vertical moves call
// moveCaret themselves to keep goalX_.
bool ArticleTableView::readingKey(QKeyEvent* event) {
    if (!source_) return false;
    if (event == QKeySequence::Copy) {
        const QString selected = selectedText();
        if (!selected.isEmpty()) QApplication::clipboard()->setText(selected);
        return true;
    }
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier)) return false;
    const bool select = modifiers & Qt::ShiftModifier, control = modifiers & Qt::ControlModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (focusedLink_ < 0) return false;
        activateLink(focusedLink_);
        return true;
    }
    const QString& text = accessibleText();
    const int length = static_cast<int>(text.size());
    int to = caret_;
    switch (event->key()) {
    case Qt::Key_Left: to = control ? wordBoundary(text, caret_, -1) : caret_ - 1; break;
    case Qt::Key_Right: to = control ? wordBoundary(text, caret_, 1) : caret_ + 1; break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (control) return false;
        const int direction = event->key() == Qt::Key_Down ? 1 : -1;
        // Taken on the first vertical move and kept for those that follow, so crossing a short
        // line does not lose the column.
        if (goalX_ < 0) goalX_ = caretX(caret_);
        to = verticalMove(caret_, direction, goalX_);
        if (to < 0) to = direction > 0 ? lineAt(caret_).second : lineAt(caret_).first;
        moveCaret(to, select, true);
        return true;
    }
    case Qt::Key_Home:
        if (!control) {
            to = lineAt(caret_).first;
            break;
        }
        moveCaret(0, select);
        if (!select) scrollToTop();
        return true;
    case Qt::Key_End:
        if (!control) {
            const auto [from, end] = lineAt(caret_);
            // A wrapped line's end is before its last space: past it is the next line's start.
            to = end < length && text.at(end) != QLatin1Char('\n') && end > from ? end - 1 : end;
            break;
        }
        moveCaret(length, select);
        if (!select) scrollToEnd();
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (control) return false;
        const int direction = event->key() == Qt::Key_PageDown ? 1 : -1;
        if (goalX_ < 0) goalX_ = caretX(caret_);
        const int page = std::max(1, viewport()->height() - 24);
        const int startY = caretRect().top() + contentOffset();
        int at = caret_;
        for (int guard = 0; guard < 5000; ++guard) {
            const int next = verticalMove(at, direction, goalX_);
            if (next < 0) break;
            at = next;
            // caretRect measures caret_, so the candidate is put there for a moment. The old value
            // must be back before moveCaret, which compares with it to decide which events to
            // send.
            const int saved = caret_;
            caret_ = at;
            const int y = caretRect().top() + contentOffset();
            caret_ = saved;
            if (std::abs(y - startY) >= page) break;
        }
        // The view goes a page too, as far as the article reaches.
        auto* bar = verticalScrollBar();
        bar->setValue(bar->value() + direction * bar->pageStep());
        moveCaret(at, select, true);
        return true;
    }
    default: return false;
    }
    moveCaret(to, select);
    return true;
}

// --- Links and structure ---

const std::vector<ArticleTableView::TextLink>& ArticleTableView::links() {
    // Links and structure come from one walk over the paragraph cells and share linksStale_. Both
    // end up in reading order, which the searches in focusNextPrevChild depend on.
    if (!linksStale_) return links_;
    linksStale_ = false;
    links_.clear();
    structure_.clear();
    accessibleText();
    for (std::size_t i = 0; i < textRows_.size(); ++i) {
        const auto [row, start] = textRows_[i];
        auto* paragraph = dynamic_cast<ParagraphCell*>(rowViewAtRow(row, true));
        if (!paragraph) continue;
        QTextDocument* doc = paragraph->textDocument();
        const int end = start + doc->characterCount() - 1;
        if (paragraph->headingLevel() > 0) structure_.push_back({start, end, paragraph->headingLevel()});
        else if (paragraph->kind() == BlockKind::list) structure_.push_back({start, end, 0});
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (!format.isAnchor() || format.anchorHref().isEmpty()) continue;
                const int from = start + fragment.position(), to = from + fragment.length();
                // A link whose text changes format midway comes as several fragments. Touching
                // ones with the same target are joined, so 4 to 8 and 8 to 12 become a single Tab
                // stop, 4 to 12.
                if (!links_.empty() && links_.back().href == format.anchorHref() && links_.back().end == from)
                    links_.back().end = to;
                else
                    links_.push_back({from, to, format.anchorHref(), row});
            }
        }
    }
    return links_;
}

const std::vector<ArticleTableView::TextBlock>& ArticleTableView::structure() {
    links();
    return structure_;
}

void ArticleTableView::setFocusedLink(int index, bool tell) {
    const auto& all = links();
    if (index < 0 || index >= static_cast<int>(all.size())) index = -1;
    if (index >= 0) {
        // Reading goes on from the link.
        moveCaret(all[index].start, false);
        const QRect first = accessibleCharacterRect(all[index].start);
        if (!first.isEmpty() && !viewport()->rect().contains(first))
            scrollRectToVisible(first.translated(0, contentOffset()).adjusted(0, -8, 0, 8));
    }
    // Has to come after moveCaret, which resets focusedLink_ to -1 if a link had the keyboard.
    focusedLink_ = index;
    viewport()->update();
    if (!tell || !hasFocus()) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    if (index >= 0) event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void ArticleTableView::activateLink(int index) {
    const auto& all = links();
    if (index < 0 || index >= static_cast<int>(all.size())) return;
    // A copy, because linkClicked runs callbacks, and a reload from one would make this list
    // stale.
    const TextLink link = all[index];
    auto* cell = dynamic_cast<ParagraphCell*>(rowViewAtRow(link.row, true));
    if (!cell) return;
    linkClicked(*cell, link.href, link.start - accessibleRowStart(link.row));
}

// Steps through the links before letting the focus go; returning true keeps it here. From the text
// the search starts at the caret: with links at 10 to 15 and 30 to 40 and the caret at 20, Tab
// takes the second and Shift+Tab the first.
bool ArticleTableView::focusNextPrevChild(bool next) {
    if (!source_ || !hasFocus()) return QAbstractScrollArea::focusNextPrevChild(next);
    const auto& all = links();
    int index = -1;
    if (focusedLink_ >= 0) {
        index = focusedLink_ + (next ? 1 : -1);
    } else if (next) {
        // Comparing with the link's end lets a caret inside or at the start of a link reach it, as
        // after Shift+Tab from the first link back to the text.
        index = static_cast<int>(std::find_if(all.begin(), all.end(), [&](const TextLink& l) { return l.end > caret_; }) -
                                 all.begin());
    } else {
        // base() points one past the link found, hence the - 1. With none found it equals begin(),
        // and the resulting -1 lets the focus leave.
        index = static_cast<int>(std::find_if(all.rbegin(), all.rend(), [&](const TextLink& l) { return l.end <= caret_; }).base() -
                                 all.begin()) - 1;
    }
    if (!next && focusedLink_ >= 0 && index < 0) {
        // Back past the first link is the text, as Tab came in.
        setFocusedLink(-1);
        return true;
    }
    if (index < 0 || index >= static_cast<int>(all.size())) {
        // Past the last link (or back from the text before the first) the keyboard leaves the reader.
        focusedLink_ = -1;
        viewport()->update();
        return QAbstractScrollArea::focusNextPrevChild(next);
    }
    setFocusedLink(index);
    return true;
}

void ArticleTableView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Shift+Tab from the control after the reader comes back to its last link, which Tab left
    // from; Tab comes in to the text.
    const bool tabbed = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (event->reason() == Qt::BacktabFocusReason && source_ && !links().empty())
        setFocusedLink(static_cast<int>(links().size()) - 1, false);
    else if (tabbed)
        focusedLink_ = -1;
    // Back from a popover, or back by Shift+Tab, the link has the keyboard: the screen reader
    // hears of it after it heard of the reader itself.
    if (focusedLink_ >= 0) {
        // The zero delay lets the current focus change finish first. By then the focus, the link
        // or the text may have changed, and the captured values let an outdated announcement be
        // dropped.
        QTimer::singleShot(0, this, [this, link = focusedLink_, generation = textGeneration_] {
            if (!hasFocus() || focusedLink_ != link || textGeneration_ != generation) return;
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(link);
            QAccessible::updateAccessibility(&focus);
        });
    }
    viewport()->update();
}

// The repaint removes the caret or ring. focusedLink_ is kept, so a return other than by Tab finds
// the same link.
void ArticleTableView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace MornexArticleReader
