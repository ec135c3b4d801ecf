/*
 * Holds a picture, derives the size it should take and paints it. A new picture passes through
 * setImage, which drops the cached sizes and asks the hosting container to hold a matching height.
 * Layout reads the size through sizeHint, and painting fits the picture into whatever size
 * results.
 */
#include "app/reader/SizedImage.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace mornex {

SizedImage::SizedImage(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
}

void SizedImage::setImage(const QImage& image, int frames) {
    image_ = image;
    auto* container = dynamic_cast<SizingImageContainer*>(parentWidget());
    if (frames > 0 && container) container->imageIsAnimated();
    QPointer<SizedImage> self(this);
    // The cached sizes belong to the previous picture, so they go before the layout is told to ask
    // again.
    cachedSize_.clear();
    updateGeometry();
    if (!image_.isNull()) updateHeightConstraint();
    update();
}

void SizedImage::updateHeightConstraint() {
    auto* container = dynamic_cast<SizingImageContainer*>(parentWidget());
    // The container hears of the old height while it still holds it, then gets the new one. A
    // picture of 800 by 600 in a parent 400 wide gives 0.75 * 400 = 300.
    if (container)
        if (auto old = container->heightConstraint()) container->heightConstraintReplaced(*old);
    double ratio = double(image_.height()) / image_.width();
    double width = parentWidget() ? std::min<double>(image_.width(), parentWidget()->width()) : image_.width();
    height_ = ratio * width;
    if (container) {
        container->setHeightConstraint(height_);
        container->heightConstraintAdded(*height_);
    }
}

QSize SizedImage::intrinsicContentSize() {
    int key = width();
    if (auto it = cachedSize_.find(key); it != cachedSize_.end()) return it->second;
    if (image_.isNull()) {
        QMargins m = contentsMargins();
        return {m.left() + m.right(), m.top() + m.bottom()};
    }
    // With an outer view 420 wide, a picture of 800 by 600 becomes 400 by 300; a narrower picture
    // keeps its own width.
    double w = image_.width();
    if (parentWidget() && parentWidget()->parentWidget())
        w = std::min(w, double(parentWidget()->parentWidget()->width()) - 20);
    QSize size(static_cast<int>(w), static_cast<int>(std::ceil(image_.height() / (image_.width() / w))));
    cachedSize_[key] = size;
    return size;
}

QSize SizedImage::sizeHint() const { return const_cast<SizedImage*>(this)->intrinsicContentSize(); }

void SizedImage::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), image_);
}

} // namespace mornex
