/*
 * Follows links inside an article to its footnotes. A clicked link is reduced to a reference, the
 * reference is matched against the content blocks from the last to the first, and the block found
 * is either shown in a popover or scrolled to. Methods that return false have not handled the
 * request, which lets the caller try the next way. Positions are indexes into expandedContent, and
 * a block's table row is its index plus one.
 */
#include "app/reader/ArticleController.h"

#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace mornex {

using Plinth::ArticleContent;

namespace {
// Gives the keyboard back to the reader when the note it was lent to closes.
class GiveBackOnHide : public QObject {
public:
    // Being a child of the popover, the filter goes away with it even if no hide event arrives.
    GiveBackOnHide(QWidget* popover, QWidget* reader) : QObject(popover), reader_(reader) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            if (reader_) {
                reader_->window()->activateWindow();
                reader_->setFocus(Qt::OtherFocusReason);
            }
            // Deletion is deferred because the filter is still running its own event handler. Each
            // opening installs a new filter, so this one is done after a single hide.
            deleteLater();
        }
        return false;
    }

private:
    // Becomes null if the reader is destroyed while the note is open.
    QPointer<QWidget> reader_;
};

std::string describe(const ArticleContent& node) {
    return node.type().value_or("unknown") + " " + node.identifier().value_or("") + " " +
           node.content().value_or("").substr(0, 80);
}
} // namespace

// Returns true only when a footnote was found and shown or scrolled to.
bool ArticleController::textViewClickedOnLink(MornexArticleReader::ParagraphCell& textView, const QString& link,
                                              int characterIndex) {
    auto a = article();
    QUrl url(link);
    if (link.isEmpty() || !url.isValid() || !a || !a->url()) return false;
    std::string L = link.toStdString();
    const std::string A = *a->url();
    if (L.find(A) != std::string::npos) {
        // A link to the article itself without a fragment is no footnote.
        if (L.find('#') == std::string::npos) return false;
        std::string R;
        // Cuts each occurrence of the article's address out of the link. With the address ART, the
        // link ART#fn1 leaves #fn1.
        for (std::size_t at = 0;;) {
            std::size_t next = L.find(A, at);
            R += L.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (next == std::string::npos) break;
            at = next + A.size();
        }
        // Whatever stands before the fragment is dropped, so ?p=2#note becomes #note.
        if (R.empty() || R[0] != '#') {
            auto hash = R.find('#');
            if (hash != std::string::npos) R = R.substr(hash);
        }
        // At least two characters must follow the hash: #a is refused, while #a1 goes on as a1.
        if (R.size() < 3) return false;
        std::string ref = R.substr(1);
        if (!articleView_ || !articleView_->articleDataSource()) return false;
        const auto& blocks = articleView_->articleDataSource()->expandedContent;
        std::shared_ptr<ArticleContent> slot, answer;
        for (auto it = blocks.rbegin(); it != blocks.rend() && !answer; ++it) answer = matchContent(*it, ref, slot);
        if (!answer) return false;
        return handleFootnoteLink(ref, &textView, characterIndex, slot ? slot : answer);
    }
    // Here the link does not contain the article's address and is passed on whole, including a
    // leading hash. The fn and ref tests match anywhere in it, and a link that finds no block
    // still returns false.
    if (L.rfind("#", 0) == 0 || L.find("fn") != std::string::npos || L.find("ref") != std::string::npos)
        return handleFootnoteLink(L, &textView, characterIndex, nullptr);
    return false;
}

// Content that already has a row is used as it is. Otherwise the blocks are searched for the
// reference, leaving out the paragraph that was clicked.
bool ArticleController::handleFootnoteLink(const std::string& ref, MornexArticleReader::ParagraphCell* textView,
                                           int characterIndex, std::shared_ptr<ArticleContent> content) {
    std::optional<int> row = content ? contentRow(content) : std::nullopt;
    std::shared_ptr<ArticleContent> target = row ? content : nullptr;
    if (!row) {
        std::shared_ptr<ArticleContent> slot, answer;
        if (articleView_ && articleView_->articleDataSource()) {
            const auto& blocks = articleView_->articleDataSource()->expandedContent;
            for (auto it = blocks.rbegin(); it != blocks.rend() && !answer; ++it) {
                // The paragraph holding the reference never answers for it.
                if (textView && textView->content() == *it) continue;
                answer = matchContent(*it, ref, slot);
            }
        }
        // A full answer comes first, then the slot that the matching filled in, then the content
        // passed in.
        target = answer ? answer : slot ? slot : content;
        if (!target) return false;
        row = contentRow(target);
        if (!row) return false;
    }
    if (textView && textView->document()) {
        QRectF glyph = textView->glyphRect(characterIndex);
        // The popover has first claim; scrolling follows only when it declines, because the
        // setting is off or the note has no text.
        if (showInlineFootnoteIfNeeded(textView, glyph, target)) return true;
    }
    // Followed from the keyboard, reading goes on at the footnote.
    auto* table = articleView_ ? articleView_->tableView() : nullptr;
    if (table && table->hasFocus()) {
        // The block index becomes a table row and is held to the last one: in a table of 10 rows,
        // block 8 gives row 9, and so would block 9.
        const int start = table->accessibleRowStart(std::min(*row + 1, table->numberOfRows() - 1));
        if (start >= 0) table->moveCaret(start, false);
    }
    return scrollToContentRow(*row);
}

