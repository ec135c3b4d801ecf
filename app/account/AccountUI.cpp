/*
 * Builds the warning alerts and loads the bundled images for the account windows. Each alert comes
 * from one factory, gets its buttons from the caller and is then opened without waiting, so an
 * answer arrives later through a callback. Images go through one loader that registers the
 * compiled-in resources on first use.
 */
#include "app/account/AccountUI.h"

#include "app/coordinator/ui/ErrorText.h"
#include "platform/system/Constants.h"
#include "platform/system/PaletteIcon.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

// Q_INIT_RESOURCE declares a function of the global namespace, so it cannot be used inside
// mornex::account.
static void initAccountResources() { Q_INIT_RESOURCE(account); }

namespace mornex::account {

namespace {

QByteArray resource(const QString& path) {
    // The static makes the registration run once, before the first file is opened. A path that
    // cannot be opened gives empty bytes, not an error.
    static const bool loaded = (initAccountResources(), true);
    (void)loaded;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QPixmap renderSVG(const QByteArray& svg, int size) {
    QSvgRenderer renderer(svg);
    QPixmap pixmap(size, size);
    // A new pixmap holds undefined pixels; without the fill they would show wherever the drawing
    // leaves gaps.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

// The box deletes itself once closed, so callers must neither delete it nor keep the pointer.
QMessageBox* makeAlert(QWidget* parent, const std::string& message, const std::string& informativeText) {
    auto* box = new QMessageBox(parent ? parent->window() : nullptr);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromStdString(message));
    box->setInformativeText(QString::fromStdString(informativeText));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks only the parent's window; with no parent there is none to block, so
    // the whole application is.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

} // namespace

void confirm(QWidget* parent, const std::string& message, const std::string& informativeText,
             std::function<void(bool)> answer) {
    auto* box = makeAlert(parent, message, informativeText);
    auto* yes = box->addButton(QString::fromStdString(localized("Yes")), QMessageBox::AcceptRole);
    auto* cancel = box->addButton(QString::fromStdString(localized("Cancel")), QMessageBox::RejectRole);
    // What is asked here loses data: Return and Escape both leave it as it is.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The signal comes for every way of closing the box, so Escape reports false as Cancel does.
    // The box still exists here, because Qt puts off the deletion until control is back in the
    // event loop.
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() == yes);
    });
    box->open();
}

void showAlert(QWidget* parent, const std::string& message, const std::string& informativeText, const std::string& button) {
    auto* box = makeAlert(parent, message, informativeText);
    // The button text is a key for localized, so callers pass the untranslated word.
    box->addButton(QString::fromStdString(localized(button)), QMessageBox::AcceptRole);
    box->open();
}

void presentError(QWidget* parent, const std::exception_ptr& error, const std::string& button) {
    if (!error) return;
    const auto text = errorText(error);
    showAlert(parent, text.message, text.informative, button);
}

QIcon symbolImage(const std::string& name) {
    return paletteIcon(resource(":/account/" + QString::fromStdString(name) + ".svg"));
}

QPixmap appIcon(int size) { return renderSVG(resource(":/account/vado-icon.svg"), size); }

} // namespace mornex::account
