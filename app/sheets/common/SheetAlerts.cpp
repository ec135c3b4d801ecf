/*
 * Words errors for the user and ties a dialog's closing to its controller. Message boxes and
 * sheets are opened, not run in a nested loop, so calls return at once and the widgets delete
 * themselves on close.
 */
#include "app/sheets/common/SheetAlerts.h"

#include "app/coordinator/ui/ErrorText.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"

#include <QDialog>
#include <QMessageBox>

namespace mornex {

QString localizedText(const char* english) { return QString::fromStdString(localized(english)); }

void presentErrorAlert(QWidget* parent, const std::exception_ptr& error, const QString& title) {
    if (!error || !parent) return;
    const auto text = errorText(error);
    // Untitled, the error's own message stays the headline; with title "T", message "M" and detail
    // "I", the headline is "T" above "M", a blank line and "I".
    if (title.isEmpty()) return showErrorAlert(parent, text);
    // The title leads; the sentences follow it.
    showErrorAlert(parent, ErrorText{title.toStdString(), text.message + (text.informative.empty() ? "" : "\n\n" + text.informative)});
}

void presentErrorAlert(QWidget* parent, const std::string& message, const QString& title) {
    if (!parent) return;
    const auto text = QString::fromStdString(message);
    // On the heap because the box outlives this call; an empty title moves the message up into the
    // main text.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title.isEmpty() ? text : title, QMessageBox::NoButton, parent);
    if (!title.isEmpty()) box->setInformativeText(text);
    box->addButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void openSheet(QDialog* sheet, std::shared_ptr<ViewController> controller, const std::shared_ptr<ViewController>& presenter) {
    std::weak_ptr<ViewController> weakPresenter = presenter;
    // The connection keeps the controller alive as long as the sheet, but not the presenter, whose
    // absence just skips the dismissal.
    QObject::connect(sheet, &QDialog::finished, sheet, [weakPresenter, controller] {
        if (auto p = weakPresenter.lock()) p->dismiss(controller);
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

} // namespace mornex
