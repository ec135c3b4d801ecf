#include "app/sheets/feedinfo/FeedInfoController.h"

#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "Networking/FeedsManager/FeedsManager+Push.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/PopoverDismissal.h"
#include "app/sheets/common/SheetAlerts.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"
#include "platform/system/FeedIcon.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/PlatformServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

const VIZidivuviv::HVLogger& feedInfoLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "SidebarVC");
    return log;
}

constexpr int kIconSize = 16;
constexpr const char* kNone = "None";

QString errorTitle() { return localizedText("An Error Occurred"); }

// The icon clipped to rounded corners, or a dashed square when there is none (a feed without a title).
QPixmap iconPixmap(const QImage& image, qreal ratio) {
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, kIconSize, kIconSize);
    if (image.isNull()) {
        QPen pen(QColor(128, 128, 128));
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 3, 3);
        return pixmap;
    }
    QPainterPath clip;
    clip.addRoundedRect(rect, 3, 3);
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto scaled = image.size().scaled(QSize(kIconSize, kIconSize), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF((kIconSize - scaled.width()) / 2.0, (kIconSize - scaled.height()) / 2.0), scaled), image);
    return pixmap;
}

struct StoredFolder {
    std::int64_t folderID = 0;
    std::string title;
};

// The folder the stored feed is in now, as the store has it.
std::optional<StoredFolder> storedFolder(std::int64_t feedID) {
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    return context->performAndWait([&]() -> std::optional<StoredFolder> {
        auto feed = Plinth::FeedsStore::shared().feed(feedID, *context);
        auto folder = feed ? feed->folder() : nullptr;
        if (!folder || folder->folderID() == 0) return std::nullopt;
        return StoredFolder{folder->folderID(), folder->title().value_or("")};
    });
}

} // namespace

bool usesPushNotifications(bool hubSubscribed, std::int16_t rpcCount) {
    // Without push on this system such a feed notifies through the local switch.
    return RemoteNotifications::shared()->isAvailable() && (hubSubscribed || rpcCount >= 3);
}

void persistFeedLocalSettings(const Plinth::TUFeed& feed) {
    assertMainThread();
    auto view = Plinth::PersistenceController::shared()->viewContext();
    auto record = std::dynamic_pointer_cast<Plinth::FeedMO>(feed.getSourceObject(*view));
    if (!record) return;
    try {
        auto meta = record->metadata();
        if (!meta) {
            meta = view->insertNew<Plinth::FeedLocalMeta>();
            record->setMetadata(meta);
        }
        // The switches only: the feed's name and service data may have changed since the value was made.
        meta->setPushNotifications(feed.metadata->pushNotifications);
        meta->setLocalNotifications(feed.metadata->localNotifications);
        meta->setAutoFullText(feed.metadata->autoFullText);
        meta->setOpensInBrowser(feed.metadata->opensInBrowser);
        view->saveIfNeeded();
    } catch (const std::exception& e) {
        feedInfoLogger().error("Failed to save updated local metadata info for " + std::to_string(feed.feedID) + "; " +
                       feed.displayTitle() + ": " + errorDescription(e));
    }
}

FeedInfoController::FeedInfoController(std::shared_ptr<Plinth::TUFeed> feed, std::shared_ptr<BaseCoordinator> coordinator,
                                       QWidget* parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), feed_(std::move(feed)), coordinator_(std::move(coordinator)),
      usesPush_(usesPushNotifications(feed_->hubSubscribed, feed_->rpcCount)), iconView_(new QLabel(this)),
      titleLabel_(new QLabel(QString::fromStdString(feed_->displayTitle()), this)),
      notificationSwitch_(new QCheckBox(localizedText(usesPush_ ? "Push Notifications" : "Local Notifications"), this)),
      autoFullTextSwitch_(new QCheckBox(localizedText("Auto Full-Text"), this)),
      opensInBrowserSwitch_(new QCheckBox(localizedText("Opens in Browser"), this)), folderPicker_(new QComboBox(this)) {
    assertMainThread();
    setObjectName("FeedInfoController");
    // What a screen reader calls the popover as it opens: the feed's and the popover's names.
    setWindowTitle(QString::fromStdString(feed_->displayTitle()) + QStringLiteral(" — ") + localizedText("Feed Info"));
    setAttribute(Qt::WA_DeleteOnClose);
    giveMenuLook(this);

    auto font = titleLabel_->font();
    font.setBold(true);
    titleLabel_->setFont(font);
    iconView_->setFixedSize(kIconSize, kIconSize);
    auto* header = new QHBoxLayout;
    header->addWidget(iconView_, 0, Qt::AlignVCenter);
    header->addWidget(titleLabel_, 1, Qt::AlignVCenter);

    folderPicker_->setMaximumWidth(200);
    auto* folderRow = new QFormLayout;
    folderRow->addRow(localizedText("Folder"), folderPicker_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(header);
    for (auto* box : {notificationSwitch_, autoFullTextSwitch_, opensInBrowserSwitch_}) layout->addWidget(box);
    layout->addLayout(folderRow);

    showSwitches();
    const auto& folder = feed_->folder;
    showFolder(folder && folder->folderID != 0 ? std::optional(folder->folderID) : std::nullopt);
    loadIcon();

    // Changes made by the user only: the popover's own corrections are made with signals blocked.
    connect(notificationSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (usesPush_) return pushChanged(on);
        feed_->metadata->setLocalNotifications(on);
        persistFeedMetadataChanges();
    });
    connect(autoFullTextSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        feed_->metadata->setAutoFullText(on);
        persistFeedMetadataChanges();
    });
    connect(opensInBrowserSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        feed_->metadata->setOpensInBrowser(on);
        persistFeedMetadataChanges();
    });
    connect(folderPicker_, &QComboBox::currentIndexChanged, this, [this] { changeFolder(); });
    // Transient: Escape or a click anywhere but in the popover or the alerts it opened closes
    // it. (A popup window would close as soon as one of its alerts opens.)
    new PopoverDismissal(this, [this] { close(); });
}

