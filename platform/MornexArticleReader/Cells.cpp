/*
 * Builds, measures and paints the rows of an article: text, pictures, galleries, videos, rules and
 * the header. Each cell answers layout() with its height for a given width, and paint() then draws
 * into the row's rectangle using sizes that layout stored, so layout has to run first. Pictures
 * are requested from paint, so a row that is never painted fetches none. When a picture arrives,
 * the shared loader checks that the cell is still in its row, lets it store the result and has the
 * table lay the row out again.
 */
#include "platform/MornexArticleReader/Cells.h"

#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/MornexArticleReader/RichText.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>

namespace MornexArticleReader {

using Plinth::ArticleContent;
using Plinth::ContentType;

namespace {

QColor textColor(const QWidget& w) { return w.palette().color(QPalette::Text); }
// The text colour at 62% opacity instead of a fixed grey, so it follows light and dark palettes.
QColor secondaryColor(const QWidget& w) {
    QColor c = textColor(w);
    c.setAlphaF(0.62f);
    return c;
}
QColor linkColor(const QWidget& w) { return w.palette().color(QPalette::Link); }

// The height of one spaced body line. The gaps around rows are multiples of it, so they grow with
// the reader's font.
double bodyLineHeight() {
    QFontMetricsF m(TypeFactory::shared().paragraphFont());
    return m.height() * TypeFactory::shared().lineSpacing();
}

// With no preferences set yet, pictures are allowed; only the explicit "never" option turns them
// off.
bool imagesAllowed(const ArticleTableView&) {
    const auto& prefs = TypeFactory::shared().fontPrefs();
    return !prefs || prefs->imageLoading != ImageLoadingOption::never;
}

// Loads `url` through the shared image source and hands the picture to `apply` while the
// table and the cell (its row's current cell) are still there.
void loadImage(ArticleTableView& table, int row, const QString& url, std::function<void(Cell&, QImage)> apply) {
    auto* source = ImageSource::shared();
    if (!source || url.isEmpty()) return;
    QPointer<ArticleTableView> weakTable(&table);
    // Looked up without making a cell. In the callback this pointer is only compared with the
    // row's current cell, so a cell that has been replaced in the meantime is not touched through
    // it.
    Cell* expected = table.rowViewAtRow(row, false);
    // The callback holds this reference, which keeps the old data source alive until the answer
    // comes. A newer one can therefore not sit at the same address and pass the comparison.
    auto dataSource = table.dataSource();
    source->load(url.toStdString(), [weakTable, expected, row, dataSource, apply](QImage image) {
        if (!weakTable || weakTable->dataSource() != dataSource) return;
        Cell* cell = weakTable->rowViewAtRow(row, false);
        if (cell != expected || !cell) return;
        // The cell must store the picture before the row is laid out again, because layout takes
        // its height from it. A null image is passed on too: cells read it as a failed load.
        apply(*cell, std::move(image));
        weakTable->rowDidChange(row);
    });
}

void drawPlaceholder(QPainter& p, const QRectF& r, const QWidget& w) {
    QColor fill = textColor(w);
    fill.setAlphaF(0.06f);
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, fill);
}

void drawRoundedImage(QPainter& p, const QRectF& r, const QImage& image) {
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    p.setClipPath(path);
    p.drawImage(r, image);
    p.setClipping(false);
}

// A level from 1 to 6. The subtraction relies on h1 to h6 being consecutive enumerators: h3 lies
// two after h1, giving 3. Other node types use their level field, and a missing or out-of-range
// value, such as 9, becomes 2.
int headingLevel(const ArticleContent& node) {
    auto type = node.typed();
    if (type >= ContentType::h1 && type <= ContentType::h6)
        return static_cast<int>(type) - static_cast<int>(ContentType::h1) + 1;
    auto level = node.level().value_or(2);
    return level >= 1 && level <= 6 ? static_cast<int>(level) : 2;
}

// The part of the reader's selection that lies in this row, drawn as the toolkit's text views
// draw a selection.
void addSelection(QAbstractTextDocumentLayout::PaintContext& context, QTextDocument& doc, const ArticleTableView& table,
                  int row) {
    int from = 0, to = 0;
    if (!table.selectionInRow(row, &from, &to)) return;
    QAbstractTextDocumentLayout::Selection selection;
    selection.cursor = QTextCursor(&doc);
    // The first call sets the anchor, the second moves only the position, and the two together
    // span the selection. Both ends are clamped because QTextDocument counts its closing paragraph
    // separator as a character: the last valid position is characterCount() - 1.
    selection.cursor.setPosition(std::clamp(from, 0, doc.characterCount() - 1));
    selection.cursor.setPosition(std::clamp(to, 0, doc.characterCount() - 1), QTextCursor::KeepAnchor);
    const QPalette::ColorGroup group = table.hasFocus() ? QPalette::Active : QPalette::Inactive;
    selection.format.setBackground(table.palette().brush(group, QPalette::Highlight));
    selection.format.setForeground(table.palette().brush(group, QPalette::HighlightedText));
    context.selections.append(selection);
}

QTextBlockFormat bodyBlockFormat() {
    QTextBlockFormat f;
    // Proportional height is given in percent, so a spacing of 1.4 becomes 140.
    f.setLineHeight(TypeFactory::shared().lineSpacing() * 100, QTextBlockFormat::ProportionalHeight);
    return f;
}

// The node's text with its ranges, or, without text of its own, its children's in turn.
void insertInline(QTextCursor& cursor, const ArticleContent& node, const QTextCharFormat& base, const QColor& link,
                  int depth = 0) {
    if (node.content() && !node.content()->empty()) return insertNodeText(cursor, node, base, link);
    // Bounds the recursion on deeply nested content. The check comes after the one for text, so a
    // node just past the limit still shows its own text, but its children are not visited.
    if (depth > 16) return;
    bool first = true;
    for (const auto& child : node.items()) {
        auto type = child->typed();
        if (type == ContentType::br || type == ContentType::linebreak) {
            // A line separator breaks the line without starting a new block, so the text stays in
            // the same list item, table cell or paragraph.
            cursor.insertText(QString(QChar::LineSeparator), base);
            continue;
        }
        // Paragraphs are flattened into one block here; the space keeps the last word of one from
        // running into the first word of the next.
        if (!first && (type == ContentType::paragraph || type == ContentType::p)) cursor.insertText(" ", base);
        insertInline(cursor, *child, base, link, depth + 1);
        first = false;
    }
}

bool isListNode(ContentType t) {
    return t == ContentType::list || t == ContentType::ul || t == ContentType::ol || t == ContentType::orderedlist ||
           t == ContentType::dl;
}

// Notes at the end ("fn1", "fn:2", "footnote-3"): numbered like the marks that point to
// them, whatever kind of list the feed wrote.
bool isFootnoteList(const ArticleContent& list) {
    bool any = false;
    for (const auto& item : list.items()) {
        if (isListNode(item->typed())) continue;
        const QString id = QString::fromStdString(item->identifier().value_or("")).toLower();
        if (!id.startsWith(QLatin1String("fn")) && !id.contains(QLatin1String("footnote"))) return false;
        any = true;
    }
    return any;
}

// Writes one block per item and calls itself for nested lists with a deeper indent. `firstBlock`
// is shared by reference through the whole recursion: the first item written takes over the block
// the cursor already stands in, and later ones insert their own. Inserting for the first as well
// would leave a blank line on top.
void insertList(QTextCursor& cursor, const ArticleContent& list, const QTextCharFormat& base, const QColor& link,
                int indent, bool& firstBlock) {
    bool ordered = list.typed() == ContentType::ol || list.typed() == ContentType::orderedlist ||
                   (list.typed() != ContentType::dl && isFootnoteList(list));
    QTextListFormat format;
    // Bullets alternate with depth: discs at indents 1, 3 and so on, circles at 2, 4 and so on.
    // Ordered lists and footnotes are decimal at every depth.
    format.setStyle(ordered ? QTextListFormat::ListDecimal
                            : (indent % 2 ? QTextListFormat::ListDisc : QTextListFormat::ListCircle));
    format.setIndent(indent);
    QTextList* textList = nullptr;
    for (const auto& item : list.items()) {
        // A list standing directly among the items, not inside one, is treated as nested one level
        // deeper. Starting from indent 1, levels up to 8 are written and deeper ones left out.
        if (isListNode(item->typed())) {
            if (indent < 8) insertList(cursor, *item, base, link, indent + 1, firstBlock);
            continue;
        }
        QTextBlockFormat block = bodyBlockFormat();
        block.setBottomMargin(4);
        if (list.typed() == ContentType::dl) {
            // Terms sit one step to the left of their descriptions: at indent 1 a term gets 0 and
            // a dd gets 1. These blocks join no QTextList, so they have neither bullets nor
            // numbers.
            block.setIndent(item->typed() == ContentType::dd ? indent : indent - 1);
            if (!firstBlock) cursor.insertBlock(block, base);
            else cursor.setBlockFormat(block);
            firstBlock = false;
            QTextCharFormat f = base;
            if (item->typed() == ContentType::dt) f.setFontWeight(QFont::Bold);
            insertInline(cursor, *item, f, link);
            continue;
        }
        if (!firstBlock) cursor.insertBlock(block, base);
        else cursor.setBlockFormat(block);
        firstBlock = false;
        // The list is created on the first item, which makes the current block its first member.
        // Blocks inserted with a fresh format belong to no list, so the later ones are added
        // explicitly. That also lets numbering go on after a nested list has come in between.
        if (!textList) textList = cursor.createList(format);
        else textList->add(cursor.block());
        // The item's own text, then its nested lists.
        if (item->content() && !item->content()->empty()) {
            insertNodeText(cursor, *item, base, link);
        } else {
            bool wrote = false;
            for (const auto& child : item->items()) {
                // Nested lists are skipped while the item's line is written, then inserted by the
                // loop below as blocks of their own.
                if (isListNode(child->typed())) continue;
                if (wrote) cursor.insertText(" ", base);
                insertInline(cursor, *child, base, link);
                wrote = true;
            }
        }
        for (const auto& child : item->items())
            if (isListNode(child->typed()) && indent < 8) insertList(cursor, *child, base, link, indent + 1, firstBlock);
    }
}

void insertTable(QTextCursor& cursor, const ArticleContent& table, const QTextCharFormat& base, const QColor& link) {
    std::vector<std::shared_ptr<ArticleContent>> rows;
    std::vector<const ArticleContent*> stack{&table};
    // Rows are taken from the table itself or from one level below it, where grouping elements
    // such as a table body hold them; document order is kept.
    for (const auto& child : table.items()) {
        if (child->typed() == ContentType::tr) rows.push_back(child);
        else
            for (const auto& inner : child->items())
                if (inner->typed() == ContentType::tr) rows.push_back(inner);
    }
    // The widest row sets the number of columns. With rows of 2 and 3 cells the grid has 3
    // columns, and the last cell of the shorter row stays empty.
    std::size_t columns = 0;
    for (const auto& r : rows) columns = std::max(columns, r->items().size());
    // A table without usable rows still shows its content, as running text.
    if (rows.empty() || columns == 0) return insertInline(cursor, table, base, link);
    QTextTableFormat format;
    format.setCellPadding(4);
    format.setCellSpacing(0);
    format.setBorder(0.5);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QTextTable* t = cursor.insertTable(static_cast<int>(rows.size()), static_cast<int>(columns), format);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto cells = rows[r]->items();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Each cell gets a cursor of its own, so filling it leaves the caller's cursor alone.
            QTextCursor cc = t->cellAt(static_cast<int>(r), static_cast<int>(c)).firstCursorPosition();
            QTextCharFormat f = base;
            if (cells[c]->typed() == ContentType::th) f.setFontWeight(QFont::Bold);
            insertInline(cc, *cells[c], f, link);
        }
    }
}

} // namespace

