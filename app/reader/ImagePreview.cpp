/*
 * Shows one picture from a list of addresses: the constructor and the arrow keys both go through
 * showImage, which displays the address as text until the loaded picture replaces it.
 */
#include "app/reader/ImagePreview.h"

#include "platform/MornexArticleReader/ImageSource.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace mornex {

ImagePreview::ImagePreview(std::vector<std::string> urls, int first, QWidget* parent)
    : QDialog(parent), urls_(std::move(urls)) {
    setWindowTitle(tr("Images"));
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumSize(480, 320);
    layout->addWidget(label_);
    resize(800, 600);
    showImage(first >= 0 && first < static_cast<int>(urls_.size()) ? first : 0);
}

void ImagePreview::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Right) showImage(index_ + 1);
    else if (e->key() == Qt::Key_Left) showImage(index_ - 1);
    else QDialog::keyPressEvent(e);
}

void ImagePreview::showImage(int index) {
    if (urls_.empty()) return;
    int n = static_cast<int>(urls_.size());
    // Paging wraps at both ends: with 3 pictures, -1 gives (-1 + 3) % 3 = 2. The added n is needed
    // because % keeps the minus sign.
    index_ = ((index % n) + n) % n;
    label_->setText(QString::fromStdString(urls_[index_]));
    auto* source = MornexArticleReader::ImageSource::shared();
    if (!source) return;
    QPointer<QLabel> label(label_);
    int wanted = index_;
    QPointer<ImagePreview> self(this);
    source->load(urls_[index_], [label, self, wanted](QImage image) {
        // A load may finish after the dialog is gone or another picture was chosen; such a result
        // is dropped, and a null image leaves the address showing.
        if (!label || !self || self->index_ != wanted || image.isNull()) return;
        label->setPixmap(QPixmap::fromImage(image).scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
}

} // namespace mornex
