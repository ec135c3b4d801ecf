/*
 * Keeps a folder title's validity up to date by observing the folder value, and signals only when
 * the verdict flips.
 */
#include "app/sheets/folder/NewFolderViewModel.h"

#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/model/TUFolder.h"

#include <QPointer>
#include <QString>

namespace mornex {

bool isValidFolderTitle(const std::string& title) {
    auto text = QString::fromStdString(title);
    text.replace(QChar('\n'), QChar(' '));
    // Inner blanks count: " a\nb " becomes "a b", three characters, and passes, while "ab " is
    // trimmed to two and fails.
    const auto count = graphemeCount(text.trimmed().toStdString());
    return count >= 3 && count <= 32;
}

NewFolderViewModel::NewFolderViewModel(std::shared_ptr<Plinth::TUFolder> folder, bool isEditing, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), isEditing_(isEditing) {
    isValid_ = isValidFolderTitle(folder_->title);
    // The observer holds a weak pointer, so a change arriving after this object is gone does
    // nothing.
    QPointer<NewFolderViewModel> weak = this;
    titleObservation_ = folder_->observeChanges([weak] {
        if (weak) weak->recompute();
    });
}

void NewFolderViewModel::recompute() {
    const bool valid = isValidFolderTitle(folder_->title);
    if (valid == isValid_) return;
    isValid_ = valid;
    emit isValidChanged(valid);
}

} // namespace mornex