Cell::~Cell() = default;

// The fallback for cells that do not override it; it holds the row's place until layout() gives
// the real height.
double Cell::estimatedHeight(double width) const { return width * 0.5; }

// --- ParagraphCell ---

ParagraphCell::ParagraphCell(ArticleTableView& table, int row, std::shared_ptr<ArticleContent> node, BlockKind kind)
    : Cell(table, row), node_(std::move(node)), kind_(kind) {}

// Defined here because destroying the document needs the complete QTextDocument type.
ParagraphCell::~ParagraphCell() = default;

// Turns the node into a text document, once per cell: the callers build only while `doc_` is null.
// Wrapping to a width is left to layout(), so a resize reuses the document. Fonts and the text and
// link colours are read here, so a built document keeps them until the cell is made anew.
void ParagraphCell::build() {
    auto& types = TypeFactory::shared();
    doc_ = std::make_unique<QTextDocument>();
    doc_->setUndoRedoEnabled(false);
    doc_->setDocumentMargin(0);
    QFont font = types.paragraphFont();
    double line = bodyLineHeight();
    topSpace_ = 0;
    bottomSpace_ = std::round(line * 0.75);
    inset_ = 0;
    switch (kind_) {
    case BlockKind::heading: {
        int level = MornexArticleReader::headingLevel(*node_);
        font = types.headingFont(level);
        // Space around headings ties them to the text that follows: with a body line of 24, a
        // level 2 heading gets 22 above and 8 below, a level 4 heading 14 above.
        topSpace_ = std::round(line * (level <= 2 ? 0.9 : 0.6));
        bottomSpace_ = std::round(line * 0.35);
        break;
    }
    case BlockKind::code:
        font = types.codeFont();
        inset_ = 14;
        break;
    case BlockKind::quote:
        // Only a real blockquote is slanted; other nodes shown as quotes keep upright text and get
        // just the inset and the bar.
        font.setItalic(node_->typed() == ContentType::blockquote);
        inset_ = 20;
        break;
    default:
        break;
    }
    doc_->setDefaultFont(font);
    QTextOption option = doc_->defaultTextOption();
    // Code may break inside a word when it does not fit, so a long unbroken token stays within the
    // column. Other text breaks only between words.
    option.setWrapMode(kind_ == BlockKind::code ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    doc_->setDefaultTextOption(option);

    QTextCursor cursor(doc_.get());
    QTextCharFormat base;
    base.setForeground(textColor(table_));
    QColor link = linkColor(table_);
    QTextBlockFormat block = bodyBlockFormat();
    if (kind_ == BlockKind::heading) block.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
    if (kind_ == BlockKind::code) block.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);

    switch (kind_) {
    case BlockKind::list: {
        bool first = true;
        insertList(cursor, *node_, base, link, 1, first);
        break;
    }
    case BlockKind::table:
        insertTable(cursor, *node_, base, link);
        break;
    case BlockKind::code:
        // Code keeps its own spacing; ranges do not apply.
        cursor.insertText(QString::fromStdString(Plinth::Article::textFromContent(*node_)), base);
        break;
    case BlockKind::quote:
        if (node_->content() && !node_->content()->empty()) {
            insertNodeText(cursor, *node_, base, link);
        } else {
            bool first = true;
            for (const auto& child : node_->items()) {
                // Each child of the quote is a block of its own; the first uses the block the
                // document starts with.
                if (!first) cursor.insertBlock(block, base);
                first = false;
                if (isListNode(child->typed())) {
                    // Starts as true for every list in the quote: the block for this child is
                    // already there, either the document's first or the one just inserted, and the
                    // list's first item should take it.
                    bool firstBlock = true;
                    insertList(cursor, *child, base, link, 1, firstBlock);
                } else {
                    insertInline(cursor, *child, base, link);
                }
            }
        }
        break;
    default:
        insertInline(cursor, *node_, base, link);
    }
}

