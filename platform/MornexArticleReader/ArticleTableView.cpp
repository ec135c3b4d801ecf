/*
 * Shows an article as a scrolling column of cells, a header and one row per block, whose heights
 * are measured lazily. reloadData starts from guessed heights; layoutVisibleRows then measures the
 * rows in view and layoutSlice the rest in idle time, both aiming to keep the top row where it is
 * on screen. measure records each real height and marks the offsets dirty, and ensureOffsets
 * rebuilds them as running sums before painting, hit testing or scrolling reads them. When heights
 * change, updateScrollRange has to run before a scroll position is restored, or the old range
 * would cut it short.
 */
#include "platform/MornexArticleReader/ArticleTableView.h"

#include "platform/MornexArticleReader/ArticleAccessible.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/Plinth/model/ArticleContent.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace MornexArticleReader {

namespace {
constexpr double kMaxColumn = 700;
constexpr double kMinMargin = 28;
} // namespace

// Accepts three schemes in either letter case. A link without a scheme, such as "#fn3", has an
// empty one and is refused, as is mailto.
bool isOpenableLink(const QString& link) {
    QUrl url(link);
    if (!url.isValid()) return false;
    QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mornex";
}

ArticleTableView::ArticleTableView(QWidget* parent) : QAbstractScrollArea(parent), idle_(new QTimer(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(24);
    // An interval of 0 fires whenever the event loop has nothing else to do, so measuring gives
    // way to input and painting.
    idle_->setInterval(0);
    connect(idle_, &QTimer::timeout, this, [this] { layoutSlice(); });
    installArticleAccessibility();
}

ArticleTableView::~ArticleTableView() = default;

// The caret and goal column are reset before reloadData, which may rebuild and announce the new
// text at once. reloadData itself keeps the caret and scroll position, so the scroll bar is set to
// the top here.
void ArticleTableView::setDataSource(std::shared_ptr<ArticleDataSource> source, bool showsCover) {
    source_ = std::move(source);
    showsCover_ = showsCover;
    caret_ = anchor_ = 0;
    goalX_ = -1;
    reloadData();
    verticalScrollBar()->setValue(0);
}

void ArticleTableView::reloadData() {
    cells_.clear();
    int rows = numberOfRows();
    cells_.resize(rows);
    heights_.assign(rows, 0);
    // No column is -1 wide, so each row counts as unmeasured.
    measuredWidth_.assign(rows, -1);
    offsetsDirty_ = true;
    nextToMeasure_ = 0;
    double width = columnWidth();
    for (int r = 0; r < rows; ++r) heights_[r] = r == 0 ? 120 : -1;
    // Estimates need a cell; cheap ones are made on demand, so guess from the block kind.
    for (int r = 1; r < rows; ++r) {
        const auto& node = source_->expandedContent[r - 1];
        auto kind = source_->kinds[r - 1];
        double h = 0;
        switch (kind) {
        case BlockKind::image: case BlockKind::gallery: case BlockKind::video: h = width * 0.6; break;
        case BlockKind::rule: h = 40; break;
        default: {
            double chars = static_cast<double>(node->content().value_or("").size()) + 40;
            double perLine = std::max(20.0, width / 8.5);
            // With a content size of 1000 and a 700 pixel column: 1040 / 82.35 is 12.6, so 13
            // lines, and 13 * 28 + 18 = 382. A poor guess is corrected once the row is measured.
            h = std::ceil(chars / perLine) * 28 + 18;
        }
        }
        heights_[r] = h;
    }
    layoutVisibleRows();
    if (rows > 0) idle_->start();
    viewport()->update();
    // Comes last because with keyboard focus it may rebuild the text straight away, which reads
    // the cells just replaced.
    accessibleTextChanged();
}

// Returns null for a row out of range, or for one whose cell does not exist yet when
// makeIfNecessary is false. cells_ owns the cell, so the pointer is good until the next
// reloadData. A cell made here still has to be laid out by measure.
Cell* ArticleTableView::rowViewAtRow(int row, bool makeIfNecessary) {
    if (row < 0 || row >= numberOfRows()) return nullptr;
    auto& cell = cells_[row];
    if (!cell && makeIfNecessary) {
        if (row == 0) {
            cell = std::make_unique<HeaderCell>(*this, source_, showsCover_);
        } else {
            const auto& node = source_->expandedContent[row - 1];
            switch (source_->kinds[row - 1]) {
            case BlockKind::image: cell = std::make_unique<ImageCell>(*this, row, node); break;
            case BlockKind::gallery: cell = std::make_unique<GalleryCell>(*this, row, node); break;
            case BlockKind::video: cell = std::make_unique<VideoCell>(*this, row, node); break;
            case BlockKind::rule: cell = std::make_unique<RuleCell>(*this, row); break;
            default: cell = std::make_unique<ParagraphCell>(*this, row, node, source_->kinds[row - 1]);
            }
        }
    }
    return cell.get();
}

// A viewport 1000 wide gives 700, one of 500 gives 444 with a margin of 28 on each side, and one
// of 150 gives the floor of 120.
double ArticleTableView::columnWidth() const {
    double w = viewport()->width();
    return std::max(120.0, std::min(kMaxColumn, w - 2 * kMinMargin));
}

double ArticleTableView::columnLeft() const { return std::floor((viewport()->width() - columnWidth()) / 2); }

// Lays a row out unless that was done at the current width, and returns whether its height
// changed. It leaves the scroll range and position alone, so callers update those themselves.
bool ArticleTableView::measure(int row) {
    double width = columnWidth();
    if (measuredWidth_[row] == width) return false;
    Cell* cell = rowViewAtRow(row, true);
    double h = std::ceil(cell->layout(width));
    measuredWidth_[row] = width;
    if (h == heights_[row]) return false;
    heights_[row] = h;
    offsetsDirty_ = true;
    return true;
}

// Holds one entry more than there are rows, the last being the total: heights of 120, 46 and 382
// give 0, 120, 166 and 548.
void ArticleTableView::ensureOffsets() {
    if (!offsetsDirty_) return;
    offsets_.assign(heights_.size() + 1, 0);
    for (std::size_t r = 0; r < heights_.size(); ++r) offsets_[r + 1] = offsets_[r] + heights_[r];
    offsetsDirty_ = false;
}

void ArticleTableView::updateScrollRange() {
    ensureOffsets();
    int total = static_cast<int>(std::ceil(offsets_.empty() ? 0 : offsets_.back())) + 48;
    auto* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
}

// With offsets 0, 120 and 166, y 119 is row 0 and y 120 is row 1. Above the content, or in the
// space that updateScrollRange adds below it, the result is -1.
int ArticleTableView::rowAtContentY(double y) {
    ensureOffsets();
    if (offsets_.size() < 2 || y < 0 || y >= offsets_.back()) return -1;
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), y);
    return static_cast<int>(it - offsets_.begin()) - 1;
}