void FeedInfoController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) close();
    else QFrame::keyPressEvent(event);
}

void FeedInfoController::closeEvent(QCloseEvent* event) {
    QFrame::closeEvent(event);
    // Closed with the keyboard in it: the keyboard goes back to the feed's row.
    if (event->isAccepted() && isActiveWindow() && returnFocus_) {
        returnFocus_->activateWindow();
        returnFocus_->setFocus(Qt::PopupFocusReason);
    }
}

FeedInfoController::~FeedInfoController() = default;

void FeedInfoController::persistFeedMetadataChanges() { persistFeedLocalSettings(*feed_); }

std::string FeedInfoController::folderID() const {
    return folderPicker_->currentData().toString().toStdString();
}

void FeedInfoController::showSwitches() {
    const auto& meta = *feed_->metadata;
    const std::pair<QCheckBox*, bool> states[] = {
        {notificationSwitch_, usesPush_ ? meta.pushNotifications : meta.localNotifications},
        {autoFullTextSwitch_, meta.autoFullText},
        {opensInBrowserSwitch_, meta.opensInBrowser},
    };
    for (const auto& [box, on] : states) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
}

void FeedInfoController::showFolder(std::optional<std::int64_t> folderID) {
    const QSignalBlocker quiet(folderPicker_);
    folderPicker_->clear();
    folderPicker_->addItem(localizedText(kNone), QString(kNone));
    int selected = 0;
    for (const auto& folder : coordinator_->folders()) {
        folderPicker_->addItem(QString::fromStdString(folder->title().value_or("")), QString::number(folder->folderID()));
        if (folderID == folder->folderID()) selected = folderPicker_->count() - 1;
    }
    folderPicker_->setCurrentIndex(selected);
}

void FeedInfoController::loadIcon() {
    const qreal ratio = devicePixelRatioF();
    // The letter avatar stands for a favicon that is missing, loading or failed.
    iconView_->setPixmap(iconPixmap(defaultFavicon(feedIconSource(*feed_), QSize(kIconSize, kIconSize), ratio), ratio));
    if (!feed_->faviconURI) return;
    QPointer<QLabel> view = iconView_;
    ImageLoader::shared()->load(*feed_->faviconURI, 0, nullptr, [view, ratio](const ImageLoadResult& result) {
        if (view && !result.image.isNull()) view->setPixmap(iconPixmap(result.image, ratio));
    });
}

void FeedInfoController::pushChanged(bool on) {
    feed_->metadata->setPushNotifications(on);
    // Registration and subscription run side by side; the subscription does not wait for it.
    if (!RemoteNotifications::shared()->isRegisteredForRemoteNotifications())
        coordinator_->registerForNotifications([](std::exception_ptr, bool) {}, true);

    const auto feedID = feed_->feedID;
    auto feed = feed_;
    QPointer<FeedInfoController> weak = this;
    // A quit waits from here until the switch is stored.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [feedID, on, edit] {
            const UserEdit::OnThisThread sending(edit);
            auto& client = FeedsManager::shared();
            if (on ? subscribeToPush(client, feedID) : unsubscribeFromPush(client, feedID)) return true;
            // A "no" can mean the service already had it so (a feed it no longer pushes
            // answers an unsubscription with 404): what it holds now decides.
            const auto pushed = getPushSubscriptions(client);
            return (std::find(pushed.begin(), pushed.end(), feedID) != pushed.end()) == on;
        },
        [feed, weak, on, edit](std::optional<bool> accepted, std::exception_ptr error) {
            const bool ok = !error && accepted.value_or(false);
            // A refused or failed change: the switch shows what holds at the service. The
            // correction is no change of the user's, so it sends nothing.
            if (!ok) feed->metadata->setPushNotifications(!on);
            persistFeedLocalSettings(*feed);
            if (ok || !weak) return;
            weak->showSwitches();
            if (error) return presentErrorAlert(weak, error, errorTitle());
            presentErrorAlert(weak,
                              localized(on ? "The service did not turn on push notifications for this feed."
                                           : "The service did not turn off push notifications for this feed."),
                              errorTitle());
        });
}