// Guesses the height from the length of the text without building a document. At width 680 a line
// is taken to hold 80 characters, so 1000 bytes plus 40 make 13 lines and a height of 382. Text
// held in child nodes is not counted: such a node is estimated at one line, 46.
double ParagraphCell::estimatedHeight(double width) const {
    double chars = static_cast<double>(node_->content().value_or("").size()) + 40;
    return std::ceil(chars / std::max(20.0, width / 8.5)) * 28 + 18;
}

double ParagraphCell::layout(double width) {
    if (!doc_) build();
    double pad = kind_ == BlockKind::code ? 12 : 0;
    // Code is inset on both sides, a quote only on the left: at width 600 they wrap at 572 and
    // 580. The minimum of 40 keeps a very narrow column from giving a zero or negative width.
    doc_->setTextWidth(std::max(40.0, width - inset_ - (kind_ == BlockKind::code ? inset_ : 0)));
    return topSpace_ + pad + doc_->size().height() + pad + bottomSpace_;
}

int ParagraphCell::headingLevel() const { return kind_ == BlockKind::heading ? MornexArticleReader::headingLevel(*node_) : 0; }

QTextDocument* ParagraphCell::textDocument() {
    if (!doc_) build();
    return doc_.get();
}

// Where the document's own origin lies within the row. Painting, hit testing and glyphRect() all
// shift by it, so it has to agree with the inset, top space and code padding that layout() counts.
QPointF ParagraphCell::textOrigin() const { return {inset_, topSpace_ + (kind_ == BlockKind::code ? 12 : 0)}; }

