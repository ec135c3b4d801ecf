/*
 * Builds the add-feed dialog and carries out the add. An edit of the address runs through
 * updateValidity, which brings the icon preview, the Add button and the hint up to date. Add reads
 * the fields, hands them to the coordinator through runAsync, and on success has the new feed
 * shown and closes the sheet; on failure the sheet stays open with an alert. The adding_ flag bars
 * a second add meanwhile, and showNewFeedSheet links the dialog's result to the controller that
 * asked for it.
 */
#include "app/sheets/addfeed/NewFeedView.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/sheets/addfeed/NewFeedInput.h"
#include "app/sheets/common/SheetAlerts.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Constants.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/system/Constants.h"
#include "platform/system/ImageLoader.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

const VIZidivuviv::HVLogger& newFeedLogger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}

constexpr int kPreviewSize = 32;

std::string orNil(const std::optional<std::string>& text) { return text ? *text : "nil"; }

// The new feed becomes the list shown and the sidebar's selection (its row may come later).
void showAddedFeed(const std::shared_ptr<BaseCoordinator>& coordinator, std::int64_t feedID) {
    // With any other kind of coordinator the feed is still added, but no selection is made.
    auto window = std::dynamic_pointer_cast<MacCoordinator>(coordinator);
    if (!window) return;
    auto view = Plinth::PersistenceController::shared()->viewContext();
    // The feed is looked up again by its id in the view context, and nothing is selected if it is
    // not found there.
    if (auto feed = Plinth::FeedsStore::shared().feed(feedID, *view)) window->showFeed(feed);
}

} // namespace

NewFeedView::NewFeedView(std::shared_ptr<BaseCoordinator> coordinator, const std::string& url, QWidget* parent)
    : QDialog(parent), coordinator_(std::move(coordinator)), previewLoad_(std::make_unique<ImageLoadOperation>()),
      urlField_(new QLineEdit(this)), customNameField_(new QLineEdit(this)), folderPopup_(new QComboBox(this)),
      imageView_(new QLabel(this)), addButton_(new QPushButton(localizedText("Add"), this)),
      cancelButton_(new QPushButton(localizedText("Cancel"), this)) {
    assertMainThread();
    setObjectName("NewFeedVC");
    setWindowTitle(localizedText("Add Feed"));
    setWindowModality(Qt::WindowModal);

    auto* headline = new QLabel(localizedText("Add a new feed"), this);
    auto font = headline->font();
    font.setBold(true);
    headline->setFont(font);
    imageView_->setFixedSize(kPreviewSize, kPreviewSize);
    imageView_->setScaledContents(false);
    imageView_->setAlignment(Qt::AlignCenter);
    auto* top = new QHBoxLayout;
    top->addWidget(imageView_);
    top->addWidget(headline, 1);

    urlField_->setPlaceholderText(localizedText("https://example.com/feed.xml"));
    customNameField_->setPlaceholderText(localizedText("Optional"));
    auto* form = new QFormLayout;
    form->addRow(localizedText("Feed URL"), urlField_);
    addressHint_ = new QLabel(localizedText("Enter a web address, such as https://example.com/feed.xml."), this);
    addressHint_->setObjectName("addressHint");
    addressHint_->setWordWrap(true);
    addressHint_->setForegroundRole(QPalette::PlaceholderText);
    addressHint_->hide();
    // The placeholder is an example, not the field's content: a screen reader reads the field's
    // description after it, so the description says it is an example.
    urlField_->setAccessibleDescription(addressHint_->text());
    form->addRow(QString(), addressHint_);
    form->addRow(localizedText("Name"), customNameField_);
    form->addRow(localizedText("Folder"), folderPopup_);

    addButton_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);
    // Tab goes as the buttons are drawn, Cancel then Add.
    setTabOrder(folderPopup_, cancelButton_);
    setTabOrder(cancelButton_, addButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // The folders are loaded and the signals connected before the address is set, so a given
    // address already passes through the normal edit path.
    loadFolders();
    connect(urlField_, &QLineEdit::textChanged, this, [this] { updateValidity(); });
    connect(addButton_, &QPushButton::clicked, this, &NewFeedView::didClickAdd);
    connect(cancelButton_, &QPushButton::clicked, this, &NewFeedView::didClickCancel);
    setUrl(url);
    // Setting an empty address on an empty field emits no textChanged, so the first state of the
    // button and hint is worked out here. After a non-empty address this only repeats the check.
    updateValidity();
}

