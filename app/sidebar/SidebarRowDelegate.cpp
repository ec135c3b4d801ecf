/*
 * Draws and sizes the sidebar's rows and places the line editor that renames them. Painting starts
 * from the tree node held in the index: the style's row panel comes first, then either a group
 * heading, which ends the work early, or an icon, a counter or note, and the title. Items at the
 * right edge are placed before the title, which is cut to the width they leave. The counter's text
 * and rectangle are computed by helpers that the editor's placement also uses, so an open editor
 * stops where the badge starts.
 */
#include "app/sidebar/SidebarRowDelegate.h"

#include "app/coordinator/ui/FocusFrame.h"
#include "app/sidebar/SidebarModel.h"

#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/system/FeedIcon.h"
#include "platform/system/LetterAvatar.h"
#include "platform/system/RowColors.h"
#include "platform/system/SymbolPixmap.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace mornex {

namespace {

constexpr int iconSize = 16;
constexpr int gap = 4;

// The cast is unchecked, so the index must come from a model that stores SidebarNode pointers in
// its indexes; a proxy model's index would be misread. An invalid index gives null, which the
// callers test for.
const SidebarNode* nodeOf(const QModelIndex& index) {
    return static_cast<const SidebarNode*>(index.internalPointer());
}

QColor tint(const SidebarNode& node, const QPalette& palette) {
    // Dark is judged from the palette handed in, not from a system setting: lightness runs from 0
    // to 255, and a window colour below 128 counts as dark.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (node.tintColor) {
    case SidebarTint::blue: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case SidebarTint::red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case SidebarTint::orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case SidebarTint::accent: {
        // The accent of a dark palette can be a dark blue: lifted until it reads on the rows.
        // The accent stays when the list has no focus, as the symbol's colour.
        const QColor base = palette.color(QPalette::Base);
        return visibleColorAgainst(palette.color(QPalette::Active, QPalette::Highlight), base, dark, base, 0.3);
    }
    case SidebarTint::none: break;
    }
    return palette.color(QPalette::Text);
}

// The feed's favicon once loaded, else its letter avatar (null when it has no title).
QImage feedIcon(const SidebarNode& node, const QWidget* view) {
    // Null for a node that stands for something other than a feed, or for nothing; the empty image
    // then makes paint() fall back to a symbol.
    auto feed = std::dynamic_pointer_cast<Plinth::FeedMO>(node.representedObject);
    if (!feed) return {};
    // The letters of the name the row shows: a rename shows in the row before the record has it.
    FeedIconSource source = feedIconSource(*feed);
    source.displayTitle = node.title;
    // The callback can outlive this call and the view. QPointer turns null when the view is
    // destroyed, and the cast below then yields null, so nothing is repainted.
    QPointer<QWidget> repaint(const_cast<QWidget*>(view));
    return feedIconImage(
        source, QSize(iconSize, iconSize), 64, Plinth::FEED_ICON_PROXY_BASE(),
        [repaint] {
            // Rows are drawn on the viewport, so updating the view itself would not redraw them.
            // No index is kept, as rows may have moved by then; the whole viewport is refreshed.
            if (auto* v = qobject_cast<QAbstractItemView*>(repaint.data())) v->viewport()->update();
        },
        view ? view->devicePixelRatioF() : 1.0);
}

} // namespace

// Empty text is the one sign for "no counter": counterRect() turns it into a null rectangle, and
// the title and the editor then take the space.
QString SidebarRowDelegate::counterText(const QModelIndex& index) const {
    if (index.data(SidebarModel::UnreadableRole).toBool()) return {};
    const auto value = index.data(SidebarModel::CounterRole).toULongLong();
    if (value == 0 || relaxMode) return {};
    return QString::number(value);
}

