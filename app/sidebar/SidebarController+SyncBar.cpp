/*
 * Builds the bar at the foot of the sidebar and drives it from two inputs, sync progress and
 * whether the service can be reached. Progress above zero takes precedence; the unreachable
 * message shows only when no sync is running. syncBarShown_ holds the wanted state, the pane
 * animates the bar to it, and applyScrollInset reserves room in the list. buildSyncBar has to run
 * first, since the update methods treat missing widgets as fatal.
 */
#include "app/sidebar/SidebarController.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/sidebar/SidebarOutlineView.h"
#include "app/sidebar/SidebarPane.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mornex {

namespace {
constexpr double completeAt = 0.99;
// In seconds, unlike the two animation lengths below, which are in milliseconds.
constexpr double hideDelay = 1.5;
constexpr int groupMs = 200;
constexpr int hideMs = 475;
} // namespace

// Fills a widget supplied by the caller. The children are parented to it and go with it; the
// members set here are the ones the update methods check.
void SidebarController::buildSyncBar(QWidget* bar) {
    bar->setObjectName("syncBar");
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    bar->setFixedHeight(SidebarPane::syncBarHeight);
    auto* separator = new QFrame(bar);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setForegroundRole(QPalette::Mid);
    separator->setFixedHeight(1);
    auto* layout = new QVBoxLayout(bar);
    layout->setContentsMargins(10, 0, 10, 6);
    layout->setSpacing(2);
    layout->addWidget(separator);
    syncLabel_ = new QLabel("Syncing...", bar);
    syncLabel_->setAlignment(Qt::AlignCenter);
    syncLabel_->setForegroundRole(QPalette::PlaceholderText);
    QFont small = syncLabel_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    syncLabel_->setFont(small);
    layout->addWidget(syncLabel_);
    syncProgress_ = new QProgressBar(bar);
    // Steps of a thousandth let the indicator move more finely than the whole percent in the
    // label.
    syncProgress_->setRange(0, 1000);
    syncProgress_->setTextVisible(false);
    syncProgress_->setMaximumWidth(240);
    syncProgress_->setFixedHeight(6);
    layout->addWidget(syncProgress_, 0, Qt::AlignHCenter);
    syncBar_ = bar;
}

void SidebarController::updateSyncProgress(double progress) {
    VIZidivuviv::assertMainThread();
    if (!syncLabel_ || !syncProgress_ || !syncBar_) fatal("Sync progress arrived before the sync bar exists");
    const float percent = static_cast<float>(progress * 100);
    char number[32];
    std::snprintf(number, sizeof number, "%.f", static_cast<double>(percent));
    // The placeholder is replaced as literal text, so a translation has to contain it exactly.
    // Progress 0.25 gives "Synced 25%" and an indicator value of 250.
    syncLabel_->setText(QString::fromStdString(localized("Synced %.f%%")).replace("%.f%%", QString(number) + "%"));
    // The indicator is there only while it shows progress: at rest (off screen, but shown) a
    // screen reader heard it at every launch and after every sync ("0 percent").
    const bool showsProgress = std::round(progress * 100) >= 1;
    // At 0.004 the rounded percent is 0, so the indicator stays hidden although the bar itself is
    // shown; at 0.006 it is 1 and the indicator appears.
    if (showsProgress) syncProgress_->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * 1000));
    // At rest with the service unreachable, the message takes the place of the label text just
    // set, and the bar stays up.
    if (progress <= 0 && serviceUnreachable_) {
        showServiceStatus();
        return;
    }
    syncProgress_->setVisible(showsProgress);
    syncLabel_->setToolTip({});
    if (progress > 0) {
        if (progress >= completeAt) {
            syncLabel_->setText(QString::fromStdString(localized("Syncing Complete")));
            std::weak_ptr<bool> alive = alive_;
            // The finished bar stays for 1.5 seconds. The timer's callback posts to the main
            // thread, where alive is checked just before this is used.
            clock_->scheduleAfter(VIZidivuviv::seconds(hideDelay), [this, alive] {
                VIZidivuviv::postToMain([this, alive] {
                    if (!alive.expired()) setSyncBarHidden();
                });
            });
        }
        syncBarShown_ = true;
    } else {
        syncBarShown_ = false;
    }
    if (pane_) pane_->placeSyncBar(syncBarShown_, groupMs);
    applyScrollInset();
}

void SidebarController::updateServiceStatus(bool unreachable) {
    VIZidivuviv::assertMainThread();
    // Set before anything else, because updateSyncProgress(0) reads it: only with the flag already
    // cleared does that call hide the bar.
    serviceUnreachable_ = unreachable;
    // A running sync shows its progress; the bar follows the status once it ends.
    if (coordinator_->syncProgress() > 0) return;
    if (unreachable)
        showServiceStatus();
    else
        updateSyncProgress(0);
}

void SidebarController::showServiceStatus() {
    if (!syncLabel_ || !syncProgress_ || !syncBar_) fatal("Sync status arrived before the sync bar exists");
    syncLabel_->setText(QString::fromStdString(localized("Can't reach the sync service")));
    syncLabel_->setToolTip(QString::fromStdString(localized("Mornex tries again shortly, and at once when the network is back.")));
    syncProgress_->setVisible(false);
    syncBarShown_ = true;
    if (pane_) pane_->placeSyncBar(true, groupMs);
    applyScrollInset();
}

void SidebarController::setSyncBarHidden() {
    syncBarShown_ = false;
    if (pane_) pane_->placeSyncBar(false, hideMs);
    std::weak_ptr<bool> alive = alive_;
    // The inset is recomputed only after the 475 ms slide, so the list's room does not change
    // while the bar is still moving.
    clock_->scheduleAfter(VIZidivuviv::seconds(hideMs / 1000.0), [this, alive] {
        VIZidivuviv::postToMain([this, alive] {
            if (!alive.expired()) applyScrollInset();
        });
    });
}

void SidebarController::applyScrollInset() {
    auto* view = outline();
    if (!view) return;
    const double p = coordinator_->syncProgress();
    const bool statusShown = serviceUnreachable_ && p <= 0;
    // Room is reserved during a sync or while the message is up. Progress 0.5 gives the bar's
    // height; 1, or 0 with the service reachable, gives none.
    view->setBottomInset((p > 0 && p < 1) || statusShown ? SidebarPane::syncBarHeight : 0);
}

} // namespace mornex
