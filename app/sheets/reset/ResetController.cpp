/*
 * Builds the reset dialog and ties it to its ResetModelView: a toggled box calls a model setter,
 * the model settles which choices hold, and its signals repaint the boxes and switch the Reset
 * button. A click reads the kinds from the model, not from the boxes, and lets the coordinator
 * reset them on a worker. The completion either shows the error or announces success and schedules
 * the closing. Work that can outlast the dialog holds it through a QPointer and tests that before
 * use.
 */
#include "app/sheets/reset/ResetController.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/sheets/common/SheetAlerts.h"
#include "app/sheets/reset/ResetModelView.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/SettingsKeys.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {
constexpr double kCloseDelaySeconds = 0.5;
}

ResetController::ResetController(std::shared_ptr<BaseCoordinator> coordinator, QWidget* parent)
    : QDialog(parent), coordinator_(std::move(coordinator)), modelView_(new ResetModelView(this)) {
    assertMainThread();
    setObjectName("ResetController");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedText("Reset Account"));

    auto* headline = new QLabel(localizedText("Choose what to reset on the service and on this computer:"), this);
    headline->setWordWrap(true);
    customFeedsBox_ = new QCheckBox(localizedText("Custom Feed Names"), this);
    foldersBox_ = new QCheckBox(localizedText("Folders"), this);
    feedsBox_ = new QCheckBox(localizedText("Feeds"), this);
    pushBox_ = new QCheckBox(localizedText("Push Notifications"), this);
    allBox_ = new QCheckBox(localizedText("Full Account"), this);
    resetButton_ = new QPushButton(localizedText("Reset"), this);
    cancelButton_ = new QPushButton(localizedText("Cancel"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(resetButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline);
    for (auto* box : {customFeedsBox_, foldersBox_, feedsBox_, pushBox_, allBox_}) layout->addWidget(box);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    auto bind = [this](QCheckBox* box, void (ResetModelView::*setter)(bool)) {
        connect(box, &QCheckBox::toggled, modelView_, setter);
    };
    bind(customFeedsBox_, &ResetModelView::setCustomFeeds);
    bind(foldersBox_, &ResetModelView::setFolders);
    bind(feedsBox_, &ResetModelView::setFeeds);
    bind(pushBox_, &ResetModelView::setPush);
    bind(allBox_, &ResetModelView::setAll);
    connect(modelView_, &ResetModelView::choicesChanged, this, &ResetController::showChoices);
    // isValidChanged comes only after a change, so the starting state is set by hand: nothing is
    // chosen and the button starts disabled.
    resetButton_->setEnabled(modelView_->isValid());
    connect(modelView_, &ResetModelView::isValidChanged, resetButton_, &QPushButton::setEnabled);
    connect(resetButton_, &QPushButton::clicked, this, &ResetController::didClickReset);
    connect(cancelButton_, &QPushButton::clicked, this, &ResetController::didClickCancel);
}

ResetController::~ResetController() = default;

// The model may clear choices the user did not touch; the boxes follow it.
void ResetController::showChoices() {
    auto show = [](QCheckBox* box, bool v) {
        // Keeps setChecked from sending toggled back into the model. Without it, choosing the full
        // account while Folders is checked would uncheck Folders here, call setFolders(false), and
        // setSingle would clear the full account choice again.
        const QSignalBlocker quiet(box);
        box->setChecked(v);
    };
    show(customFeedsBox_, modelView_->customFeeds());
    show(foldersBox_, modelView_->folders());
    show(feedsBox_, modelView_->feeds());
    show(pushBox_, modelView_->push());
    show(allBox_, modelView_->all());
}

void ResetController::didClickReset() {
    assertMainThread();
    // A copy taken now: toggling boxes later does not alter the reset under way.
    const auto types = modelView_->resetTypes();
    if (types.empty() || !coordinator_) return;
    resetButton_->setEnabled(false);
    // The worker captures this copy and not the dialog, so the coordinator lives until the reset
    // ends even if the dialog is gone.
    auto coordinator = coordinator_;
    QPointer<ResetController> weak = this;
    VIZidivuviv::runAsync([coordinator, types] { coordinator->resetAccount(types, false); },
                          [weak](std::exception_ptr error) {
                              if (!weak) return;
                              if (error) {
                                  // The button comes back with the next change of a choice.
                                  presentErrorAlert(weak, error);
                                  return;
                              }
                              // Listeners may close the dialog here; what follows uses only weak.
                              emit weak->didReset();
                              // The clock's callback touches no widget. It posts to the main
                              // thread, and there weak is tested again because the user may have
                              // closed the dialog during the delay.
                              VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(kCloseDelaySeconds), [weak] {
                                  VIZidivuviv::postToMain([weak] {
                                      if (weak) weak->reject();
                                  });
                              });
                          });
}

void ResetController::didClickCancel() {
    // A reset under way runs to its end.
    reject();
}

ResetController* showResetSheet(QWidget* parent, std::shared_ptr<BaseCoordinator> coordinator) {
    assertMainThread();
    if (!coordinator) coordinator = MacCoordinator::sharedPointer();
    auto* sheet = new ResetController(std::move(coordinator), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once with the dialog showing. The pointer given back dangles once the
    // dialog closes, so a caller that keeps it needs a QPointer.
    sheet->open();
    return sheet;
}

} // namespace mornex
