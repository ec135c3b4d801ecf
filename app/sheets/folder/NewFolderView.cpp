/*
 * Builds the folder dialog and sends its result to the coordinator on a worker. Typing writes into
 * the folder value, the view model notices the change, and its validity signal switches the Done
 * button. Done then picks a rename or a creation, shows the busy indicator, and runs the request
 * through runAsync, whose completion either accepts the dialog or shows the error and leaves it
 * open. The dialog holds the coordinator weakly, but a running request holds it strongly until it
 * is over.
 */
#include "app/sheets/folder/NewFolderView.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/sheets/common/SheetAlerts.h"
#include "app/sheets/folder/IndicatorButton.h"
#include "app/sheets/folder/NewFolderViewModel.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

// A source object that still has a temporary ID counts as new, so Done creates a folder for it
// instead of renaming.
bool isStored(const Plinth::TUFolder& folder) {
    return folder.hasSourceObject() && !folder.sourceObjectID().isTemporaryID();
}

} // namespace

NewFolderView::NewFolderView(std::shared_ptr<Plinth::TUFolder> folder, std::weak_ptr<BaseCoordinator> coordinator,
                             QWidget* parent)
    : QDialog(parent), coordinator_(std::move(coordinator)) {
    assertMainThread();
    // Must be read before the next line moves the folder pointer away.
    const bool editing = isStored(*folder);
    viewModel_ = new NewFolderViewModel(std::move(folder), editing, this);
    setObjectName("NewFolderVC");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedText(editing ? "Edit Folder" : "New Folder"));

    headline_ = new QLabel(windowTitle(), this);
    auto font = headline_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    headline_->setFont(font);

    titleField_ = new QLineEdit(QString::fromStdString(viewModel_->folder()->title), this);
    titleField_->setPlaceholderText(localizedText("Folder Title"));
    auto* form = new QFormLayout;
    form->addRow(localizedText("Title"), titleField_);

    cancelButton_ = new QPushButton(localizedText("Cancel"), this);
    doneButton_ = new IndicatorButton("Done", this);
    doneButton_->button()->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(doneButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addLayout(form);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    setMinimumWidth(300);

    // The signal fires only when validity changes, so the starting state has to be set by hand.
    doneButton_->button()->setEnabled(viewModel_->isValid());
    connect(viewModel_, &NewFolderViewModel::isValidChanged, doneButton_->button(), &QPushButton::setEnabled);
    // Connected after the field was filled, so the initial text is not written back into the
    // folder. Each later edit goes through setTitle, which is how the view model's observer learns
    // of it.
    connect(titleField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { viewModel_->folder()->setTitle(text.toStdString()); });
    connect(doneButton_->button(), &QPushButton::clicked, this, &NewFolderView::didClickDone);
    connect(cancelButton_, &QPushButton::clicked, this, &NewFolderView::didClickCancel);
}

NewFolderView::~NewFolderView() = default;

void NewFolderView::didClickDone() {
    assertMainThread();
    auto coordinator = coordinator_.lock();
    // A click does nothing without a coordinator, during a request, or with an unacceptable title;
    // the loading check keeps one sheet from sending twice.
    if (!coordinator || doneButton_->isLoading() || !viewModel_->isValid()) return;
    const auto folder = viewModel_->folder();
    // Copied here so that the worker never reads the folder value, which the user can go on
    // editing during the request.
    const std::string title = folder->title;

    std::function<void()> work;
    if (isStored(*folder)) {
        auto view = Plinth::PersistenceController::shared()->viewContext();
        // The record is looked up and read here, on the main thread; just its folder ID and the
        // title travel to the worker.
        auto record = std::dynamic_pointer_cast<Plinth::FolderMO>(folder->getSourceObject(*view));
        // Deleted since the sheet opened: nothing to rename, and nothing is made in its place.
        if (!record) {
            presentErrorAlert(this, localized("This folder no longer exists."));
            return;
        }
        work = [coordinator, folderID = record->folderID(), title] {
            // A refusal keeps the sheet open like any other failure.
            if (!coordinator->renameFolder(folderID, title))
                throw makeError(localized("The sync service did not rename the folder. Try again later."), 500);
        };
    } else {
        work = [coordinator, title] { coordinator->createFolder(title); };
    }

    doneButton_->setLoading(true);
    // The dialog may be destroyed before the request ends, so the completion checks this pointer
    // first.
    QPointer<NewFolderView> weak = this;
    // A quit waits for the folder from here, also while it waits for a worker.
    const UserEdit edit;
    auto sent = [work = std::move(work), edit] {
        // Must stay in scope around the call to work, as it ties the edit to the worker thread for
        // that time.
        const UserEdit::OnThisThread sending(edit);
        work();
    };
    VIZidivuviv::runAsync(std::move(sent), [weak, edit](std::exception_ptr error) {
        if (!weak) return;
        // Reset before the error is shown, so that Done is usable again for another try with the
        // same text.
        weak->doneButton_->setLoading(false);
        if (error) {
            presentErrorAlert(weak, error);
            return;
        }
        weak->accept();
    });
}

void NewFolderView::didClickCancel() {
    // A request under way runs to its end.
    reject();
}

bool showNewFolderSheet(const std::shared_ptr<ViewController>& controller,
                        const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window) {
    auto folder = std::dynamic_pointer_cast<NewFolderVC>(controller);
    if (!folder || !folder->folder) return false;
    // The controller's own coordinator wins; the one passed in serves only when that is unset or
    // already gone.
    auto owner = folder->coordinator.lock() ? folder->coordinator : std::weak_ptr<BaseCoordinator>(coordinator);
    auto presenter = coordinator ? coordinator->splitVC() : nullptr;
    openSheet(new NewFolderView(folder->folder, owner, window), folder, presenter);
    return true;
}

} // namespace mornex
