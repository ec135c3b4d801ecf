// Keyword filters: the user's list on the stored user record, kept in step with the service.
// The service is asked first; the stored list changes only when it accepted.

#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/UserEdit.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QString>

#include <future>

namespace mornex {

namespace {

// Whitespace and line breaks off both ends.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Canonically equivalent texts are equal; case and diacritics count.
bool sameWord(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

// Saves the view context from the main thread and hands the outcome to `done` there.
void saveViewContext(std::function<void(std::exception_ptr)> done) {
    VIZidivuviv::assertMainThread();
    auto view = Plinth::PersistenceController::shared()->viewContext();
    if (!view->hasChanges()) return done(nullptr);
    view->saveAsync(std::move(done));
}

// From a worker: runs `change` on the main thread, then saves the view context and waits.
void changeAndSave(std::function<bool()> change) {
    auto saved = std::make_shared<std::promise<void>>();
    auto future = saved->get_future();
    VIZidivuviv::postToMain([change = std::move(change), saved] {
        if (!change()) return saved->set_value();
        saveViewContext([saved](std::exception_ptr error) {
            if (error) saved->set_exception(error);
            else saved->set_value();
        });
    });
    future.get();
}

// The service's answer on a worker; when it accepted, `store` changes the list on the main
// thread and the view context is saved. `completion` gets (error, accepted and saved).
void askServiceThenStore(std::function<bool()> ask, std::function<void()> store,
                         BaseCoordinator::FlagCompletion completion) {
    // A quit waits from here until the list is saved.
    const UserEdit edit;
    auto sent = [ask = std::move(ask), edit] {
        const UserEdit::OnThisThread sending(edit);
        return ask();
    };
    VIZidivuviv::runAsync(std::move(sent), [store, completion, edit](std::optional<bool> accepted, std::exception_ptr error) {
        auto done = [completion](std::exception_ptr e, bool flag) {
            if (completion) completion(e, flag);
        };
        if (error) return done(error, false);
        if (!*accepted) return done(nullptr, false);
        store();
        saveViewContext([done](std::exception_ptr e) { done(e, !e); });
    });
}

} // namespace

std::vector<std::string> BaseCoordinator::filters() const {
    return user_ ? user_->filters() : std::vector<std::string>{};
}

void BaseCoordinator::setFilters(const std::vector<std::string>& words) {
    if (user_) user_->setFilters(words);
}

void BaseCoordinator::appendFilter(const std::string& word) {
    if (!user_) return;
    auto list = user_->filters();
    list.push_back(word);
    user_->setFilters(list);
}

void BaseCoordinator::removeStoredFilter(const std::string& word) {
    if (!user_) return;
    auto list = user_->filters();
    std::erase_if(list, [&](const std::string& w) { return sameWord(w, word); });
    user_->setFilters(list);
}

void BaseCoordinator::refreshFilters(FiltersCompletion completion) {
    VIZidivuviv::assertMainThread();
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::runAsync([] { return getFilters(FeedsManager::shared()); },
                          [weak, completion](std::optional<std::vector<std::string>> list, std::exception_ptr error) {
                              if (error) {
                                  if (completion) completion(error, std::nullopt);
                                  return;
                              }
                              // Stored with the next save of the view context.
                              if (auto self = weak.lock()) self->setFilters(*list);
                              if (completion) completion(nullptr, list);
                          });
}

std::vector<std::string> BaseCoordinator::refreshFilters() {
    auto list = getFilters(FeedsManager::shared());
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    changeAndSave([weak, list] {
        auto self = weak.lock();
        if (!self) return false;
        self->setFilters(list);
        return true;
    });
    return list;
}

void BaseCoordinator::addFilter(const std::string& text, FlagCompletion completion) {
    VIZidivuviv::assertMainThread();
    auto self = shared_from_this();
    askServiceThenStore([text] { return mornex::addFilter(FeedsManager::shared(), text); },
                        [self, text] { self->appendFilter(text); }, std::move(completion));
}

bool BaseCoordinator::addFilter(const std::string& text) {
    const bool added = mornex::addFilter(FeedsManager::shared(), text);
    if (!added) return false;
    auto self = shared_from_this();
    changeAndSave([self, text] {
        if (!self->user()) return false;
        self->appendFilter(text);
        return true;
    });
    return true;
}

void BaseCoordinator::removeFilter(const std::string& text, FlagCompletion completion) {
    VIZidivuviv::assertMainThread();
    const std::string word = trimmed(text);
    auto self = shared_from_this();
    askServiceThenStore([text] { return mornex::removeFilter(FeedsManager::shared(), text); },
                        [self, word] { self->removeStoredFilter(word); }, std::move(completion));
}

bool BaseCoordinator::deleteFilter(const std::string& text) {
    auto outcome = std::make_shared<std::promise<bool>>();
    auto future = outcome->get_future();
    auto self = shared_from_this();
    VIZidivuviv::postToMain([self, text, outcome] {
        self->removeFilter(text, [outcome](std::exception_ptr error, bool removed) {
            if (error) outcome->set_exception(error);
            else outcome->set_value(removed);
        });
    });
    return future.get();
}

} // namespace mornex