void ParagraphCell::paint(QPainter& p, const QRectF& rect) {
    if (!doc_) layout(rect.width());
    if (kind_ == BlockKind::quote) {
        QColor bar = linkColor(table_);
        bar.setAlphaF(0.55f);
        p.fillRect(QRectF(rect.left() + 2, rect.top() + topSpace_, 3, doc_->size().height()), bar);
    } else if (kind_ == BlockKind::code) {
        QColor fill = textColor(table_);
        fill.setAlphaF(0.07f);
        QPainterPath path;
        // The extra 24 is the padding of 12 above and below the code that layout() reserved.
        path.addRoundedRect(QRectF(rect.left(), rect.top() + topSpace_, rect.width(), doc_->size().height() + 24), 6, 6);
        p.fillPath(path, fill);
    }
    // From here the painter works in document coordinates and is not moved back, so anything
    // placed by `rect` has to be drawn before this.
    p.translate(rect.topLeft() + textOrigin());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = table_.palette();
    context.palette.setColor(QPalette::Text, textColor(table_));
    addSelection(context, *doc_, table_, row_);
    doc_->documentLayout()->draw(&p, context);
}

// Stays empty until the document has been built, unlike accessibleText(), which builds it on
// demand.
QString ParagraphCell::string() const { return doc_ ? doc_->toPlainText() : QString(); }

int ParagraphCell::characterIndexAt(const QPointF& local) const {
    if (!doc_) return -1;
    QPointF p = local - textOrigin();
    int position = doc_->documentLayout()->hitTest(p, Qt::FuzzyHit);
    // The hit test answers the nearest caret position; the character is the one under the point.
    QTextBlock block = doc_->findBlock(position);
    // Suppose caret positions 1 and 2 lie at x 10 and 20. A point at 18 is nearest to 2, but the
    // character under it runs from 10 to 20 and has index 1, so the position steps back. At a
    // block's start it does not, as that would lead into the block before.
    if (position > block.position() && block.layout()) {
        int at = position - block.position();
        QTextLine line = block.layout()->lineForTextPosition(at);
        if (line.isValid() && line.cursorToX(at) + block.layout()->position().x() > p.x()) --position;
    }
    return position;
}

QString ParagraphCell::linkAt(const QPointF& local) const {
    if (!doc_) return {};
    return doc_->documentLayout()->anchorAt(local - textOrigin());
}

bool ParagraphCell::isLink(const QPointF& local) const { return !linkAt(local).isEmpty(); }

QString ParagraphCell::accessibleText() {
    if (!doc_) build();
    return doc_->toPlainText();
}

// False means the point is not on a link and the click was not used. Otherwise the table decides
// what happens with the link.
bool ParagraphCell::click(const QPointF& local) {
    QString link = linkAt(local);
    if (link.isEmpty()) return false;
    table_.linkClicked(*this, link, characterIndexAt(local));
    return true;
}

// The rectangle of a character in viewport coordinates; `index` counts in this row's own text.
// Empty without a document or a line at that index.
QRectF ParagraphCell::glyphRect(int index) const {
    if (!doc_ || index < 0) return {};
    QTextBlock block = doc_->findBlock(index);
    if (!block.isValid() || !block.layout()) return {};
    QTextLayout* layout = block.layout();
    int at = index - block.position();
    QTextLine line = layout->lineForTextPosition(at);
    if (!line.isValid()) return {};
    double x1 = line.cursorToX(at), x2 = line.cursorToX(at + 1);
    // In right-to-left text the next cursor position lies to the left, hence the minimum and the
    // absolute difference. The width is at least 1, so a position with no visible glyph, such as a
    // line's end, still has a rectangle.
    QRectF r(std::min(x1, x2), line.y(), std::max(1.0, std::abs(x2 - x1)), line.height());
    r.translate(layout->position() + textOrigin());
    QRect row = table_.rectOfRow(row_);
    // The column's left edge is already a viewport position, while the row's top is in content
    // coordinates: a row at 500 with the view scrolled by 300 appears at 200.
    r.translate(table_.columnLeft(), row.top() - table_.contentOffset());
    return r;
}

