/*
 * Builds a Delete/Cancel message box and asks it in one of two ways, blocking until the answer or
 * returning at once and passing the answer to a callback. Both read the result from the object
 * name of the clicked button.
 */
#include "app/coordinator/ui/DeleteConfirmation.h"

#include "app/coordinator/ui/ErrorText.h"
#include "platform/system/Constants.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace mornex {

QMessageBox* makeDeleteConfirmation(QWidget* parent, const QString& question, const QString& detail) {
    // Owned by the top-level window around `parent`, which may itself be a widget deep inside it.
    auto* box = new QMessageBox(parent ? parent->window() : nullptr);
    box->setIcon(QMessageBox::Question);
    // The window title stays short; the question itself names the item.
    box->setWindowTitle(QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Mornex")
                                                                         : QApplication::applicationDisplayName());
    box->setText(question);
    box->setInformativeText(detail);
    auto* remove = box->addButton(QString::fromStdString(localized("Delete")), QMessageBox::DestructiveRole);
    // The label is translated, so the answer is recognised by this name; changing it here alone
    // would turn every Delete into a no.
    remove->setObjectName("deleteButton");
    auto* cancel = box->addButton(QString::fromStdString(localized("Cancel")), QMessageBox::RejectRole);
    // Enter on the freshly opened box, Escape or closing it all count as Cancel.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    giveReadingWidth(box);
    return box;
}

bool confirmDeletion(QWidget* parent, const QString& question, const QString& detail) {
    QMessageBox* box = makeDeleteConfirmation(parent, question, detail);
    box->exec();
    // Read before the box is deleted, since the buttons go with it.
    const bool yes = box->clickedButton() && box->clickedButton()->objectName() == "deleteButton";
    delete box;
    return yes;
}

void confirmDeletion(QWidget* parent, const QString& question, const QString& detail, std::function<void(bool)> answer) {
    QMessageBox* box = makeDeleteConfirmation(parent, question, detail);
    // Nobody waits for this box, so it frees itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() && box->clickedButton()->objectName() == "deleteButton");
    });
    box->open();
}

} // namespace mornex
