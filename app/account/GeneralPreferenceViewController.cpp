/*
 * Builds the General settings pane and carries out its commands. The pane keeps no copy of the
 * plain settings: their controls are bound to getters and setters that go straight to the stored
 * keys, and two setters also pass the change on, to the sync task or the app badge. loadView
 * creates the widgets, viewWillAppear then fills in the account, and the tap handlers start the
 * longer work through the coordinator. Answers can arrive after the pane is gone, so those
 * callbacks reach it through a QPointer and use their own copy of the coordinator handle for work
 * that must still finish.
 */
#include "app/account/GeneralPreferenceViewController.h"

#include "app/coordinator/ui/DeleteConfirmation.h"
#include "app/coordinator/ui/ErrorText.h"

#include "app/account/AccountUI.h"
#include "app/account/LoginController.h"
#include "app/account/PaneControls.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/tasks/SyncTask.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/PlatformServices.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace mornex::account {

using VIZidivuviv::assertMainThread;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// The coordinator in the environment is used without a null check throughout, so it must be set.
// showResetSheet may be empty: the reset account button is then disabled.
GeneralPreferenceViewController::GeneralPreferenceViewController(PreferencesEnvironment environment)
    : PreferencePane("general", "General", "gearshape", "General Settings"), environment_(std::move(environment)) {}

std::string GeneralPreferenceViewController::refreshInterval() const { return Keys::macKeyRefreshFeeds().value(); }

void GeneralPreferenceViewController::setRefreshInterval(const std::string& value) {
    Keys::macKeyRefreshFeeds().setValue(value);
    // No sync task need be registered. The stored value is then the whole effect of the change.
    if (auto sync = SyncTask::registered()) sync->refreshIntervalChanged();
}

bool GeneralPreferenceViewController::openBrowserInBackground() const {
    return Keys::macKeyOpensBrowserInBackground().value();
}

void GeneralPreferenceViewController::setOpenBrowserInBackground(bool value) {
    Keys::macKeyOpensBrowserInBackground().setValue(value);
}

bool GeneralPreferenceViewController::badgeAppIconPreference() const { return Keys::badgeAppIconPreference().value(); }

void GeneralPreferenceViewController::setBadgeAppIconPreference(bool value) {
    Keys::badgeAppIconPreference().setValue(value);
    // The setting is written first, so the badge is updated with the new value already in place.
    environment_.coordinator->updateAppBadge();
}

// The same flag drives the button's title and its enabled state, so a registered app shows a
// disabled button with an "Enabled" title.
bool GeneralPreferenceViewController::canEnableNotifications() const {
    return !environment_.coordinator->isRegisteredForNotifications;
}

std::string GeneralPreferenceViewController::notificationsButtonTitle() const {
    const bool enabled = environment_.coordinator->isRegisteredForNotifications;
    // Where no push can arrive, what there is to enable is the desktop's own notifications.
    if (!RemoteNotifications::shared()->isAvailable())
        return localized(enabled ? "Desktop Notifications Enabled" : "Enable Desktop Notifications");
    return localized(enabled ? "Enabled" : "Enable Push Notifications");
}