// --- ImageCell ---

ImageCell::ImageCell(ArticleTableView& table, int row, std::shared_ptr<ArticleContent> node) : Cell(table, row), content(node) {
    // Caption and alt text are copied now, since the node is held only weakly and may be gone
    // later. Trimming makes an alt text of nothing but spaces count as none.
    if (node->content() && !node->content()->empty()) caption_ = QString::fromStdString(*node->content());
    if (auto alt = node->alt()) alt_ = QString::fromStdString(*alt).trimmed();
}

QString ImageCell::placeholderText() const {
    return alt_.isEmpty() ? QObject::tr("Picture not available") : alt_;
}

// Alt text and caption on separate lines. A picture with neither gives an empty string, so the row
// has nothing to read.
QString ImageCell::accessibleText() {
    QStringList parts;
    if (!alt_.isEmpty()) parts << alt_;
    if (!caption_.isEmpty()) parts << caption_;
    return parts.join(QLatin1Char('\n'));
}

// The size of the loaded picture wins over the one the article declares. Empty when neither is
// known; a declared size with a zero side counts as unknown.
QSizeF ImageCell::naturalSize() const {
    if (!image_.isNull()) return image_.size();
    if (auto node = content.lock())
        if (auto size = node->size(); size && size->width() > 0 && size->height() > 0) return {size->width(), size->height()};
    return {};
}

double ImageCell::estimatedHeight(double width) const {
    QSizeF natural = naturalSize();
    if (natural.isEmpty()) return width * 0.56;
    return std::min(width, natural.width()) * natural.height() / natural.width() + 24;
}

double ImageCell::layout(double width) {
    // The row stays in the table but takes no height, so row numbers do not shift. paint() returns
    // on an empty rectangle before it calls load(), so a row of height 0 also requests nothing.
    // This covers the tiny pictures below too, when their size is declared.
    if (!imagesAllowed(table_)) return 0;
    QSizeF natural = naturalSize();
    // Tracking pixels and spacers take no room.
    if (!natural.isEmpty() && (natural.width() <= 2 || natural.height() <= 2)) return 0;
    if (failed_) {
        QFontMetricsF m(TypeFactory::shared().captionFont());
        // Measured at the width paint() gives the text, 16 less on either side, with a height
        // limit large enough not to matter. The frame is at least two and a half body lines tall,
        // and its height is stored because the row's height also includes the gap below it.
        const double text = m.boundingRect(QRectF(0, 0, std::max(1.0, width - 32), 1e6), Qt::TextWordWrap,
                                           placeholderText()).height();
        placeholderHeight_ = std::ceil(std::max(text + 28, bodyLineHeight() * 2.5));
        return placeholderHeight_ + std::round(bodyLineHeight() * 0.9);
    }
    // Large pictures shrink to the column and small ones are not enlarged: at width 600, 1200 x
    // 800 becomes 400 high, while 300 x 200 stays 200 high.
    double h = natural.isEmpty() ? width * 0.56 : std::min(width, natural.width()) * natural.height() / natural.width();
    double caption = 0;
    if (!caption_.isEmpty()) {
        QFontMetricsF m(TypeFactory::shared().captionFont());
        caption = m.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, caption_).height() + 8;
    }
    return std::ceil(h) + caption + std::round(bodyLineHeight() * 0.9);
}

void ImageCell::load() {
    if (requested_) return;
    // Set before anything else, so repeated paints do not ask again. A failed picture is not
    // requested a second time by this cell.
    requested_ = true;
    auto node = content.lock();
    if (!node || !node->url()) return;
    loadImage(table_, row_, QString::fromStdString(*node->url()), [](Cell& cell, QImage image) {
        auto& self = static_cast<ImageCell&>(cell);
        // The flag is set before the row is laid out again, which then makes room for the
        // placeholder text instead of the picture.
        self.failed_ = image.isNull();
        self.image_ = std::move(image);
    });
}

void ImageCell::paint(QPainter& p, const QRectF& rect) {
    if (!imagesAllowed(table_) || rect.height() <= 0) return;
    if (failed_) {
        const QRectF frame(rect.left(), rect.top(), rect.width(), placeholderHeight_);
        drawPlaceholder(p, frame, table_);
        QColor border = textColor(table_);
        border.setAlphaF(0.15f);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setFont(TypeFactory::shared().captionFont());
        p.setPen(secondaryColor(table_));
        p.drawText(frame.adjusted(16, 0, -16, 0), Qt::TextWordWrap | Qt::AlignCenter, placeholderText());
        p.restore();
        return;
    }
    load();
    QSizeF natural = naturalSize();
    double w = natural.isEmpty() ? rect.width() : std::min(rect.width(), natural.width());
    double h = natural.isEmpty() ? rect.width() * 0.56 : w * natural.height() / natural.width();
    // A picture narrower than the column is centred in it.
    QRectF target(rect.left() + (rect.width() - w) / 2, rect.top(), w, h);
    if (image_.isNull()) drawPlaceholder(p, target, table_);
    else drawRoundedImage(p, target, image_);
    if (!caption_.isEmpty()) {
        p.setFont(TypeFactory::shared().captionFont());
        p.setPen(secondaryColor(table_));
        p.drawText(QRectF(rect.left(), target.bottom() + 6, rect.width(), rect.bottom() - target.bottom()),
                   Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, caption_);
    }
}

