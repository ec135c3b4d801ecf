#pragma once

// The feed info popover: one feed's icon and title, its local settings (notifications,
// automatic full text, opening in the browser) and its folder. Every change takes effect at
// once: settings are saved to the store, the push switch subscribes or unsubscribes the feed
// at the service, a folder change goes to the service and then the store. A change the
// service refuses or that fails turns its control back to what holds and says why.
// Requests already under way finish after the popover closes; their alerts are then not
// shown. Main thread.

#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;

namespace Plinth {
class TUFeed;
}

namespace mornex {

class BaseCoordinator;

// The switch the popover shows for notifications: server push for a feed whose hub
// subscription is active or that the service reports 3 or more for, local ones otherwise
// and wherever push cannot reach this system.
bool usesPushNotifications(bool hubSubscribed, std::int16_t rpcCount);

// Writes the value's four local switches into its stored feed in the view context and saves;
// nothing when the feed is no longer stored. A failed save is logged.
void persistFeedLocalSettings(const Plinth::TUFeed& feed);

class FeedInfoController : public QFrame {
    Q_OBJECT
public:
    FeedInfoController(std::shared_ptr<Plinth::TUFeed> feed, std::shared_ptr<BaseCoordinator> coordinator,
                       QWidget* parent = nullptr);
    ~FeedInfoController() override;

    const std::shared_ptr<Plinth::TUFeed>& feed() const { return feed_; }
    void persistFeedMetadataChanges();

    // "None", or the chosen folder's id as decimal text.
    std::string folderID() const;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* iconView() const { return iconView_; }
    QCheckBox* notificationSwitch() const { return notificationSwitch_; }
    QCheckBox* autoFullTextSwitch() const { return autoFullTextSwitch_; }
    QCheckBox* opensInBrowserSwitch() const { return opensInBrowserSwitch_; }
    QComboBox* folderPicker() const { return folderPicker_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend FeedInfoController* showFeedInfo(std::shared_ptr<Plinth::TUFeed>, std::shared_ptr<BaseCoordinator>, QWidget*,
                                            const QRect&);
    void pushChanged(bool on);
    void changeFolder();
    // Lists the coordinator's folders and selects the one with `folderID` ("None" for none).
    void showFolder(std::optional<std::int64_t> folderID);
    void showSwitches();
    void loadIcon();

    std::shared_ptr<Plinth::TUFeed> feed_;
    std::shared_ptr<BaseCoordinator> coordinator_;
    bool usesPush_;
    std::uint64_t folderChanges_ = 0;
    QLabel* iconView_;
    QLabel* titleLabel_;
    QCheckBox* notificationSwitch_;
    QCheckBox* autoFullTextSwitch_;
    QCheckBox* opensInBrowserSwitch_;
    QComboBox* folderPicker_;
    QPointer<QWidget> returnFocus_;
};

// Opens the popover for `feed` beside the right edge of `anchorRect` (in `anchorView`'s
// coordinates), with the keyboard on its first control; it closes when the user clicks
// elsewhere and deletes itself, and a close with the keyboard in it gives the keyboard back to
// the anchor's list.
FeedInfoController* showFeedInfo(std::shared_ptr<Plinth::TUFeed> feed, std::shared_ptr<BaseCoordinator> coordinator,
                                 QWidget* anchorView, const QRect& anchorRect);

} // namespace mornex