// Creates the widgets that the other methods reach through the QPointer fields; until it has run
// those fields are null. The bound controls capture this as a raw pointer, so they must not
// outlive the pane. The account field stays blank here, because viewWillAppear fills it.
void GeneralPreferenceViewController::loadView(QWidget& view) {
    auto* form = paneForm(view);
    std::vector<std::string> intervals;
    // The combo box works with the raw strings of the keys, the same form that refreshInterval
    // reads and setRefreshInterval stores, so no conversion is needed either way.
    for (auto key : allRefreshIntervalKeys()) intervals.push_back(rawValue(key));
    form->addRow(q(localized("Refresh feeds:")),
                 boundComboBox("refreshInterval", intervals, [this] { return refreshInterval(); },
                               [this](const std::string& v) { setRefreshInterval(v); }));
    form->addRow(q(localized("Browser:")),
                 boundCheckBox("openBrowserInBackground", "Open links in the background",
                               [this] { return openBrowserInBackground(); }, [this](bool v) { setOpenBrowserInBackground(v); }));
    form->addRow(q(localized("Badge:")),
                 boundCheckBox("badgeAppIconPreference", "Show the unread count on the app icon",
                               [this] { return badgeAppIconPreference(); }, [this](bool v) { setBadgeAppIconPreference(v); }));

    pushButton = new QPushButton(q(notificationsButtonTitle()));
    pushButton->setObjectName("push");
    pushButton->setEnabled(canEnableNotifications());
    connect(pushButton, &QPushButton::clicked, this, &GeneralPreferenceViewController::didTapPush);
    auto* pushRow = new QHBoxLayout;
    pushRow->addWidget(pushButton);
    pushRow->addStretch(1);
    form->addRow(q(localized("Notifications:")), pushRow);

    accountID = new QLineEdit;
    accountID->setObjectName("accountID");
    accountID->setReadOnly(true);
    accountID->setMinimumWidth(300);
    form->addRow(q(localized("Account ID:")), accountID);

    auto* resetApp = new QPushButton(q(localized("Reset App…")));
    resetApp->setObjectName("resetApp");
    connect(resetApp, &QPushButton::clicked, this, &GeneralPreferenceViewController::didTapResetApp);
    resetAccountButton = new QPushButton(q(localized("Reset Account…")));
    resetAccountButton->setObjectName("resetAccount");
    // Enabled only if the environment supplied a way to show the sheet; didTapResetAccount tests
    // the same callback again before calling it.
    resetAccountButton->setEnabled(static_cast<bool>(environment_.showResetSheet));
    connect(resetAccountButton, &QPushButton::clicked, this, &GeneralPreferenceViewController::didTapResetAccount);
    deactivateButton = new QPushButton(q(localized("Delete Account…")));
    deactivateButton->setObjectName("deactivate");
    connect(deactivateButton, &QPushButton::clicked, this, &GeneralPreferenceViewController::didTapDeactivate);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);  // three separate, serious buttons: never touching
    row->addWidget(resetApp);
    row->addWidget(resetAccountButton);
    row->addWidget(deactivateButton);
    row->addStretch(1);
    form->addRow(q(localized("Danger Zone:")), row);
    // Comes after the last addRow, so the form it receives already holds the three check boxes'
    // rows.
    nameCheckBoxesByTheirText(*form);
}

// Refreshes the account row and the delete button from the coordinator's current user, so a change
// of account shows at the next appearance. Before loadView has run there is nothing to update.
// Testing accountID alone covers deactivateButton too, since loadView creates both.
void GeneralPreferenceViewController::viewWillAppear() {
    if (!accountID) return;
    auto user = environment_.coordinator->user();
    // No user at all and a user without a uuid both end as the empty string, and so take the same
    // branch below.
    const std::string identifier = user ? user->uuid().value_or("") : "";
    // Without an account there is nothing to delete.
    if (identifier.empty()) {
        accountID->setText(q(localized("Set up your account")));
        deactivateButton->setEnabled(false);
    } else {
        accountID->setText(q(identifier));
        deactivateButton->setEnabled(true);
    }
}

// Asks for notification permission and shows the outcome on the button. The button is disabled
// before the request, so a second click cannot start another one while the first is pending. An
// error enables it again for a new try; success leaves it disabled.
void GeneralPreferenceViewController::didTapPush() {
    assertMainThread();
    if (!pushButton) return;
    pushButton->setEnabled(false);
    // Turns null when the pane is destroyed, so a late answer is dropped instead of touching dead
    // widgets.
    QPointer<GeneralPreferenceViewController> self(this);
    environment_.coordinator->registerForNotifications(
        [self](std::exception_ptr error, bool allowed) {
            if (!self) return;
            if (!error && !RemoteNotifications::shared()->isAvailable()) {
                // No push registration follows here: the answer is all there is to show.
                if (allowed) {
                    if (self->pushButton) self->pushButton->setText(q(localized("Desktop Notifications Enabled")));
                    return;
                }
                // A refusal without push arrives with no error set. Making one here sends it down
                // the same path as a real failure: the button is enabled again and the message is
                // shown.
                error = std::make_exception_ptr(makeError(
                    localized("Desktop notifications are not available. Start a notification service or allow "
                              "notifications for Mornex in your desktop's settings."),
                    503));
            }
            if (!error) return;
            if (self->pushButton) self->pushButton->setEnabled(true);
            presentError(self->view(), error);
        },
        true);
}

// Asks first, then closes the window and resets. The text of the question depends on whether a web
// sign-in could bring the account back.
void GeneralPreferenceViewController::didTapResetApp() {
    QPointer<GeneralPreferenceViewController> self(this);
    // Captured apart from the pane, so a confirmed reset still runs if the pane has been destroyed
    // while the question was open.
    auto coordinator = environment_.coordinator;
    // Only a web sign-in finds an account again; a private ID made here is gone with the reset.
    const std::string detail =
        LoginController::isWebSignInAvailable()
            ? "All account, feeds and articles data will be deleted and you will be prompted to sign-in again."
            : "All account, feeds and articles data on this computer will be deleted. No sign-in on this computer "
              "can bring this account back: Mornex starts over with a new private ID, and this account's feeds "
              "can no longer be reached from here.";
    confirm(view(), localized("Are you sure you want to reset the app?"), localized(detail),
            [self, coordinator](bool yes) {
                if (!yes) return;
                if (self) self->view()->window()->close();
                coordinator->resetFullAccount();
            });
}

