/*
 * Measures and draws article rows for a Qt item view. sizeHint and paint take the row from
 * rowContent and its figures from one ArticleRowLayout, so the height asked for and the parts
 * drawn agree. Covers are not waited for: paint draws what is in memory, or a tile while it starts
 * a load, and the load's callback reports through onImageArrived so that the view can paint again.
 * The caches are mutable because they fill during const painting. The callbacks hold a QPointer
 * and do nothing once the delegate is gone.
 */
#include "app/articles/ArticleRowDelegate.h"

#include "app/articles/ArticleListModel.h"
#include "app/coordinator/ui/AppStyle.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/RowColors.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace mornex {

namespace {

void drawText(QPainter* p, const RowText& text, const QColor& color) {
    if (!text.layout) return;
    p->setPen(color);
    p->setFont(text.font);
    const int full = text.elidedLast.isEmpty() ? text.lines : text.lines - 1;
    for (int i = 0; i < full; ++i) text.layout->lineAt(i).draw(p, text.layout->position());
    if (!text.elidedLast.isEmpty()) p->drawText(text.elidedPos, text.elidedLast);
}

// The offsets are made for the 10 by 10 rectangle that the layout gives. A state other than 1 or 2
// gets the read symbol.
void drawStateSymbol(QPainter* p, const QRectF& r, int state, const QPalette& palette) {
    p->setPen(Qt::NoPen);
    if (state == 2) {  // bookmark
        QPainterPath path;
        path.moveTo(r.left() + 1.5, r.top());
        path.lineTo(r.right() - 1.5, r.top());
        path.lineTo(r.right() - 1.5, r.bottom());
        path.lineTo(r.center().x(), r.bottom() - 3);
        path.lineTo(r.left() + 1.5, r.bottom());
        path.closeSubpath();
        p->setBrush(QColor(255, 149, 0));
        p->drawPath(path);
    } else if (state == 1) {  // unread: a filled circle inside a ring
        // The accent stays when the list has no focus.
        const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(accent, 1.2));
        // A stroke is centred on its outline, so an inset of half the pen's width keeps the ring
        // inside the rectangle.
        p->drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
        p->setPen(Qt::NoPen);
        p->setBrush(accent);
        p->drawEllipse(r.adjusted(2.5, 2.5, -2.5, -2.5));
    } else {  // read: a small dot inside a ring
        const QColor grey(142, 142, 147);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(grey, 1.2));
        p->drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
        p->setPen(Qt::NoPen);
        p->setBrush(grey);
        // Leaves a dot 3 across, against 5 for unread.
        p->drawEllipse(r.adjusted(3.5, 3.5, -3.5, -3.5));
    }
}

// A compass: a ring with a thin diamond from upper right to lower left. The needle's offsets from
// the centre are fixed and do not scale with the rectangle.
void drawBrowserMark(QPainter* p, const QRectF& r, const QColor& color) {
    p->setPen(QPen(color, 1.2));
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(r.adjusted(0.6, 0.6, -0.6, -0.6));
    QPainterPath needle;
    const QPointF c = r.center();
    needle.moveTo(c + QPointF(3.5, -3.5));
    needle.lineTo(c + QPointF(1, 1));
    needle.lineTo(c + QPointF(-3.5, 3.5));
    needle.lineTo(c + QPointF(-1, -1));
    needle.closeSubpath();
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawPath(needle);
}

const VIZidivuviv::HVLogger& cellLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "ArticleCell", Plinth::APP_GROUP_ID);
    return log;
}

} // namespace

// The row must have a coverAddress, which is read without a test; paint checks it first. Rows are
// painted often, so the two sets keep a repaint from starting the same load again.
void ArticleRowDelegate::requestCover(const ArticleRowContent& row) const {
    const std::string address = *row.coverAddress;
    // insert both tests and marks: `second` is false when this address is already loading.
    if (failedCovers_.count(address) || !loadingCovers_.insert(address).second) return;
    // Bounds the set by forgetting every failure at once, after which those covers may be asked
    // for again.
    if (failedCovers_.size() >= 2048) failedCovers_.clear();
    // The callback keeps copies of the id and address, since nothing ties the row's life to the
    // load.
    QPointer<const ArticleRowDelegate> self(this);
    const Plinth::ObjectID id = row.id;
    ImageLoader::shared()->load(address, 0, nullptr, [self, id, address](const ImageLoadResult& result) {
        if (!self) return;
        // Erased on success and failure alike; an address left here would count as loading for
        // good and not be asked for again.
        self->loadingCovers_.erase(address);
        if (!result.error) {
            if (self->onImageArrived) self->onImageArrived();
            return;
        }
        // Recorded before the kind of error is known, so that each failure, even one that is not
        // logged, stops further requests until the set is cleared.
        self->failedCovers_.insert(address);
        try {
            std::rethrow_exception(result.error);
        } catch (const MornexError& e) {
            if (e.domain() != kImageLoaderErrorDomain || e.code() == kImageErrorBadAddress) return;  // network, address
            // Of the loader's own codes, those left after bad address, too large and undecodable
            // are taken as HTTP statuses. Without a handler for them, such a refusal is logged
            // like the other two.
            const bool httpStatus = e.code() != kImageErrorTooLarge && e.code() != kImageErrorUndecodable;
            if (httpStatus && self->onCoverProxyFailed) return self->onCoverProxyFailed(id);
            cellLogger().error("error loading image: " + std::string(e.what()));
        } catch (...) {
        }
    });
}