// Stops a preview still loading when the sheet goes away.
NewFeedView::~NewFeedView() { previewLoad_->cancel(); }

std::string NewFeedView::url() const { return urlField_->text().toStdString(); }

void NewFeedView::setUrl(const std::string& url) { urlField_->setText(QString::fromStdString(url)); }

void NewFeedView::loadFolders() {
    // The popup's rows follow this list index for index, and didClickAdd relies on that to find
    // the chosen folder. Row 0 is "None" with id 0, which stands for no folder.
    folders_ = {{0, localized("None")}};
    auto context = Plinth::PersistenceController::shared()->viewContext();
    for (const auto& folder : Plinth::FoldersStore::shared().getAllFolders(*context, true))
        folders_.push_back({folder->folderID(), folder->title().value_or("")});
    for (const auto& choice : folders_) folderPopup_->addItem(QString::fromStdString(choice.title));
    folderPopup_->setCurrentIndex(0);
}

// Not a pure query: it also refreshes the preview, which may start or cancel a load. For a plain
// check, didClickAdd calls isValidFeedAddress instead.
bool NewFeedView::isValid() {
    updatePreview();
    return isValidFeedAddress(url());
}

void NewFeedView::updateValidity() {
    const bool valid = isValid();
    // The address can be edited while an add is running; the flag keeps the button off until that
    // add has ended.
    addButton_->setEnabled(valid && !adding_);
    // Nothing typed needs no hint; text that is no address says what would do.
    const bool hint = !valid && !urlField_->text().isEmpty();
    // Asks whether the hint would show once the sheet does. Plain isVisible is false before the
    // sheet opens, so it could not tell a hint already turned on. An unchanged hint skips the
    // resizing.
    if (addressHint_->isVisibleTo(this) == hint) return;
    addressHint_->setVisible(hint);
    // The sheet grows (and shrinks) with the hint, which is never cut.
    layout()->activate();
    // The layout is activated first so that the size hint counts the label just shown or hidden.
    // The current width is kept.
    resize(width(), sizeHint().height());
}

