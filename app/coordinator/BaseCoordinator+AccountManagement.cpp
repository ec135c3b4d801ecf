#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+User.h"
#include "app/coordinator/CoordinatorSettings.h"
#include "app/coordinator/CoordinatorSupport.h"
#include "app/coordinator/ReadQueue.h"
#include "app/coordinator/ResetCutShort.h"
#include "app/coordinator/TaskSeams.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreHealth.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/FoldersStore.h"
#include "platform/Plinth/model/SmartFoldersStore.h"
#include "platform/Plinth/model/SyncStore.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUArticleContent.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/Plinth/model/TUSmartFolder.h"
#include "platform/system/ImageLoader.h"
#include "platform/system/MailComposer.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace mornex {

using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

void forgetSyncRecord() {
    if (auto sync = support::taskAs<SyncRecordKeeper>("Sync")) sync->resetSyncItem();
}

// Blocks until the index holds nothing; a failure is logged.
void emptySearchIndex() {
    auto spotlight = support::taskAs<SearchIndexing>("Spotlight");
    if (!spotlight) return;
    try {
        spotlight->removeAllIndexedItems();
    } catch (const std::exception& e) {
        BaseCoordinator::logger().error("Could not empty the search index: " + errorDescription(e));
    }
}

// The files of the account beside the store: what the widgets were given, stores set aside as
// damaged, the cache (pictures of its articles and feeds), the support mail's attachments and
// exported settings.
void removeAccountFiles(const std::filesystem::path& storeFile) {
    std::error_code ec;
    std::filesystem::remove_all(dataDirectory() / "shared", ec);
    // The cache's folders stay: their owners made them once and write into them.
    for (auto it = std::filesystem::recursive_directory_iterator(cacheDirectory(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code removed;
        if (!it->is_directory(removed)) std::filesystem::remove(it->path(), removed);
    }
    ec.clear();
    const std::string aside = storeFile.stem().string() + "-damaged-";
    for (auto it = std::filesystem::directory_iterator(storeFile.parent_path(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code removed;
        if (it->path().filename().string().rfind(aside, 0) == 0) std::filesystem::remove(it->path(), removed);
    }
    removePrivateTemporaryDirectory();
}

// Settings naming the account's records.
void resetAccountSettings() {
    Keys::accountID().reset();
    Keys::sidebarExpansion().reset();
    CoordinatorKeys::lastUpdated().reset();
}

// What is left of the account outside the emptied store: its log, which names its feeds and
// articles, its search index, its values and pictures kept in memory and on disk, settings
// naming its records, and its files.
void forgetAccountOutsideStore(const std::filesystem::path& storeFile) {
    VIZidivuviv::HVLogger::removeLogFiles();
    BaseCoordinator::logger().info("Local data was reset");
    emptySearchIndex();
    Plinth::TUArticle::cache().removeAll();
    Plinth::TUArticleContent::cache().removeAll();
    Plinth::TUFeed::cache().removeAll();
    Plinth::TUFolder::cache().removeAll();
    Plinth::TUSmartFolder::cache().removeAll();
    if (auto images = ImageLoader::shared()) {
        images->clearMemoryCache();
        images->clearDiskCache();
    }
    resetAccountSettings();
    removeAccountFiles(storeFile);
}

std::filesystem::path resetNote() { return dataDirectoryPath() / "reset-under-way"; }

} // namespace

bool resetCutShort() {
    // Only a file of that name is the note: a folder or a link put there is not.
    struct stat info {};
    return ::lstat(resetNote().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void finishResetCutShort(const std::filesystem::path& storeFile) {
    VIZidivuviv::HVLogger::removeLogFiles();
    std::error_code ec;
    // The files go whole: a wipe cut short may have left the store its full size, every page
    // of it free or zeroed, and a fresh store is made in its place when the launch opens it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(storeFile.string() + suffix, ec);
        std::filesystem::remove((dataDirectoryPath() / "SearchIndex.sqlite").string() + suffix, ec);
    }
    Plinth::clearReportedDamage(storeFile);
    std::filesystem::remove(Plinth::runningMarker(storeFile), ec);
    // The marks the account had not sent yet.
    std::filesystem::remove_all(dataDirectoryPath() / "tasks", ec);
    resetAccountSettings();
    removeAccountFiles(storeFile);
    BaseCoordinator::logger().info("A reset of the local data had been cut short; it was finished");
    std::filesystem::remove(resetNote(), ec);
}

// Nothing may refill a wiped store: no identity to sign requests with, no sync scheduled,
// no marks of the old account waiting to be sent.
void BaseCoordinator::stopAccount() {
    auto& client = FeedsManager::shared();
    client.setUserID(std::nullopt);
    client.setUserUUID(std::nullopt);
    if (auto sync = VIZidivuviv::OperationsManager::shared().task("Sync")) sync->setNextWakeup(VIZidivuviv::distantFuture());
    if (auto reads = support::taskAs<ReadQueue>("Reads")) reads->resetPendingReads();
    runOnMainQueueWithoutDeadlocking([&] { user_.reset(); });
}

void BaseCoordinator::resetAccount(const std::vector<ResetTypes>& types, bool localOnly) {
    auto named = [&](ResetTypes t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    const bool full = named(ResetTypes::fullAccount);
    auto applies = [&](ResetTypes t) { return full || named(t); };
    // Locally the whole account goes: nothing of it stays, as when the account is deleted.
    if (full && localOnly) return resetLocalData();
    if (!localOnly) {
        std::vector<std::int64_t> raw;
        for (auto t : types) raw.push_back(rawValue(t));
        if (!mornex::resetAccount(FeedsManager::shared(), raw)) throw FeedsManager::statusError(400);
    }

    const bool syncGoes = applies(ResetTypes::feeds);
    std::vector<std::shared_ptr<Plinth::TUFeed>> renamed;
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    context->performAndWait([&] {
        if (applies(ResetTypes::folders)) Plinth::FoldersStore::shared().removeAll(*context);
        if (syncGoes) {
            Plinth::FeedsStore::shared().removeAll(*context);
            Plinth::ArticlesStore::shared().removeAll(*context);
        }
        if (full) Plinth::SmartFoldersStore::shared().removeAll(*context);
        const bool push = applies(ResetTypes::pushNotifications), names = applies(ResetTypes::customFeedNames);
        if (push || names) {
            for (const auto& f : Plinth::FeedsStore::shared().allFeeds(*context)) {
                if (auto meta = f->metadata(); push && meta && meta->pushNotifications()) meta->setPushNotifications(false);
                if (names && f->localName()) {
                    f->setLocalName(std::nullopt);
                    renamed.push_back(Plinth::TUFeed::with(*f));
                }
            }
        }
        if (syncGoes) Plinth::SyncStore::shared().removeAll(*context);
        context->saveIfNeeded();
    });
    if (syncGoes) {
        runOnMainQueueWithoutDeadlocking([&] { setFeeds({}); });
        forgetSyncRecord();
        // Found by a search, an article no longer stored would lead nowhere.
        emptySearchIndex();
    }
    if (!renamed.empty())
        if (auto spotlight = support::taskAs<SearchIndexing>("Spotlight"))
            for (auto& f : renamed) spotlight->appendFeed(f);
    Plinth::PersistenceController::shared()->saveAllContextsThrowingErrors();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->updateCounters();
    });
}

void BaseCoordinator::destroyPersistentStores() {
    auto controller = Plinth::PersistenceController::shared();
    controller->destroyAndRecreateStore();
    // Every context was reset with the store; the lists and controllers follow it.
    runOnMainQueueWithoutDeadlocking([&] {
        setFeeds({});
        setFolders({});
        setFeedsWithoutFolders({});
        setSmartFolders({});
        preSyncMetadata_.reset();
        for (auto* c : std::initializer_list<Plinth::FetchedResultsControllerBase*>{feedsFRC_.get(), foldersFRC_.get(),
                                                                                    smartFoldersFRC_.get()}) {
            if (!c) continue;
            try {
                c->performFetch();
            } catch (const std::exception&) {
            }
        }
    });
    for (const auto& ctx : {controller->backgroundContext(), controller->processingContext()}) ctx->performAndWait([] {});
}

void BaseCoordinator::resetLocalData() {
    // The wipe goes first, so that a failed one leaves the account as it was. The sync is held
    // meanwhile: nothing may refill the store while it is wiped.
    auto sync = VIZidivuviv::OperationsManager::shared().task("Sync");
    const auto wakeup = sync ? sync->nextWakeup() : VIZidivuviv::distantFuture();
    if (sync) sync->setNextWakeup(VIZidivuviv::distantFuture());
    // What the user asked of the store before (a mark of every unread article) is done first:
    // it holds the write lock the wipe needs, and the wipe would give up waiting for it.
    Plinth::PersistenceController::shared()->backgroundContext()->performAndWait([] {});
    // From here until the account is forgotten, an end of the process leaves the reset to the
    // next launch to finish.
    std::error_code ec;
    try {
        writePrivateFile(dataDirectory() / resetNote().filename(), "Reset App\n");
    } catch (...) {
        if (sync) sync->setNextWakeup(wakeup);
        throw;
    }
    try {
        destroyPersistentStores();
    } catch (...) {
        std::filesystem::remove(resetNote(), ec);
        if (sync) sync->setNextWakeup(wakeup);
        throw;
    }
    stopAccount();
    forgetSyncRecord();
    forgetAccountOutsideStore(Plinth::PersistenceController::shared()->storeFile());
    std::filesystem::remove(resetNote(), ec);
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::postToMain([weak] {
        if (auto self = weak.lock()) self->updateCounters();
    });
}

bool BaseCoordinator::deactivateAccount() { return mornex::deactivateAccount(FeedsManager::shared()); }

} // namespace mornex