void GeneralPreferenceViewController::didTapResetAccount() {
    auto* window = view()->window();
    // The sheet needs a visible window to attach to; without one, or without the callback, the
    // click does nothing.
    if (!environment_.showResetSheet || !window || !window->isVisible()) return;
    environment_.showResetSheet(window);
}

// Deletes the account in a fixed order: confirmation, deletion on the service, removal of the
// local data, then the launch view. Local data is touched only after the service has confirmed the
// deletion or answered that it does not know the account, so a failed request leaves this computer
// as it was.
void GeneralPreferenceViewController::didTapDeactivate() {
    assertMainThread();
    auto user = environment_.coordinator->user();
    // Without an account the service is never asked, so nothing can claim it was deleted.
    if (!user || user->uuid().value_or("").empty()) return;
    QPointer<GeneralPreferenceViewController> self(this);
    auto coordinator = environment_.coordinator;
    confirmDeletion(view(), QString::fromStdString(localized("Are you sure you want to delete your account?")),
                    QString::fromStdString(localized("Accounts once deleted cannot be recovered.")),
                    [self, coordinator](bool yes) {
                if (!yes) return;
                // Disabled only after a yes, so cancelling leaves the button usable. From here
                // each path that stops early has to call reenable.
                if (self && self->deactivateButton) self->deactivateButton->setEnabled(false);
                // Does nothing once the pane or its button is gone, so the callbacks can call it
                // without checking first.
                auto reenable = [self] {
                    if (self && self->deactivateButton) self->deactivateButton->setEnabled(true);
                };
                VIZidivuviv::runAsync(
                    [coordinator] {
                        // The account was checked before the question was shown, but it can be
                        // gone by the time this runs. False then counts as not deleted: no request
                        // is sent and local data stays.
                        if (!FeedsManager::shared().userUUID()) return false;
                        return coordinator->deactivateAccount();
                    },
                    [self, coordinator, reenable](std::optional<bool> deleted, std::exception_ptr error) {
                        if (error) {
                            bool gone = false;
                            try {
                                std::rethrow_exception(error);
                            } catch (const MornexError& e) {
                                // Code 404 means the account is unknown to the service. For
                                // example, 404 sets gone and goes on to the local reset, while
                                // 500, or an exception of another type, leaves it false and ends
                                // in the alert.
                                gone = e.code() == 404;
                            } catch (...) {
                            }
                            if (!gone) {
                                reenable();
                                const auto text = errorText(error);
                                // With the pane closed the alert has no parent but is still shown,
                                // so the user learns that the account was not deleted. The
                                // informative part is joined with a space only when there is one,
                                // which avoids a trailing blank.
                                showAlert(self ? self->view() : nullptr, localized("An Error Occurred"),
                                          text.message + (text.informative.empty() ? "" : " " + text.informative));
                                return;
                            }
                            // The service no longer knows the account: it is gone all the same.
                        } else if (!deleted.value_or(false)) {
                            // An empty result counts as false here, so only an explicit true goes
                            // on to the local reset.
                            return reenable();
                        }
                        // The account is gone on the service: its local copy goes too, even
                        // when the window has been closed meanwhile.
                        VIZidivuviv::runAsync([coordinator] { coordinator->resetLocalData(); },
                                              [self, coordinator, reenable](std::exception_ptr resetError) {
                                                  if (resetError) {
                                                      // The service side is already done at this point and
                                                      // only the local removal failed. The button comes
                                                      // back for another try; should the service then
                                                      // answer 404, that try goes straight on to the local
                                                      // reset again.
                                                      reenable();
                                                      return presentError(nullptr, resetError);
                                                  }
                                                  // The weak pointer may have expired because the
                                                  // window was closed meanwhile. The cast then gives
                                                  // null, closing is skipped and the launch view is
                                                  // still shown.
                                                  if (auto controller = std::dynamic_pointer_cast<PreferencesWindowController>(
                                                          coordinator->preferencesWindowController.lock()))
                                                      controller->close();
                                                  coordinator->showLaunchVC(true);
                                              });
                    });
            });
}

} // namespace mornex::account