void NewFeedView::updatePreview() {
    const auto text = url();
    if (text.empty()) {
        previewLoad_->cancel();
        // Forgetting the address lets the same one load again after the field has been emptied.
        previewAddress_.reset();
        imageView_->clear();
        return;
    }
    // An address that does not parse leaves the last preview.
    auto address = feedIconPreviewAddress(text, Plinth::FEED_ICON_PROXY_BASE());
    // The preview address depends on the host alone, so typing on through the path of one site
    // gives the same address and starts no new load.
    if (!address || address == previewAddress_) return;
    previewAddress_ = address;
    // The former load is stopped before its handle is overwritten, so a late icon of the previous
    // host does not replace the new one.
    previewLoad_->cancel();
    // The callback holds the label weakly because the load may finish after the sheet is gone.
    QPointer<QLabel> view = imageView_;
    *previewLoad_ = ImageLoader::shared()->load(*address, 0, nullptr, [view](const ImageLoadResult& result) {
        if (!view || result.image.isNull()) return;
        // The limit is counted in device pixels. At a ratio of 2 it is 64, so an icon of 128 by 64
        // is scaled to 64 by 32 and drawn as 32 by 16.
        const qreal ratio = view->devicePixelRatioF();
        auto pixmap = QPixmap::fromImage(result.image);
        // Scaled down only, keeping its proportions.
        if (pixmap.width() > kPreviewSize * ratio || pixmap.height() > kPreviewSize * ratio)
            pixmap = pixmap.scaled(QSize(kPreviewSize, kPreviewSize) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        view->setPixmap(pixmap);
    });
}

void NewFeedView::didClickAdd() {
    assertMainThread();
    // A repeated click or Return during an add stops here, before a second request is made.
    if (adding_ || !coordinator_) return;
    const auto address = url();
    // The button follows validity; Return in a field could still get here.
    if (!isValidFeedAddress(address)) return;
    adding_ = true;
    addButton_->setEnabled(false);

    // The popup reports -1 when nothing is selected; that is taken as row 0, no folder.
    const auto choice = folders_.at(std::max(0, folderPopup_->currentIndex()));
    std::optional<std::int64_t> folderID;
    // A folder deleted since the sheet opened: the feed is added without one.
    if (choice.folderID != 0 &&
        Plinth::FoldersStore::shared().folder(choice.folderID, *Plinth::PersistenceController::shared()->viewContext()))
        folderID = choice.folderID;
    const auto name = customNameToSend(customNameField_->text().toStdString());
    // Used only in the log lines; the add itself goes by the folder's id.
    const std::optional<std::string> folderTitle = folderID ? std::optional(choice.title) : std::nullopt;
    newFeedLogger().info("adding new; url: " + address + "; folder: " + orNil(folderTitle) + "; customName: " + orNil(name) + ";");

    // The coordinator is held strongly and the dialog weakly, so the add can finish and be
    // reported after the sheet has been closed.
    auto coordinator = coordinator_;
    QPointer<NewFeedView> weak = this;
    // A quit waits for the new feed from here until it is stored.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [coordinator, address, folderID, name, edit] {
            // A named local, so it lasts until addFeed has returned or thrown.
            const UserEdit::OnThisThread sending(edit);
            return coordinator->addFeed(address, folderID, name);
        },
        [weak, coordinator, address, folderTitle, name, edit](std::optional<std::shared_ptr<Plinth::TUFeed>> feed,
                                                             std::exception_ptr error) {
            // This part comes before the check on the dialog, so the lists are refetched and the
            // feed is selected even if the sheet was closed meanwhile.
            if (!error) {
                newFeedLogger().info("Did add new; url: " + address + "; folder: " + orNil(folderTitle) +
                                     "; customName: " + orNil(name) + "; feed: " +
                                     std::to_string(feed && *feed ? (*feed)->feedID : 0) + " " +
                                     (feed && *feed ? (*feed)->displayTitle() : std::string()));
                coordinator->refetchControllers();
                if (feed && *feed) showAddedFeed(coordinator, (*feed)->feedID);
            }
            if (!weak) return;
            // Cleared before updateValidity runs, which would otherwise leave Add disabled after a
            // failure and prevent another try.
            weak->adding_ = false;
            if (error) {
                weak->updateValidity();
                presentErrorAlert(weak, error);
                return;
            }
            // Closing as accepted emits finished, which is how the controller's callback learns of
            // the success.
            weak->accept();
        });
}

void NewFeedView::didClickCancel() {
    // An add under way runs to its end.
    reject();
}

bool showNewFeedSheet(const std::shared_ptr<ViewController>& controller,
                      const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window) {
    // Another kind of controller gives false, which lets showPresentedSheet go on to the next
    // sheet.
    auto feed = std::dynamic_pointer_cast<NewFeedVC>(controller);
    if (!feed || !coordinator) return false;
    auto* view = new NewFeedView(coordinator, feed->url, window);
    QObject::connect(view, &QDialog::finished, view, [feed](int result) {
        // The callback is taken out of the controller before it is called, so it runs at most
        // once. Add passes true and Cancel false. Capturing the controller keeps it alive as long
        // as the connection.
        if (auto told = std::exchange(feed->onFinished, nullptr)) told(result == QDialog::Accepted);
    });
    openSheet(view, feed, coordinator->splitVC());
    return true;
}

} // namespace mornex