void FeedInfoController::changeFolder() {
    assertMainThread();
    const auto chosen = folderID();
    const auto& current = feed_->folder;
    const std::int64_t currentID = current ? current->folderID : 0;  // 0: in no folder
    const auto feedID = feed_->feedID;
    const auto title = feed_->displayTitle();
    auto coordinator = coordinator_;

    std::function<void()> work;
    if (chosen == kNone) {
        work = [coordinator, feedID, title] {
            // The store knows best which folder to leave: an earlier move may have just ended.
            const auto folder = storedFolder(feedID);
            if (!folder) return;
            feedInfoLogger().info("Removing " + title + " from its folder: " + folder->title);
            // The store follows only when the service agreed.
            if (updateFolder(FeedsManager::shared(), folder->folderID, std::nullopt, std::nullopt,
                             std::vector<std::int64_t>{feedID}))
                coordinator->removeFeedFromFolder(feedID, folder->folderID);
        };
    } else {
        std::shared_ptr<Plinth::FolderMO> target;
        for (const auto& folder : coordinator_->folders())
            if (std::to_string(folder->folderID()) == chosen) {
                target = folder;
                break;
            }
        if (!target) {
            feedInfoLogger().warning("Moving " + title + " to folder, but folder not found for id: " + chosen);
            return;
        }
        const auto folderID = target->folderID();
        if (currentID == folderID) return;
        feedInfoLogger().info("Moving " + title + " to folder: " + target->title().value_or(""));
        work = [coordinator, feedID, folderID] { coordinator->addFeedToFolder(feedID, folderID); };
    }

    struct Outcome {
        std::exception_ptr error;
        std::optional<std::int64_t> folderID;
    };
    auto feed = feed_;
    QPointer<FeedInfoController> weak = this;
    const auto generation = ++folderChanges_;
    // A quit waits for the move from here, also while it waits for a worker.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [work = std::move(work), feedID, edit] {
            const UserEdit::OnThisThread sending(edit);
            Outcome outcome;
            try {
                work();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            if (auto folder = storedFolder(feedID)) outcome.folderID = folder->folderID;
            return outcome;
        },
        [feed, coordinator, weak, title, generation, edit](std::optional<Outcome> outcome, std::exception_ptr error) {
            if (!error && outcome) error = outcome->error;
            // Whatever the service said, the value and the picker follow the store.
            const auto actual = outcome ? outcome->folderID : std::nullopt;
            auto record = actual ? coordinator->folder(*actual) : nullptr;
            feed->folder = record ? Plinth::TUFolder::with(*record) : nullptr;
            if (error) feedInfoLogger().error("Move folder operation failed for " + title + " : " + errorDescription(error));
            if (!weak) return;
            // A later choice of the user's is still under way: its own end sets the picker.
            if (generation == weak->folderChanges_ &&
                weak->folderID() != (actual ? std::to_string(*actual) : std::string(kNone)))
                weak->showFolder(actual);
            if (error) presentErrorAlert(weak, error, errorTitle());
        });
}

FeedInfoController* showFeedInfo(std::shared_ptr<Plinth::TUFeed> feed, std::shared_ptr<BaseCoordinator> coordinator,
                                  QWidget* anchorView, const QRect& anchorRect) {
    assertMainThread();
    auto* popover = new FeedInfoController(std::move(feed), std::move(coordinator), anchorView);
    popover->adjustSize();
    auto at = anchorView ? anchorView->mapToGlobal(QPoint(anchorRect.right(), anchorRect.center().y()))
                         : QPoint(0, popover->height() / 2);
    at.ry() -= popover->height() / 2;
    if (auto* screen = anchorView ? anchorView->screen() : nullptr) {
        const auto area = screen->availableGeometry();
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - popover->height())));
    }
    popover->move(at);
    popover->show();
    // It takes the keyboard on its first control (the desktop leaves a window of this kind
    // without it), and gives it back to the row's list when it closes.
    QWidget* list = anchorView;
    while (list && !(list->focusPolicy() & Qt::TabFocus)) list = list->parentWidget();
    popover->returnFocus_ = list;
    popover->activateWindow();
    popover->notificationSwitch()->setFocus(Qt::PopupFocusReason);
    return popover;
}

} // namespace mornex