// --- GalleryCell ---

GalleryCell::GalleryCell(ArticleTableView& table, int row, std::shared_ptr<ArticleContent> node) : Cell(table, row) {
    // Entries without an address are left out, so the page count covers only pictures that can be
    // requested. Each page is allocated separately and keeps its address when another is erased,
    // which loadVisible() relies on.
    for (const auto& image : node->images())
        if (image->url()) images_.push_back(std::make_unique<GalleryImageCell>(image));
}

GalleryImageCell* GalleryCell::visibleImageCell() const {
    if (visible_ < 0 || visible_ >= static_cast<int>(images_.size())) return nullptr;
    return images_[visible_].get();
}

double GalleryCell::estimatedHeight(double width) const { return width * 0.62 + 40; }

double GalleryCell::layout(double width) {
    if (images_.empty() || !imagesAllowed(table_)) return 0;
    // One frame for every page: the tallest known shape, within bounds.
    double ratio = 0;
    // The frame is shared so that turning pages does not move the text below. The loaded size is
    // preferred to the declared one. With pictures of 600 x 300 and 400 x 600 the ratios are 0.5
    // and 1.5; the larger is cut to 0.9, and at width 600 the frame is 540 high.
    for (const auto& image : images_) {
        QSizeF s = image->image.size();
        if (s.isEmpty())
            if (auto node = image->content.lock())
                if (auto size = node->size(); size && size->width() > 0) s = QSizeF(size->width(), size->height());
        if (!s.isEmpty()) ratio = std::max(ratio, s.height() / s.width());
    }
    if (ratio <= 0) ratio = 0.62;
    ratio = std::clamp(ratio, 0.4, 0.9);
    // Kept for paint() and for the hit test of the arrows, which receive no layout results.
    width_ = width;
    height_ = std::ceil(width * ratio);
    return height_ + (images_.size() > 1 ? 28 : 0) + std::round(bodyLineHeight() * 0.9);
}

// Requests only the page on show, once; the others wait until they are turned to and painted.
void GalleryCell::loadVisible() {
    auto* cell = visibleImageCell();
    if (!cell || cell->requested) return;
    cell->requested = true;
    auto node = cell->content.lock();
    if (!node || !node->url()) return;
    GalleryImageCell* wanted = cell;
    loadImage(table_, row_, QString::fromStdString(*node->url()), [wanted](Cell& c, QImage image) {
        auto& self = static_cast<GalleryCell&>(c);
        // Other pages may have been removed since the request, which shifts the indexes, so the
        // page is found by its address.
        auto it = std::find_if(self.images_.begin(), self.images_.end(), [&](const auto& i) { return i.get() == wanted; });
        if (it == self.images_.end()) return;
        if (!image.isNull()) {
            (*it)->image = std::move(image);
            return;
        }
        // A picture that cannot be loaded leaves the gallery.
        self.images_.erase(it);
        // When the last page is removed while on show, the gallery goes back to the first: of
        // three pages with index 2 visible, two remain and index 0 is shown.
        if (self.visible_ >= static_cast<int>(self.images_.size())) self.visible_ = 0;
    });
}

void GalleryCell::showImage(int index) {
    if (images_.empty()) return;
    int n = static_cast<int>(images_.size());
    // Wraps around at both ends. The remainder of a negative number is negative in C++, so n is
    // added first: with 3 pages, -1 gives 2 and 3 gives 0.
    visible_ = ((index % n) + n) % n;
    table_.viewport()->update();
}

void GalleryCell::paint(QPainter& p, const QRectF& rect) {
    if (images_.empty() || rect.height() <= 0) return;
    loadVisible();
    // Checked again because a failed load removes its page; if the answer came during the call,
    // there may be no page left to draw.
    if (images_.empty()) return;
    QRectF frame(rect.left(), rect.top(), rect.width(), height_);
    const QImage& image = visibleImageCell()->image;
    if (image.isNull()) {
        drawPlaceholder(p, frame, table_);
    } else {
        QSizeF s = image.size().scaled(frame.size().toSize(), Qt::KeepAspectRatio);
        drawRoundedImage(p, QRectF(frame.center().x() - s.width() / 2, frame.center().y() - s.height() / 2, s.width(), s.height()),
                         image);
    }
    if (images_.size() < 2) return;
    p.setPen(Qt::NoPen);
    for (int side : {-1, 1}) {
        QPointF c(side < 0 ? frame.left() + 24 : frame.right() - 24, frame.center().y());
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(c, 15, 15);
        p.setPen(QPen(Qt::white, 2));
        // The sign of `side` mirrors the arrow: for -1 the strokes run from x +3 to a tip at -3,
        // for 1 from -3 to a tip at +3.
        p.drawLine(c + QPointF(3 * side * -1, -6), c + QPointF(3 * side, 0));
        p.drawLine(c + QPointF(3 * side, 0), c + QPointF(3 * side * -1, 6));
        p.setPen(Qt::NoPen);
    }
    p.setPen(secondaryColor(table_));
    p.setFont(TypeFactory::shared().captionFont());
    p.drawText(QRectF(frame.left(), frame.bottom() + 4, frame.width(), 22), Qt::AlignCenter,
               QStringLiteral("%1 / %2").arg(visible_ + 1).arg(images_.size()));
}

