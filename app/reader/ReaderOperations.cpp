#include "app/reader/ReaderOperations.h"

#include "Networking/FeedsManager/FeedsManager+Articles.h"
#include "Networking/FeedsManager/FeedsManager.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/Executors.h"

namespace mornex {

ReaderOperations ReaderOperations::standard() {
    ReaderOperations ops;
    ops.getFullTextAndExtrapolate = [](const std::string& identifier, std::function<void(bool, std::exception_ptr)> done) {
        VIZidivuviv::runAsync(
            [identifier] {
                auto context = Plinth::ProcessingActor::shared().context();
                auto& store = Plinth::ArticlesStore::shared();
                bool stored = context->performAndWait([&] { return store.getContent(identifier, true, *context).has_value(); });
                if (!stored) {
                    auto extracted = extractContent(FeedsManager::shared(), identifier, context);
                    stored = context->performAndWait([&] {
                        auto& root = extracted.content;
                        bool empty = !root || (root->items().empty() && root->images().empty() &&
                                               (!root->content() || root->content()->empty()) && !root->url());
                        if (empty) {
                            if (extracted.content) context->deleteObject(extracted.content);
                            return false;
                        }
                        if (auto article = store.findArticle(identifier, true, *context)) {
                            article->setupMetadataIfNil(*context);
                            if (extracted.coverImage) article->setCoverImage(extracted.coverImage);
                        }
                        context->save();
                        return true;
                    });
                }
                if (stored) {
                    context->performAndWait([&] {
                        if (auto article = store.findArticle(identifier, true, *context)) {
                            article->setupMetadataIfNil(*context);
                            article->metadata()->setFulltext(true);
                            context->saveIfNeeded();
                        }
                    });
                }
                return stored;
            },
            [done](std::optional<bool> stored, std::exception_ptr error) { done(stored.value_or(false), error); });
    };
    ops.clearFullText = [](const std::string& identifier, std::function<void(std::exception_ptr)> done) {
        VIZidivuviv::runAsync(
            [identifier] {
                auto context = Plinth::ProcessingActor::shared().context();
                context->performAndWait([&] {
                    auto& store = Plinth::ArticlesStore::shared();
                    if (auto roots = store.getContent(identifier, true, *context))
                        for (const auto& root : *roots) context->deleteObject(root);
                    if (auto article = store.findArticle(identifier, true, *context); article && article->metadata())
                        article->metadata()->setFulltext(false);
                    context->saveIfNeeded();
                });
            },
            [done](std::exception_ptr error) { done(error); });
    };
    return ops;
}

} // namespace mornex
