#pragma once

// Paints one sidebar row: the symbol (tinted) or the feed's placeholder, the title and the
// unread counter; the "Smart Folders" group as a header. Renames through a line editor.

#include <QStyledItemDelegate>

namespace mornex {

class SidebarNode;

class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 26;
    static constexpr int headerHeight = 36;

    // Counters hide while this is on.
    bool relaxMode = false;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The counter's text, or empty when the row shows none.
    QString counterText(const QModelIndex& index) const;

private:
    QRect counterRect(const QStyleOptionViewItem& option, const QString& text) const;
};

} // namespace mornex
