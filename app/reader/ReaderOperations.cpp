/*
 * Wraps two coordinator operations as callbacks that take an article identifier. A call asks for
 * the coordinator at once, then does the lookup and the work in a runAsync task and passes the
 * outcome to `done`. Without a coordinator, `done` runs with a 503 error before the call returns.
 */
#include "app/reader/ReaderOperations.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <optional>

namespace mornex {

namespace {

// The article's id in the store, looked up where the coordinator does its content work.
std::optional<Plinth::ObjectID> storedArticle(const std::string& identifier) {
    // Waiting keeps the by-reference captures valid throughout; the object id leaves the context,
    // the record does not.
    auto context = Plinth::PersistenceController::shared()->processingContext();
    return context->performAndWait([&]() -> std::optional<Plinth::ObjectID> {
        auto article = Plinth::ArticlesStore::shared().findArticle(identifier, true, *context);
        if (!article) return std::nullopt;
        return article->objectID();
    });
}

std::exception_ptr noCoordinator() { return std::make_exception_ptr(makeError("Mornex is not ready yet.", 503)); }

} // namespace

ReaderOperations ReaderOperations::over(std::function<std::shared_ptr<BaseCoordinator>()> coordinator) {
    ReaderOperations ops;
    ops.getFullTextAndExtrapolate = [coordinator](const std::string& identifier,
                                                  std::function<void(bool, std::exception_ptr)> done) {
        auto target = coordinator();
        if (!target) return done(false, noCoordinator());
        // The task holds its own copies: the shared pointer keeps the coordinator alive until the
        // work ends, and the caller's identifier may be gone by then.
        VIZidivuviv::runAsync(
            [target, identifier] {
                auto article = storedArticle(identifier);
                if (!article) throw makeError("Article not found", 404);
                return target->getFullTextAndExtrapolate(*article);
            },
            [done](std::optional<bool> stored, std::exception_ptr error) { done(stored.value_or(false), error); });
    };
    ops.clearFullText = [coordinator](const std::string& identifier, std::function<void(std::exception_ptr)> done) {
        auto target = coordinator();
        if (!target) return done(noCoordinator());
        VIZidivuviv::runAsync(
            [target, identifier] {
                // Unlike above, an unknown article is no error here: there is nothing to clear.
                if (auto article = storedArticle(identifier)) target->clearFullText(*article);
            },
            [done](std::exception_ptr error) { done(error); });
    };
    return ops;
}

} // namespace mornex
