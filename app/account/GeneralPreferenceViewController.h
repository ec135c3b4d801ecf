#pragma once

// The General pane: refresh interval, links in the background, the badge switch, push
// registration, the account identifier and the three destructive commands.

#include "app/account/PreferencesController.h"

#include <QPointer>

#include <string>

class QComboBox;
class QCheckBox;
class QLineEdit;
class QPushButton;

namespace mornex::account {

class GeneralPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    explicit GeneralPreferenceViewController(PreferencesEnvironment environment);

    std::string refreshInterval() const;
    // Stores the interval, then has the sync task plan its next run by it.
    void setRefreshInterval(const std::string& value);
    bool openBrowserInBackground() const;
    void setOpenBrowserInBackground(bool value);
    bool badgeAppIconPreference() const;
    void setBadgeAppIconPreference(bool value);
    bool canEnableNotifications() const;
    std::string notificationsButtonTitle() const;

    void didTapPush();
    void didTapResetApp();
    void didTapResetAccount();
    void didTapDeactivate();

    void viewWillAppear() override;

    QPointer<QLineEdit> accountID;
    QPointer<QPushButton> deactivateButton;
    QPointer<QPushButton> pushButton;
    QPointer<QPushButton> resetAccountButton;

protected:
    void loadView(QWidget& view) override;

private:
    PreferencesEnvironment environment_;
};

} // namespace mornex::account
