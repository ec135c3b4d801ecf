#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+SmartFolders.h"
#include "app/coordinator/UserEdit.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <set>

namespace mornex {

using VIZidivuviv::assertMainThread;

void BaseCoordinator::syncSmartFolders() {
    auto processing = Plinth::PersistenceController::shared()->processingContext();
    auto received = getSmartFolders(FeedsManager::shared(), processing);
    processing->performAndWait([&] {
        auto& p = *processing;
        std::set<const Plinth::SmartFolderMO*> fromService;
        std::map<std::uint64_t, std::shared_ptr<Plinth::SmartFolderMO>> remote;
        for (const auto& r : received) {
            fromService.insert(r.get());
            remote.emplace(r->id(), r);  // the first of an id wins
        }
        // The stored folders (not the service's new records), by id; id 0 takes no part.
        std::map<std::uint64_t, std::shared_ptr<Plinth::SmartFolderMO>> local;
        for (const auto& f : Plinth::Managed::fetch<Plinth::SmartFolderMO>(p))
            if (!fromService.count(f.get()) && !f->isInserted() && f->id() != 0) local.emplace(f->id(), f);

        for (const auto& [id, folder] : local)
            if (!remote.count(id)) p.deleteObject(folder);
        for (const auto& [id, folder] : local) {
            auto it = remote.find(id);
            if (it == remote.end()) continue;
            folder->setPredicate(it->second->predicate());
            folder->setNotifyNewArticles(it->second->notifyNewArticles());
            folder->setTitle(it->second->title());
        }
        // New folders are the service's records that stay; the others go before the save.
        for (const auto& r : received) {
            const bool isNew = !local.count(r->id()) && remote.at(r->id()) == r;
            if (!isNew && !r->isDeleted()) p.deleteObject(r);
        }
        p.saveIfNeeded();
    });
}

void BaseCoordinator::saveSmartFolder(std::uint64_t id, const std::string& title, bool notifyNewArticles,
                                      const std::optional<Plinth::Predicate>& predicate, SaveCompletion completion) {
    assertMainThread();
    std::shared_ptr<Plinth::SmartFolderMO> folder;
    if (id != 0) {
        for (const auto& f : smartFolders_)
            if (f->id() == id) {
                folder = f;
                break;
            }
        if (!folder) {
            if (completion) completion(false, std::make_exception_ptr(makeError("Smart Folder not found", 404)));
            return;
        }
    } else {
        folder = Plinth::PersistenceController::shared()->viewContext()->insertNew<Plinth::SmartFolderMO>();
    }
    folder->setTitle(title);
    folder->setNotifyNewArticles(notifyNewArticles);
    folder->setPredicate(predicate);
    pushSmartFolderToServer(folder, nullptr, std::move(completion));
}

void BaseCoordinator::pushSmartFolderToServer(const std::shared_ptr<Plinth::SmartFolderMO>& folder,
                                              const std::shared_ptr<ViewController>& presenter, SaveCompletion completion) {
    assertMainThread();
    auto view = Plinth::PersistenceController::shared()->viewContext();
    const bool isNew = folder->objectID().isTemporaryID();
    // Undoes this folder's unsaved change only: other pending edits of the view context stay.
    auto fail = [folder, view, presenter, isNew, completion](std::exception_ptr error) {
        if (isNew)
            view->deleteObject(folder);
        else
            view->refresh(folder, false);
        if (presenter) {
            presenter->presentError(error);
            if (completion) completion(false, nullptr);
        } else if (completion) {
            completion(false, error);
        }
    };
    // The record stays on the main thread: the worker gets its values, and the new id comes back.
    const auto fields = SmartFolderFields::of(*folder);
    const std::uint64_t id = folder->id();
    // Under way until the save is handed to the store's writer, which a quit waits for too.
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [fields, id, isNew, edit]() -> std::optional<std::uint64_t> {
            const UserEdit::OnThisThread sending(edit);
            if (isNew) return createSmartFolder(FeedsManager::shared(), fields);
            if (updateSmartFolder(FeedsManager::shared(), id, fields)) return id;
            return std::nullopt;
        },
        [view, fail, completion, weak = weakSelf(), folder, edit](std::optional<std::optional<std::uint64_t>> accepted,
                                                                  std::exception_ptr error) {
            if (error) return fail(error);
            if (!accepted || !*accepted)
                return fail(std::make_exception_ptr(makeError("The smart folder could not be saved.", 500)));
            if (folder->id() != **accepted) folder->setID(**accepted);
            view->saveAsync([fail, completion, weak, folder](std::exception_ptr saveError) {
                if (saveError) return fail(saveError);
                // Its predicate may be new: the folder is counted again.
                if (auto self = weak.lock()) self->countSmartFolders({folder->objectID()});
                if (completion) completion(true, nullptr);
            });
        });
}

void BaseCoordinator::deleteSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder,
                                        const std::shared_ptr<ViewController>& presenter, std::function<void(bool)> completion) {
    assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    const UserEdit edit;
    VIZidivuviv::runAsync(
        [id = folder->id(), edit] {
            const UserEdit::OnThisThread sending(edit);
            return mornex::deleteSmartFolder(FeedsManager::shared(), id);
        },
        [weak, folder, presenter, completion, edit](std::optional<bool> deleted, std::exception_ptr error) {
            auto done = [completion](bool ok) {
                if (completion) completion(ok);
            };
            if (error) {
                if (presenter)
                    presenter->presentError(error);
                else if (auto self = weak.lock())
                    self->present(error);
                return done(false);
            }
            if (!deleted || !*deleted) return done(false);
            auto view = Plinth::PersistenceController::shared()->viewContext();
            view->deleteObject(folder);
            view->saveAsync([view, done](std::exception_ptr saveError) {
                if (saveError) view->rollback();
                done(!saveError);
            });
        });
}

std::vector<std::string> BaseCoordinator::folderIDConstantExpressions() const {
    std::vector<std::string> out;
    out.reserve(folders_.size());
    for (const auto& f : folders_) out.push_back(std::to_string(f->folderID()));
    return out;
}

void BaseCoordinator::addFolderFormattingEntry(const Plinth::FolderMO& folder, FormattingDictionary& dictionary) {
    const std::string n = std::to_string(folder.folderID());
    const std::string t = folder.title().value_or("");
    dictionary["%[folderID]@ %[is]@ %[" + n + "]@"] = "%1$[Folder]@ %2$[is]@ %3$[" + t + "]@";
    dictionary["%[folderID]@ %[is not]@ %[" + n + "]@"] = "%1$[Folder]@ %2$[is not]@ %3$[" + t + "]@";
}

void BaseCoordinator::addFolderFormattingEntries(const FolderList& folders, FormattingDictionary& dictionary) {
    for (const auto& f : folders) addFolderFormattingEntry(*f, dictionary);
}

BaseCoordinator::FormattingDictionary BaseCoordinator::predicateEditorFormattingDictionary() const {
    FormattingDictionary dictionary = {
        {"%[Any]@ of the following are true", "%1$[Any]@ of the following are true"},
        {"%[All]@ of the following are true", "%1$[All]@ of the following are true"},
        {"%[title]@ contains %@", "%1$[Title]@ contains %2$@"},
    };
    addFolderFormattingEntries(folders_, dictionary);
    return dictionary;
}

} // namespace mornex