// Places the badge 6 pixels from the row's right end. In a row from x 0 to 199, text 14 wide gives
// a width of 26 and a left edge of 199 - 26 - 6 = 167, so the badge covers 167 to 192.
QRect SidebarRowDelegate::counterRect(const QStyleOptionViewItem& option, const QString& text) const {
    if (text.isEmpty()) return {};
    QFont font = option.font;
    // The same scale as the counter's font in paint(); if they differ, the text no longer fits the
    // badge measured here.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const int width = QFontMetrics(font).horizontalAdvance(text) + 12;
    const int height = QFontMetrics(font).height() + 2;
    return QRect(option.rect.right() - width - 6, option.rect.center().y() - height / 2 + 1, width, height);
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* node = nodeOf(index);
    if (!node) return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Text and icon are emptied because both are painted by hand below; the style supplies just
    // the row's background and selection.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    // A heading with the keyboard is ringed round its title, below: the style's ring round the
    // row runs through the title at the row's foot.
    const bool ringedHeading = node->isGroup() && (opt.state & QStyle::State_HasFocus) && widget && widget->hasFocus();
    if (node->isGroup()) opt.state &= ~QStyle::State_HasFocus;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette palette = rowPalette(option);
    const QColor textColor = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On the accent's fill a symbol takes the text's colour; on the grey of a list without the
    // focus it keeps its own.
    const bool onAccent = selected && palette.currentColorGroup() == QPalette::Active;
    painter->save();
    if (node->isGroup()) {
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        const QString title = QString::fromStdString(node->title);
        // The title sits at the foot of the heading, 4 pixels above the edge, so the extra height
        // of a heading becomes space above it.
        const QRect titleArea = option.rect.adjusted(gap, 0, -gap, -4);
        painter->drawText(titleArea, Qt::AlignLeft | Qt::AlignBottom, title);
        if (ringedHeading) {
            const QRect drawn = QFontMetrics(font).boundingRect(titleArea, Qt::AlignLeft | Qt::AlignBottom, title);
            // Clipped to the row, since a ring reaching outside would paint over the neighbouring
            // rows.
            drawFocusFrame(painter, drawn.adjusted(-gap - 4, -5, 8, 5) & option.rect, palette);
        }
        painter->restore();
        return;
    }

    // The +1 makes up for center() rounding down: a 26 pixel row at y 0 has its centre at 12, so
    // the icon covers 5 to 20, with 5 pixels free on both sides.
    const QRect iconRect(option.rect.left() + gap, option.rect.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    // A node with a symbol name never asks for a favicon. One without either gets the dashed
    // square in the placeholder colour.
    const QImage favicon = node->imageName ? QImage() : feedIcon(*node, option.widget);
    if (!favicon.isNull()) {
        paintFeedIcon(*painter, iconRect, favicon);
    } else {
        const std::string symbol = node->imageName.value_or("square.dashed");
        const QColor iconColor = node->imageName ? tint(*node, palette) : palette.color(QPalette::PlaceholderText);
        painter->drawPixmap(iconRect, symbolPixmap(symbol, onAccent ? textColor : iconColor, iconSize,
                                                    painter->device()->devicePixelRatioF()));
    }

    const QString counter = counterText(index);
    const QRect badge = counterRect(option, counter);
    if (!badge.isNull()) {
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setRenderHint(QPainter::Antialiasing);
        // The fill is the row's own text colour at 12 percent, so the badge shows on plain and
        // selected rows alike.
        QColor fill = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        fill.setAlphaF(0.12f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(badge, badge.height() / 2.0, badge.height() / 2.0);
        painter->setFont(font);
        painter->setPen(selected ? textColor : palette.color(QPalette::PlaceholderText));
        painter->drawText(badge, Qt::AlignCenter, counter);
    }

    // The last pixel the title may use. It moves left as the badge or the note takes its space.
    int right = badge.isNull() ? option.rect.right() - gap : badge.left() - gap;
    if (index.data(SidebarModel::UnreadableRole).toBool()) {
        // In place of a counter: a smart folder whose search this client can't read.
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        const QString note = QStringLiteral("can't be shown here");
        // At most half the row, so the title keeps some room: in a row 200 wide the note is elided
        // beyond 100 pixels. No badge competes with it, as counterText() is empty for these rows.
        const int width = std::min(QFontMetrics(font).horizontalAdvance(note), option.rect.width() / 2);
        const QRect noteRect(right - width, option.rect.top(), width, option.rect.height());
        painter->setFont(font);
        painter->setPen(selected ? textColor : palette.color(QPalette::PlaceholderText));
        painter->drawText(noteRect, Qt::AlignRight | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(note, Qt::ElideRight, width));
        right = noteRect.left() - gap;
    }
    // QRect's right() is the last pixel inside, hence the +1. With a row from 0 to 199 and no
    // badge, the icon ends at 19 and the limit is 195, so the title starts at 24 and is 195 - 19 -
    // 4 = 172 wide.
    const QRect titleRect(iconRect.right() + 1 + gap, option.rect.top(), right - iconRect.right() - gap, option.rect.height());
    painter->setFont(option.font);
    painter->setPen(textColor);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(QString::fromStdString(node->title), Qt::ElideRight, titleRect.width()));
    painter->restore();
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* node = nodeOf(index);
    const int height = node && node->isGroup() ? headerHeight : rowHeight;
    // The width falls back to 200 when the option carries no rectangle yet; the height depends
    // only on the kind of node.
    return {option.rect.width() > 0 ? option.rect.width() : 200, height};
}

QWidget* SidebarRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    // The parent owns the editor. Filling it and writing the text back stay with
    // QStyledItemDelegate, whose methods for that are not overridden.
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    return editor;
}

void SidebarRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    const QRect badge = counterRect(option, counterText(index));
    // The same left edge as the title in paint(), so the text does not jump sideways when editing
    // starts. Change the two together.
    const int left = option.rect.left() + gap + iconSize + gap;
    const int right = badge.isNull() ? option.rect.right() - gap : badge.left() - gap;
    editor->setGeometry(left, option.rect.top() + 2, right - left, option.rect.height() - 4);
}

} // namespace mornex
