/*
 * Builds the context menu for the picture under the mouse and carries out its two actions, saving
 * and copying. The menu is filled anew each time, and the download item carries the picture with
 * its content block, so the action does not depend on what the mouse is over later. Saving prefers
 * the picture loaded from the block's address and falls back on the one displayed. Either way it
 * ends in saveImage, which encodes a JPEG before it asks for a path.
 */
#include "app/reader/ArticleController.h"

#include "app/coordinator/ui/MenuMnemonics.h"

#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

namespace mornex {

namespace {
// What the "Download" item carries: the picture shown and its block.
struct ImageRepresentation {
    // The picture as displayed, used when the block has no address or loading from it gives
    // nothing.
    QImage image;
    // May be null, as it comes from a weak pointer in the cell.
    std::shared_ptr<Plinth::ArticleContent> content;
};
} // namespace

} // namespace mornex

// The macro has to stand at global scope and ahead of the first QVariant use of the type, which is
// why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(std::shared_ptr<mornex::ImageRepresentation>)

namespace mornex {

void ArticleController::menuNeedsUpdate(QMenu& menu) {
    menu.clear();
    if (!articleView_) return;
    auto* table = articleView_->tableView();
    int row = table->rowAtMouseLocation();
    // Content blocks begin at row 1, so anything below that leaves the menu empty.
    if (row < 1) return;
    auto* cell = table->rowViewAtRow(row, false);
    if (!cell) return;
    QImage image;
    std::shared_ptr<Plinth::ArticleContent> content;
    // An image cell whose picture is still null fails this test and the gallery test, and so gets
    // no menu items.
    if (auto* imageCell = dynamic_cast<MornexArticleReader::ImageCell*>(cell); imageCell && !imageCell->imageView().isNull()) {
        image = imageCell->imageView();
        content = imageCell->content.lock();
    } else if (auto* gallery = dynamic_cast<MornexArticleReader::GalleryCell*>(cell)) {
        auto* visible = gallery->visibleImageCell();
        if (!visible || visible->sizedImageView().isNull()) return;
        image = visible->sizedImageView();
        content = visible->content.lock();
    } else {
        return;
    }
    auto* download = menu.addAction(QIcon::fromTheme("document-save"), QObject::tr("Download"));
    download->setToolTip(QObject::tr("Download image"));
    download->setData(QVariant::fromValue(std::make_shared<ImageRepresentation>(ImageRepresentation{image, content})));
    std::weak_ptr<ArticleController> weak = weakSelf();
    // The action is also the context of the connection, which ends with it, so the raw pointer is
    // not used after the action is gone.
    QObject::connect(download, &QAction::triggered, download, [weak, download] {
        if (auto self = weak.lock()) self->downloadImage(download);
    });
    menu.addSeparator();
    // Sharing here is handing the picture to other applications through the clipboard.
    auto* share = menu.addAction(QIcon::fromTheme("edit-copy"), QObject::tr("Share Image"));
    QObject::connect(share, &QAction::triggered, share, [image, content] {
        // The clipboard takes ownership of the data object in setMimeData, so it is not deleted
        // here.
        auto* data = new QMimeData();
        data->setImageData(image);
        if (content && content->url()) data->setUrls({QUrl(QString::fromStdString(*content->url()))});
        QApplication::clipboard()->setMimeData(data);
    });
    assignMnemonics(&menu);
}

void ArticleController::downloadImage(QAction* item) {
    if (!item || !item->data().canConvert<std::shared_ptr<ImageRepresentation>>()) return;
    auto representation = item->data().value<std::shared_ptr<ImageRepresentation>>();
    if (!representation) return;
    const auto& content = representation->content;
    if (!content || !content->url()) {
        // Without an address there is no file name to borrow, so a random identifier in capitals
        // serves as the name.
        saveImage(representation->image, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".jpg");
        return;
    }
    QUrl url(QString::fromStdString(*content->url()));
    std::string name = url.fileName().toStdString();
    // An address whose path ends in a slash yields an empty file name.
    if (name.empty()) name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".jpg";
    auto* source = MornexArticleReader::ImageSource::shared();
    if (!source) return saveImage(representation->image, name);
    std::weak_ptr<ArticleController> weak = weakSelf();
    source->load(*content->url(), [weak, representation, name](QImage loaded) {
        // The captured representation keeps the displayed picture available until loading ends, as
        // the stand-by for a null result.
        if (auto self = weak.lock()) self->saveImage(loaded.isNull() ? representation->image : loaded, name);
    });
}

// The name is only a suggestion for the save dialog. An empty path means that no file was chosen,
// and ends the method silently.
void ArticleController::saveImage(const QImage& image, const std::string& name) {
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // The picture is converted to a format without transparency, which JPEG cannot store. A
        // failed encoding may leave partial bytes, so they are cleared and the one emptiness test
        // below covers both failures.
        if (image.isNull() || !image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 100)) jpeg.clear();
    }
    if (jpeg.isEmpty()) {
        if (beep) beep();
        return;
    }
    std::string path;
    if (savePanel) {
        path = savePanel(name);
    } else {
        QFileDialog dialog(root_, QObject::tr("Save Image"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QObject::tr("JPEG image (*.jpg *.jpeg)"));
        // In the home folder, never the process's working folder.
        dialog.setDirectory(QDir::homePath());
        dialog.selectFile(QString::fromStdString(name));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().front().toStdString();
    }
    if (path.empty()) return;
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit())
        presentError(std::make_exception_ptr(
            makeError("The image could not be saved: " + file.errorString().toStdString(), 500)));
}

} // namespace mornex
