#include "app/shell/SearchPopover.h"

#include <QVBoxLayout>

namespace mornex {

SearchPopover::SearchPopover(QWidget* parent) : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName("searchPopover");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    setMinimumSize(320, 120);
}

void SearchPopover::setContent(QWidget* content) {
    if (content_) content_->deleteLater();
    content_ = content;
    if (content) layout()->addWidget(content);
}

void SearchPopover::showRelativeTo(QWidget* anchor) {
    emit willShow();
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height()));
    move(std::max(0, below.x()), below.y());
    show();
}

void SearchPopover::performClose() { hide(); }

} // namespace mornex