void ArticleTableView::layoutVisibleRows() {
    if (numberOfRows() == 0) return updateScrollRange();
    // Heights of rows above the top row may change; the top row keeps its place on screen.
    for (int pass = 0; pass < 4; ++pass) {
        ensureOffsets();
        double top = verticalScrollBar()->value();
        int first = std::max(0, rowAtContentY(top));
        double delta = top - offsets_[first];
        bool changed = false;
        double bottom = top + viewport()->height();
        for (int r = first; r < numberOfRows(); ++r) {
            // Measuring the row before may have moved this one, so the offsets are refreshed
            // before testing whether it is still in view.
            ensureOffsets();
            if (offsets_[r] > bottom) break;
            changed |= measure(r);
        }
        updateScrollRange();
        ensureOffsets();
        int anchored = static_cast<int>(std::lround(offsets_[first] + delta));
        if (anchored != verticalScrollBar()->value()) {
            // Without the blocker the new value would reach scrollContentsBy, which calls this
            // method again.
            QSignalBlocker block(verticalScrollBar());
            verticalScrollBar()->setValue(anchored);
        }
        if (!changed) break;
    }
}

// Measures rows for about 4 milliseconds per tick; the time is checked between rows, so a single
// slow one can take longer. The top row is held in place: if it starts at 900 with the view 30
// pixels into it, and rows above grow by 50, the scroll value becomes 980.
void ArticleTableView::layoutSlice() {
    if (!source_) return idle_->stop();
    QElapsedTimer timer;
    timer.start();
    ensureOffsets();
    int top = std::max(0, rowAtContentY(verticalScrollBar()->value()));
    double delta = verticalScrollBar()->value() - offsets_[top];
    bool changed = false;
    while (nextToMeasure_ < numberOfRows() && timer.elapsed() < 4) changed |= measure(nextToMeasure_++);
    if (changed) {
        updateScrollRange();
        ensureOffsets();
        QSignalBlocker block(verticalScrollBar());
        verticalScrollBar()->setValue(static_cast<int>(std::lround(offsets_[top] + delta)));
        viewport()->update();
    }
    if (nextToMeasure_ >= numberOfRows()) idle_->stop();
}

