/*
 * Connects the OPML import sheet to the coordinator: presents it for a plan, answers its requests
 * for folders and feeds, and takes it down again. showOPMLImport marks the menu command as running
 * and hands a controller to the split view; showOPMLImportSheet then has that controller create
 * the dialog. Lookups run on the main thread, while creating folders and subscribing feeds go
 * through runAsync. Closing runs from the delegate to the controller's dismiss, which gives the
 * command back.
 */
#include "app/sheets/opml/OPMLImportSheet.h"

#include "app/coordinator/BaseCoordinator.h"
#include "app/sheets/opml/ImportExportFlows.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QAction>
#include <QUrl>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

// Text made of blanks gives an empty string. For "  News " the first and last letters are at 2 and
// 5, so 5 - 2 + 1 = 4 characters remain.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::shared_ptr<Plinth::FolderMO> folderTitled(const BaseCoordinator& coordinator, const std::string& title) {
    for (const auto& folder : coordinator.folders())
        if (folder->title() && *folder->title() == title) return folder;
    return nullptr;
}

// Strict parsing refuses an address that the tolerant mode would repair, such as one with a stray
// percent sign.
bool isURL(const std::string& text) {
    return !text.empty() && QUrl(QString::fromStdString(text), QUrl::StrictMode).isValid();
}

} // namespace

void CoordinatorOPMLImport::addOPMLFolder(const std::string& title, std::function<void()> done) {
    assertMainThread();
    auto coordinator = coordinator_.lock();
    const auto name = trimmed(title);
    // With nothing to create, done runs before this call returns, so the caller must have its own
    // state ready beforehand.
    if (!coordinator || name.empty() || folderTitled(*coordinator, name)) return done();
    // A folder that cannot be made is skipped: its feeds then go in without a folder.
    VIZidivuviv::runAsync([coordinator, name] { coordinator->createFolder(name); },
                          [done = std::move(done)](std::exception_ptr) { done(); });
}

void CoordinatorOPMLImport::addOPMLFeed(const std::string& url, const std::optional<std::string>& folder,
                                        std::function<void(bool, std::exception_ptr)> done) {
    assertMainThread();
    if (!isURL(url)) return done(false, std::make_exception_ptr(MornexError("Coding", 4866, "invalid URL: " + url)));
    auto coordinator = coordinator_.lock();
    if (!coordinator) return done(false, std::make_exception_ptr(makeError("An unknown error has occurred.", 500)));
    // A feed with this address counts as existing, and its folder is left as it is.
    for (const auto& feed : coordinator->feeds())
        if (feed->url() && *feed->url() == url) return done(false, nullptr);
    // Resolved on the main thread before the worker starts; with no matching folder it stays empty
    // and the feed is added without one.
    std::optional<std::int64_t> folderID;
    if (folder)
        if (auto match = folderTitled(*coordinator, *folder)) folderID = match->folderID();
    VIZidivuviv::runAsync([coordinator, url, folderID] { coordinator->addFeed(url, folderID); },
                          [done = std::move(done)](std::exception_ptr error) { done(!error, error); });
}

void CoordinatorOPMLImport::dismissOPMLImport() {
    assertMainThread();
    auto coordinator = coordinator_.lock();
    if (!coordinator || !coordinator->splitVC()) return;
    // A copy of the list, since dismissing a controller can change the presenter's own while the
    // loop runs.
    auto presented = coordinator->splitVC()->presentedViewControllers();
    for (const auto& controller : presented)
        if (std::dynamic_pointer_cast<OPMLImportHostingController>(controller)) return controller->dismiss(controller);
}

OPMLImportHostingController::OPMLImportHostingController(OPMLImport plan, std::shared_ptr<OPMLImportViewDelegate> delegate,
                                                         QAction* sender, std::weak_ptr<ViewController> presenter)
    : plan_(std::move(plan)), delegate_(std::move(delegate)), sender_(sender), presenter_(std::move(presenter)) {}

OPMLImportHostingController::~OPMLImportHostingController() {
    // view_ is already null if the parent window deleted the dialog first.
    if (view_) view_->deleteLater();
}

OPMLImportView* OPMLImportHostingController::show(QWidget* window, OPMLImportView::Wait wait) {
    assertMainThread();
    if (view_) return view_;
    view_ = new OPMLImportView(plan_, delegate_, window, std::move(wait));
    view_->setWindowModality(Qt::WindowModal);
    view_->open();
    return view_;
}

void OPMLImportHostingController::dismiss(const std::shared_ptr<ViewController>& controller) {
    assertMainThread();
    if (controller.get() != this) return ViewController::dismiss(controller);
    auto self = shared_from_this();  // the presenter may hold the last reference
    if (auto presenter = presenter_.lock()) presenter->dismiss(self);
    // Hidden, not closed: closing asks the sheet, which would dismiss it again.
    if (view_) {
        view_->hide();
        // Deletion waits for the event loop because this call can come from the dialog's own Done
        // button.
        view_->deleteLater();
    }
    import_export::endCommand(sender_);
}

void showOPMLImport(BaseCoordinator& coordinator, QAction* sender, OPMLImport plan) {
    assertMainThread();
    auto split = coordinator.splitVC();
    // No window to show the sheet in: the command stays usable.
    if (!split) return import_export::endCommand(sender);
    import_export::beginCommand(sender);
    // The delegate refers to the coordinator weakly, so an open sheet does not keep it alive; once
    // it is gone, a feed with a valid address is answered with an error.
    auto delegate = std::make_shared<CoordinatorOPMLImport>(coordinator.weak_from_this());
    split->presentAsSheet(std::make_shared<OPMLImportHostingController>(std::move(plan), delegate, sender, split));
}

bool showOPMLImportSheet(const std::shared_ptr<ViewController>& controller, QWidget* window) {
    auto hosting = std::dynamic_pointer_cast<OPMLImportHostingController>(controller);
    if (!hosting) return false;
    hosting->show(window);
    return true;
}

} // namespace mornex
