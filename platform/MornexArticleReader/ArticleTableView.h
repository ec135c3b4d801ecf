#pragma once

// A scrolling column of rows: row 0 the header, block i of the data source in row i + 1.
// Rows are laid out lazily: the ones in view at once, the rest a slice per idle turn, with
// estimated heights until then; the row at the top stays put while heights above it settle.

#include "platform/MornexArticleReader/ArticleDataSource.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QMenu;
class QTimer;

namespace MornexArticleReader {

class Cell;
class ParagraphCell;

// Receives clicks on links in paragraph text; false lets the view open the link itself.
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewClickedOnLink(ParagraphCell& textView, const QString& link, int characterIndex) = 0;
};

// Whether a link of article content may be opened at all: http, https and the
// application's own routes; never file: or other local schemes.
bool isOpenableLink(const QString& link);

class ArticleTableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ArticleTableView(QWidget* parent = nullptr);
    ~ArticleTableView() override;

    void setDataSource(std::shared_ptr<ArticleDataSource> source, bool showsCover);
    const std::shared_ptr<ArticleDataSource>& dataSource() const { return source_; }
    // Lays every row out again (fonts or preferences changed).
    void reloadData();
    int numberOfRows() const { return source_ ? static_cast<int>(source_->rowCount()) : 0; }

    // Row geometry in content coordinates (y from the top of row 0).
    QRect rectOfRow(int row);
    // The row at a point of the viewport; -1 when none.
    int rowAt(const QPoint& viewportPoint);
    // The row under the mouse pointer (or where the last context menu opened); -1 when none.
    int rowAtMouseLocation();
    // The cell of a row; made when `makeIfNecessary`, else null until the row was needed.
    Cell* rowViewAtRow(int row, bool makeIfNecessary);
    void scrollRowToVisible(int row);
    // Brings the row to the top of the view (as far as the content reaches).
    void scrollRowToTop(int row);
    void scrollRectToVisible(const QRect& contentRect);
    void scrollToTop();
    void scrollToEnd();
    int contentOffset() const;  // the vertical scroll position

    // Column geometry: the width of text and pictures, and its left edge in the viewport.
    double columnWidth() const;
    double columnLeft() const;
    // A cell's size changed (an image arrived): lay its row out again.
    void rowDidChange(int row);
    // Rows laid out for the current width (the rest carry estimates).
    int laidOutRows() const;
    // Lays out every row now (tests, benchmarks).
    void layoutAllRows();

    // Built by its owner each time it is about to open; not shown while empty.
    void setContextMenu(QMenu* menu) { menu_ = menu; }
    QMenu* contextMenu() const { return menu_; }
    std::function<void(QMenu&)> menuNeedsUpdate;
    std::function<void(ArticleTableView&)> onDoubleClick;
    TextViewDelegate* textViewDelegate = nullptr;
    // Opens a link no delegate took. Set by the view's owner, which can say in its window when
    // no program takes the link; none opens nothing.
    std::function<void(const QString&)> openLink;
    void linkClicked(ParagraphCell& cell, const QString& link, int characterIndex);

    // Opens the menu for a viewport point as a right click there would.
    void showContextMenu(const QPoint& viewportPoint, bool exec = true);

    // --- The article as a screen reader reads it ---
    // One text in reading order: the header's lines (feed, title, byline), then each row with
    // something to read (body, pictures' alt texts, footnotes), each row on lines of its own.
    const QString& accessibleText();
    // The row holding a character of that text, and the character's index in the row's own
    // text; -1 when the offset is outside the text.
    int accessibleRowAt(int offset, int* inRow = nullptr);
    // Where a row's text starts in it; -1 for a row with nothing to read.
    int accessibleRowStart(int row);
    // The character's rectangle in viewport coordinates; empty when it has none.
    QRect accessibleCharacterRect(int offset);
    // The reading position: moving it brings its line into view.
    int accessibleCaret() const { return caret_; }
    void setAccessibleCaret(int offset);
    // Bumped whenever the text is made anew (another article, another layout of the header):
    // what was derived from the old text (a screen reader's link objects) is stale.
    int textGeneration() const { return textGeneration_; }

    // --- Reading with the keyboard: a read-only text with a caret, as a text view is ---
    // The selection runs from the anchor to the caret; empty when they meet.
    int selectionAnchor() const { return anchor_; }
    // Moves the caret (keeping the anchor when `select`), brings it into view and tells a
    // screen reader. `keepsColumn`: a move up or down, which keeps aiming at the same x.
    void moveCaret(int offset, bool select, bool keepsColumn = false);
    QString selectedText();
    // The selection's part in a row's own text; false when none of it is there.
    bool selectionInRow(int row, int* from, int* to) const;
    // A line as drawn (a row's wrapped line, or a line of a picture's text): [start, end) in
    // the text, its newline left out.
    std::pair<int, int> lineAt(int offset);
    // The caret's rectangle in viewport coordinates.
    QRect caretRect();

    // Links and footnote references, in reading order: where their text is, and where they go.
    struct TextLink {
        int start = 0, end = 0;
        QString href;
        int row = 0;
    };
    const std::vector<TextLink>& links();
    // The link that has the keyboard (Tab inside the reader), -1 for none.
    int focusedLink() const { return focusedLink_; }
    // `tell`: the screen reader hears of it now (not when the focus event that follows tells it).
    void setFocusedLink(int index, bool tell = true);
    // Follows a link as a click on it would.
    void activateLink(int index);
    // Rows that are headings (with their level) or lists, in reading order, with their text.
    struct TextBlock {
        int start = 0, end = 0;
        int headingLevel = 0;  // 0: a list
    };
    const std::vector<TextBlock>& structure();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ensureOffsets();
    void updateScrollRange();
    // Lays out rows from the top of the view down to its bottom.
    void layoutVisibleRows();
    bool measure(int row);
    void layoutSlice();
    int rowAtContentY(double y);
    // The rows' text changed: it is made again when next asked for, at once when a screen
    // reader listens (it is told what changed).
    void accessibleTextChanged();
    bool readingKey(QKeyEvent* event);
    // The caret's offset on the line drawn above or below (`direction` -1 or 1); -1 when none.
    int verticalMove(int offset, int direction, double x);
    double caretX(int offset);
    void paintCaret(QPainter& painter);

    std::shared_ptr<ArticleDataSource> source_;
    bool showsCover_ = true;
    std::vector<std::unique_ptr<Cell>> cells_;
    std::vector<double> heights_;
    std::vector<double> measuredWidth_;
    std::vector<double> offsets_;  // size rows + 1
    bool offsetsDirty_ = true;
    int nextToMeasure_ = 0;
    QTimer* idle_ = nullptr;
    QPointer<QMenu> menu_;
    QPoint mouse_{-1, -1};
    QPoint pressAt_{-1, -1};
    QString accessibleText_;
    std::vector<std::pair<int, int>> textRows_;  // (row, start in the text) of rows with text
    bool textStale_ = true;
    int caret_ = 0;
    int anchor_ = 0;
    double goalX_ = -1;  // the x a run of moves up and down aims at
    int textGeneration_ = 0;
    std::vector<TextLink> links_;
    std::vector<TextBlock> structure_;
    bool linksStale_ = true;
    int focusedLink_ = -1;
};

} // namespace MornexArticleReader