int ArticleTableView::laidOutRows() const {
    double width = columnWidth();
    return static_cast<int>(std::count(measuredWidth_.begin(), measuredWidth_.end(), width));
}

// Keeps the scroll value rather than the top row, so what is on screen may shift when rows above
// change height.
void ArticleTableView::layoutAllRows() {
    for (int r = 0; r < numberOfRows(); ++r) measure(r);
    updateScrollRange();
}

// Clearing the measured width forces a new layout at the same width. If the whole row lies above
// the view, the scroll value takes up the difference: at 1000, a row growing from 200 to 260 moves
// it to 1060. A row reaching into the view grows in place.
void ArticleTableView::rowDidChange(int row) {
    if (row < 0 || row >= numberOfRows()) return;
    // The header's feed may have changed; other rows change only their pictures.
    if (row == 0) accessibleTextChanged();
    measuredWidth_[row] = -1;
    ensureOffsets();
    double top = verticalScrollBar()->value();
    bool above = offsets_[row] + heights_[row] <= top;
    double before = heights_[row];
    measure(row);
    updateScrollRange();
    if (above) {
        QSignalBlocker block(verticalScrollBar());
        verticalScrollBar()->setValue(static_cast<int>(std::lround(top + heights_[row] - before)));
    }
    viewport()->update();
}

// In content coordinates and across the whole viewport, not just the column. The row itself is
// measured, but rows above it may still be estimates, so its top can move later.
QRect ArticleTableView::rectOfRow(int row) {
    if (row < 0 || row >= numberOfRows()) return {};
    measure(row);
    ensureOffsets();
    return QRect(0, static_cast<int>(offsets_[row]), viewport()->width(), static_cast<int>(heights_[row]));
}

int ArticleTableView::rowAt(const QPoint& p) {
    if (p.x() < 0 || p.x() >= viewport()->width() || p.y() < 0 || p.y() >= viewport()->height()) return -1;
    return rowAtContentY(p.y() + verticalScrollBar()->value());
}

int ArticleTableView::rowAtMouseLocation() {
    // Kept current by mouse moves (tracking is on) and by where a context menu opened.
    return rowAt(mouse_);
}

int ArticleTableView::contentOffset() const { return verticalScrollBar()->value(); }

// Takes content coordinates and scrolls no further than needed. In a view 400 high at 0, a
// rectangle from 500 to 549 scrolls to 150. One taller than the view is aligned by its top, as the
// smaller value wins.
void ArticleTableView::scrollRectToVisible(const QRect& r) {
    auto* bar = verticalScrollBar();
    int top = bar->value(), height = viewport()->height();
    if (r.top() < top) bar->setValue(r.top());
    else if (r.bottom() > top + height) bar->setValue(std::min(r.top(), r.bottom() - height + 1));
    layoutVisibleRows();
    viewport()->update();
}

void ArticleTableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= numberOfRows()) return;
    // Rows above it settle first, so the row lands where it will stay.
    for (int r = 0; r <= row; ++r) measure(r);
    updateScrollRange();
    scrollRectToVisible(rectOfRow(row));
}

void ArticleTableView::scrollRowToTop(int row) {
    if (row < 0 || row >= numberOfRows()) return;
    for (int r = 0; r <= row; ++r) measure(r);
    updateScrollRange();
    // Near the end the row stops at the scroll range, which the rows measured into view may
    // then lengthen: go again until the row is at the top or the view at its end.
    auto* bar = verticalScrollBar();
    for (int pass = 0; pass < 8; ++pass) {
        bar->setValue(rectOfRow(row).top());
        layoutVisibleRows();
        if (bar->value() == rectOfRow(row).top() || bar->value() == bar->maximum()) break;
    }
    viewport()->update();
}

void ArticleTableView::scrollToTop() {
    verticalScrollBar()->setValue(0);
    layoutVisibleRows();
    viewport()->update();
}