bool GalleryCell::isLink(const QPointF& local) const {
    // The arrows' click areas are strips 48 wide at either edge, over the picture's height only,
    // larger than the circles drawn there. A single picture has none.
    return images_.size() > 1 && local.y() < height_ && (local.x() < 48 || local.x() > width_ - 48);
}

bool GalleryCell::click(const QPointF& local) {
    if (!isLink(local)) return false;
    // The left strip goes back and the right one forward; showImage() wraps at the ends.
    showImage(visible_ + (local.x() < 48 ? -1 : 1));
    return true;
}

// --- VideoCell ---

VideoCell::VideoCell(ArticleTableView& table, int row, std::shared_ptr<ArticleContent> node)
    : Cell(table, row), node_(std::move(node)) {
    if (node_->typed() == ContentType::youtube && node_->videoID() && !node_->videoID()->empty()) {
        // The id comes from the article and becomes part of two addresses, so characters with a
        // meaning in a URL are escaped first.
        std::string id = RARezeroridu::percentEncode(*node_->videoID());
        link_ = QString::fromStdString("https://www.youtube.com/watch?v=" + id);
        poster_ = QString::fromStdString("https://i.ytimg.com/vi/" + id + "/hqdefault.jpg");
    } else if (node_->url()) {
        // Other media open their own address, with a poster only if the attributes name one. With
        // neither an id nor an address the link stays empty and click() returns false.
        link_ = QString::fromStdString(*node_->url());
        auto attributes = node_->attributes();
        if (auto it = attributes.find("poster"); it != attributes.end()) poster_ = QString::fromStdString(it->second);
    }
}

QString VideoCell::accessibleText() {
    return node_->typed() == ContentType::audio ? QObject::tr("Audio") : QObject::tr("Video");
}

double VideoCell::layout(double width) {
    if (node_->typed() == ContentType::audio) return 56 + std::round(bodyLineHeight() * 0.9);
    // Video rows are 16:9, so 640 wide gives 360 plus the gap below; audio is a bar of fixed
    // height. paint() works out the same frame again without the gap.
    return std::ceil(width * 9 / 16) + std::round(bodyLineHeight() * 0.9);
}

void VideoCell::paint(QPainter& p, const QRectF& rect) {
    bool audio = node_->typed() == ContentType::audio;
    QRectF frame(rect.left(), rect.top(), rect.width(), audio ? 56 : std::ceil(rect.width() * 9 / 16));
    if (!audio && !requested_ && imagesAllowed(table_) && !poster_.isEmpty()) {
        requested_ = true;
        loadImage(table_, row_, poster_, [](Cell& c, QImage image) { static_cast<VideoCell&>(c).image_ = std::move(image); });
    }
    QPainterPath path;
    path.addRoundedRect(frame, 6, 6);
    p.fillPath(path, QColor(20, 20, 24));
    if (!image_.isNull()) {
        p.setClipPath(path);
        // The poster covers the whole frame and the clip cuts off what sticks out: in a frame of
        // 640 x 360, a poster of 480 x 360 grows to 640 x 480 and loses 60 at the top and at the
        // bottom.
        QSizeF s = image_.size().scaled(frame.size().toSize(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(frame.center().x() - s.width() / 2, frame.center().y() - s.height() / 2, s.width(), s.height()), image_);
        p.setClipping(false);
    }
    QPointF c = frame.center();
    double r = audio ? 16 : 30;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(c, r, r);
    QPolygonF triangle;
    triangle << c + QPointF(-r * 0.3, -r * 0.45) << c + QPointF(r * 0.5, 0) << c + QPointF(-r * 0.3, r * 0.45);
    p.setBrush(QColor(20, 20, 24));
    p.drawPolygon(triangle);
}

bool VideoCell::click(const QPointF&) {
    // Without a link or an opener set on the table, the click is reported as not used.
    if (link_.isEmpty() || !table_.openLink) return false;
    table_.openLink(link_);
    return true;
}

// --- RuleCell ---

void RuleCell::paint(QPainter& p, const QRectF& rect) {
    QColor c = textColor(table_);
    c.setAlphaF(0.18f);
    // A line over the middle 40% of the row, slightly above its centre: at width 600 it starts at
    // 180 and is 240 long.
    double y = rect.top() + rect.height() / 2 - 6;
    p.fillRect(QRectF(rect.left() + rect.width() * 0.3, y, rect.width() * 0.4, 1), c);
}

// --- HeaderCell ---

HeaderCell::HeaderCell(ArticleTableView& table, std::shared_ptr<ArticleDataSource> source, bool showsCover)
    : Cell(table, 0), source_(std::move(source)) {
    const auto& article = source_->article();
    if (!showsCover || !article || !article->coverImage() || article->coverImage()->empty()) return;
    // A cover that the article opens with anyway is not shown twice.
    std::string cover = *article->coverImage();
    // Only the first picture is compared, hence the unconditional break. A cover that appears
    // further down in the article is still shown at the top.
    for (const auto& weak : source_->images) {
        if (auto first = weak.lock(); first && first->url() == cover) return;
        break;
    }
    coverURL_ = QString::fromStdString(cover);
}

HeaderCell::~HeaderCell() = default;

QString HeaderCell::text() const { return doc_ ? doc_->toPlainText() : QString(); }

// Gives exactly three entries, feed, title and byline, with an empty string for a missing one,
// because layout() picks them by index.
QStringList HeaderCell::lines() const {
    const auto& article = source_->article();
    QStringList out;
    out << (source_->feed() ? QString::fromStdString(source_->feed()->displayTitle()) : QString());
    out << QString::fromStdString(article ? article->title().value_or("") : "");
    QStringList byline;
    if (article && article->author() && !article->author()->empty()) byline << QString::fromStdString(*article->author());
    if (article && article->timestamp()) {
        // The timestamp is in seconds and Qt expects milliseconds; the result is in local time.
        auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(article->timestamp()->secondsSince1970 * 1000));
        QLocale locale;
        // Drops the seconds from the locale's short time format where it has them.
        QString time = locale.timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss"));
        byline << locale.toString(when.date(), QLocale::LongFormat) + QStringLiteral(", ") + locale.toString(when.time(), time);
    }
    out << byline.join(QStringLiteral("  ·  "));
    return out;
}