QImage ArticleRowDelegate::feedIcon(const ArticleRowContent& row) const {
    if (auto it = feedIcons_.find(row.feedID); it != feedIcons_.end() && it->second.source == row.feedIcon)
        return it->second.image;
    // Room for every feed of a large account: the Unread list mixes them all, and emptied
    // at each new feed past the bound it drew an avatar for most rows of every scroll step.
    if (feedIcons_.size() >= 4096) feedIcons_.clear();
    QPointer<const ArticleRowDelegate> self(this);
    QImage icon = feedIconImage(
        row.feedIcon, QSize(16, 16), 32, faviconBase_,
        [self] {
            if (!self) return;
            // Drops the images of all feeds, not one: the callback is not told which picture
            // arrived, and avatars kept here would hide it.
            self->feedIcons_.clear();
            if (self->onImageArrived) self->onImageArrived();
        },
        qApp->devicePixelRatio());
    // A row read before its feed was known has no title to draw: asked again next time.
    if (!icon.isNull()) feedIcons_.insert_or_assign(row.feedID, FeedIcon{row.feedIcon, icon});
    return icon;
}

// Starts without summary lines until setSummaryLines is called. The clock is read at each call of
// now_, not once here.
ArticleRowDelegate::ArticleRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      layout_(std::make_unique<ArticleRowLayout>(QApplication::font(), 0)),
      now_([] { return Plinth::ArticlesStore::shared().now().secondsSince1970; }),
      faviconBase_(Plinth::FEED_ICON_PROXY_BASE()) {}

// Destroys the old layout, so a reference taken from rowLayout() must not be kept across this
// call. Rows keep their old heights until the view asks for size hints again.
void ArticleRowDelegate::setSummaryLines(int lines) {
    layout_ = std::make_unique<ArticleRowLayout>(QApplication::font(), lines);
}

QSize ArticleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    int width = option.rect.width();
    // The height depends on the width the text wraps at, so a scrolling view is measured by its
    // viewport, without the scroll bar.
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(option.widget)) width = area->viewport()->width();
    const auto* row = rowContent(index);
    return QSize(width, row ? layout_->rowHeight(*row, width) : layout_->minimumRowHeight());
}

// Null for an index of another model, a proxy over the list model included; a view on such a model
// has to override this.
const ArticleRowContent* ArticleRowDelegate::rowContent(const QModelIndex& index) const {
    const auto* model = qobject_cast<const ArticleListModel*>(index.model());
    return model ? model->row(index.row()) : nullptr;
}

void ArticleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    opt.text.clear();
    // The background stops short of the gap, so neighbouring selected rows stay apart. The layout
    // below still gets the full option.rect.
    opt.rect.setHeight(opt.rect.height() - static_cast<int>(ArticleRowLayout::kGap));
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const auto* row = rowContent(index);
    if (!row) return;  // the article is gone: the row stays empty

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette pal = rowPalette(option);
    const QColor text = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = secondaryTextColor(text, pal.color(selected ? QPalette::Highlight : QPalette::Base));

    // The view uses one painter for many rows, so what is set from here on must reach the restore
    // at the end; an early return has to come before this line.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const RowGeometry g = layout_->layout(*row, option.rect, now_());

    paintFeedIcon(*painter, g.favicon, feedIcon(*row));
    if (row->hasCover()) {
        auto image = row->coverAddress ? ImageLoader::shared()->cachedImage(*row->coverAddress) : std::nullopt;
        if (image) {
            paintCoverImage(*painter, g.cover, *image, 6);
        } else {
            // A quiet tile holds the cover's place while it loads, where it failed, and where
            // the image proxy refused it.
            QColor tile = text;
            tile.setAlphaF(0.08f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tile);
            painter->drawRoundedRect(g.cover, 6, 6);
            // A refused cover without an address keeps its tile and starts no load.
            if (row->coverAddress) requestCover(*row);
        }
    }
    if (row->contentTextMode) {
        QColor primary = text;
        primary.setAlphaF(0.9);
        drawText(painter, g.content, primary);
    } else {
        drawText(painter, g.title, text);
        drawText(painter, g.summary, secondary);
    }

    drawStateSymbol(painter, g.stateSymbol, row->state, pal);
    // Set after the symbol, which leaves its own pen behind. The byline is already cut to its
    // rectangle's width.
    painter->setFont(layout_->footnote());
    painter->setPen(secondary);
    painter->drawText(g.byline, Qt::AlignLeft | Qt::AlignVCenter, g.bylineText);
    painter->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter, g.dateText);
    if (row->opensInBrowser) drawBrowserMark(painter, g.browserMark, secondary);
    painter->restore();
}

} // namespace mornex