void ArticleTableView::scrollToEnd() {
    auto* bar = verticalScrollBar();
    // Rows measured on the way down may make the content taller: go again until it holds.
    for (int pass = 0; pass < 8; ++pass) {
        bar->setValue(bar->maximum());
        layoutVisibleRows();
        if (bar->value() == bar->maximum()) break;
    }
    viewport()->update();
}

void ArticleTableView::keyPressEvent(QKeyEvent* event) {
    if (readingKey(event)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

// The distances are ignored: rows coming into view may be measured for the first time and push
// others, so the whole viewport is repainted instead of shifted.
void ArticleTableView::scrollContentsBy(int, int) {
    layoutVisibleRows();
    viewport()->update();
}

void ArticleTableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutVisibleRows();
    // A new column width outdates the measured heights, so the idle pass starts over. Between
    // viewport widths of 800 and 900 the column stays at 700, and the pass just skips rows already
    // measured.
    nextToMeasure_ = 0;
    if (numberOfRows() > 0) idle_->start();
}

void ArticleTableView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    if (!source_) return;
    layoutVisibleRows();
    ensureOffsets();
    double top = verticalScrollBar()->value();
    double bottom = top + viewport()->height();
    int first = std::max(0, rowAtContentY(top));
    double left = columnLeft(), width = columnWidth();
    for (int r = first; r < numberOfRows() && offsets_[r] < bottom; ++r) {
        Cell* cell = rowViewAtRow(r, true);
        QRectF rect(left, offsets_[r] - top, width, heights_[r]);
        painter.save();
        cell->paint(painter, rect);
        painter.restore();
    }
    paintCaret(painter);
}

void ArticleTableView::mousePressEvent(QMouseEvent* event) {
    pressAt_ = event->position().toPoint();
    QAbstractScrollArea::mousePressEvent(event);
}

void ArticleTableView::mouseReleaseEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    // The distance adds both axes: a move of 2 and 2 is still a click, one of 3 and 2 is not.
    bool isClick = event->button() == Qt::LeftButton && (p - pressAt_).manhattanLength() < 5;
    pressAt_ = {-1, -1};
    if (!isClick) return QAbstractScrollArea::mouseReleaseEvent(event);
    int row = rowAt(p);
    if (Cell* cell = rowViewAtRow(row, false)) {
        QRect r = rectOfRow(row);
        cell->click(QPointF(p.x() - columnLeft(), p.y() + contentOffset() - r.top()));
    }
}

void ArticleTableView::mouseMoveEvent(QMouseEvent* event) {
    mouse_ = event->position().toPoint();
    int row = rowAt(mouse_);
    bool link = false;
    if (Cell* cell = rowViewAtRow(row, false)) {
        QRect r = rectOfRow(row);
        link = cell->isLink(QPointF(mouse_.x() - columnLeft(), mouse_.y() + contentOffset() - r.top()));
    }
    viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ArticleTableView::leaveEvent(QEvent* event) {
    // A point outside the viewport makes rowAtMouseLocation return -1.
    mouse_ = {-1, -1};
    QAbstractScrollArea::leaveEvent(event);
}

void ArticleTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The row double-clicked is the row at the mouse, as for a menu.
    mouse_ = event->position().toPoint();
    if (onDoubleClick) onDoubleClick(*this);
}

// The point is stored before menuNeedsUpdate runs, so the callback can ask rowAtMouseLocation
// which row the menu is for. With exec false the menu is filled but not shown.
void ArticleTableView::showContextMenu(const QPoint& viewportPoint, bool exec) {
    mouse_ = viewportPoint;
    if (!menu_) return;
    if (menuNeedsUpdate) menuNeedsUpdate(*menu_);
    if (exec && !menu_->isEmpty()) menu_->exec(viewport()->mapToGlobal(viewportPoint));
}

void ArticleTableView::contextMenuEvent(QContextMenuEvent* event) {
    // Viewport events arrive in viewport coordinates.
    showContextMenu(event->pos());
}

// The delegate is asked first, and returning true means it dealt with the link; otherwise openLink
// gets it, if set.
void ArticleTableView::linkClicked(ParagraphCell& cell, const QString& link, int characterIndex) {
    if (textViewDelegate && textViewDelegate->textViewClickedOnLink(cell, link, characterIndex)) return;
    if (openLink) openLink(link);
}

} // namespace MornexArticleReader