QString HeaderCell::accessibleText() {
    QStringList shown = lines();
    // layout() skips empty lines as well, so a character has the same offset in this text as in
    // the laid-out document.
    shown.removeAll(QString());
    // As the laid-out text reads: one block per line.
    return shown.join(QLatin1Char('\n'));
}

double HeaderCell::layout(double width) {
    auto& types = TypeFactory::shared();
    // Made anew on each layout, unlike a paragraph's document, so a changed feed or font shows
    // after the row is laid out again.
    doc_ = std::make_unique<QTextDocument>();
    doc_->setUndoRedoEnabled(false);
    doc_->setDocumentMargin(0);
    QTextCursor cursor(doc_.get());
    QTextBlockFormat block;
    block.setBottomMargin(8);
    cursor.setBlockFormat(block);
    bool first = true;
    auto add = [&](const QString& text, const QFont& font, const QColor& color, double lineHeight) {
        if (text.isEmpty()) return;
        QTextBlockFormat b = block;
        b.setLineHeight(lineHeight, QTextBlockFormat::ProportionalHeight);
        if (!first) cursor.insertBlock(b);
        else cursor.setBlockFormat(b);
        first = false;
        QTextCharFormat f;
        f.setFont(font);
        f.setForeground(color);
        cursor.insertText(text, f);
    };
    const QStringList parts = lines();
    QFont feedFont = types.captionFont();
    feedFont.setWeight(QFont::DemiBold);
    feedFont.setCapitalization(QFont::AllUppercase);
    feedFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    add(parts[0], feedFont, linkColor(table_), 100);
    add(parts[1], types.titleFont(), textColor(table_), 112);
    add(parts[2], types.captionFont(), secondaryColor(table_), 100);
    doc_->setTextWidth(width);
    coverHeight_ = 0;
    if (!coverURL_.isEmpty() && imagesAllowed(table_))
        coverHeight_ = cover_.isNull() ? std::round(width * 0.5)
                                       : std::round(std::min(width, double(cover_.width())) * cover_.height() / cover_.width());
    double top = std::round(bodyLineHeight() * 1.4);
    // The 18 is the space paint() leaves around the cover, 8 above and 10 below; the 36 holds the
    // closing line and the gap around it. Changing one of them means changing the other method
    // too.
    return top + doc_->size().height() + (coverHeight_ > 0 ? coverHeight_ + 18 : 0) + 36;
}

// Has to match the top margin in layout(), as paint() places the text by it.
QPointF HeaderCell::textOrigin() const { return {0, std::round(bodyLineHeight() * 1.4)}; }

void HeaderCell::paint(QPainter& p, const QRectF& rect) {
    if (!doc_) layout(rect.width());
    double top = textOrigin().y();
    p.save();
    p.translate(rect.left(), rect.top() + top);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = table_.palette();
    addSelection(context, *doc_, table_, 0);
    doc_->documentLayout()->draw(&p, context);
    p.restore();
    double y = rect.top() + top + doc_->size().height();
    if (coverHeight_ > 0) {
        if (!requested_) {
            requested_ = true;
            loadImage(table_, 0, coverURL_, [](Cell& c, QImage image) {
                auto& self = static_cast<HeaderCell&>(c);
                // Without an address the layout that follows gives the cover no height, so a
                // failed load closes the reserved space instead of leaving a placeholder.
                if (image.isNull()) self.coverURL_.clear();
                self.cover_ = std::move(image);
            });
        }
        double w = cover_.isNull() ? rect.width() : std::min(rect.width(), double(cover_.width()));
        QRectF target(rect.left() + (rect.width() - w) / 2, y + 8, w, coverHeight_);
        if (cover_.isNull()) drawPlaceholder(p, target, table_);
        else drawRoundedImage(p, target, cover_);
        y = target.bottom() + 10;
    }
    QColor line = textColor(table_);
    line.setAlphaF(0.12f);
    p.fillRect(QRectF(rect.left(), y + 14, rect.width(), 1), line);
}

} // namespace MornexArticleReader