// Looks for the block itself, then for the list that encloses it, then through the tree of each
// block. The result is an index into expandedContent, or nothing if all three fail.
std::optional<int> ArticleController::contentRow(const std::shared_ptr<ArticleContent>& content) const {
    if (!content || !articleView_ || !articleView_->articleDataSource()) return std::nullopt;
    const auto& blocks = articleView_->articleDataSource()->expandedContent;
    auto lastIndexOf = [&](const std::shared_ptr<ArticleContent>& node) -> std::optional<int> {
        // Searched from the end, so a block that appears twice gives its later position.
        for (int i = static_cast<int>(blocks.size()) - 1; i >= 0; --i)
            if (blocks[i] == node) return i;
        return std::nullopt;
    };
    if (auto i = lastIndexOf(content)) return i;
    // A node in a list item (or the item itself) is shown in the row of its list.
    auto node = content;
    // Each turn climbs one list level. A paragraph in an li of a list moves to that list, and if
    // that is itself nested, the next turn moves to the outer list. The bound ends the climb even
    // if the parents form a loop.
    for (int guard = 0; guard < Plinth::kMaxContentDepth; ++guard) {
        auto parent = node->parentItem();
        if (!parent) break;
        if (node->typed() == Plinth::ContentType::li) node = parent;
        else if (parent->typed() == Plinth::ContentType::li && parent->parentItem()) node = parent->parentItem();
        else break;
        if (auto i = lastIndexOf(node)) return i;
    }
    if (auto i = lastIndexOf(node)) return i;
    // Content read back from the store may not know its parents: the row is the block whose
    // tree holds the node.
    for (int i = static_cast<int>(blocks.size()) - 1; i >= 0; --i) {
        // A depth-first walk with its own stack, limited in depth. It compares with the content
        // first asked for, not with the ancestor the climb reached.
        std::vector<std::pair<std::shared_ptr<ArticleContent>, int>> stack{{blocks[i], 0}};
        while (!stack.empty()) {
            auto [current, depth] = stack.back();
            stack.pop_back();
            if (current == content) return i;
            if (depth < Plinth::kMaxContentDepth)
                for (const auto& item : current->items()) stack.emplace_back(item, depth + 1);
        }
    }
    return std::nullopt;
}

bool ArticleController::scrollToContentRow(int index) {
    if (!articleView_ || !articleView_->articleDataSource()) return false;
    auto source = articleView_->articleDataSource();
    // Index plus one, held to the number of blocks: with 5 blocks, index 4 gives row 5, and a
    // larger index gives 5 too.
    auto rowFor = [index](const MornexArticleReader::ArticleDataSource& s) {
        return std::min(index + 1, static_cast<int>(s.expandedContent.size()));
    };
    articleView_->tableView()->scrollRowToVisible(rowFor(*source));
    std::weak_ptr<ArticleController> weak = weakSelf();
    // Scrolls to the row a second time after a delay. The captured source keeps the row count of
    // the first scroll even if the view has been given another source, and the timer is dropped if
    // root_ is destroyed first.
    QTimer::singleShot(footnoteRescrollMs, root_, [weak, source, rowFor] {
        auto self = weak.lock();
        if (!self || !self->articleView_) return;
        self->articleView_->tableView()->scrollRowToVisible(rowFor(*source));
    });
    return true;
}

// True means the click is dealt with, also when it closed the popover; false leaves the caller to
// scroll. The content must not be null, as it is read without a check.
bool ArticleController::showInlineFootnoteIfNeeded(MornexArticleReader::ParagraphCell* textView, const QRectF& textRect,
                                                   const std::shared_ptr<ArticleContent>& content) {
    if (!Keys::inlineFootnotes().value()) {
        logger().info("Displaying footnotes inline is disabled, resume scroll behaviour if needed");
        return false;
    }
    logger().info("Displaying footnote popover; for textView with text: " +
                  (textView ? textView->string().toStdString() : std::string()) + "; content: " + describe(*content));
    QString text = QString::fromStdString(Plinth::Article::textFromContent(*content));
    // This is the hooked return arrow that footnotes often end with. It is removed before
    // trimming, so a note holding nothing else counts as empty.
    text.remove(QChar(0x21A9));
    text = text.trimmed();
    if (text.isEmpty()) {
        logger().info("Displaying footnote popover; empty text for content: " + describe(*content));
        return false;
    }
    auto* p = footnotePopover();
    // Following the same reference again closes its note. The same block object is required, not
    // merely equal text.
    if (p->representedObject == content && p->isShown()) {
        p->performClose();
        return true;
    }
    auto* footnote = new FootnoteVC();
    footnote->setText(text);
    p->setContent(footnote);
    p->representedObject = content;
    if (headingsPopover_ && headingsPopover_->isShown()) {
        p->performClose();
    } else {
        auto* table = articleView_ ? articleView_->tableView() : nullptr;
        p->show(table ? table->viewport() : nullptr, textRect.toAlignedRect(), true);
        // Opened from the keyboard, the note takes it, so that it is read; Escape gives it back
        // to the reference.
        if (table && table->hasFocus() && table->focusedLink() >= 0) {
            footnote->label()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            footnote->label()->setFocusPolicy(Qt::StrongFocus);
            p->window()->activateWindow();
            footnote->label()->setFocus(Qt::OtherFocusReason);
            // The filter sits on the popover's window, whose hiding is the signal to hand the
            // keyboard back to the table.
            p->window()->installEventFilter(new GiveBackOnHide(p->window(), table));
        }
    }
    return true;
}

} // namespace mornex
