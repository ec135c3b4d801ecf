// The store's record makers from arbitrary JSON: each maker takes any object (or, for
// content, any array) without crashing; wire articles that decode go through the store's
// article intake and their content reads back; the context saves what was made.

#include "fuzz/FuzzSupport.h"
#include "Networking/TUDTOArticle+Store.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "records/TUDTOChangeSet.h"

#include <nlohmann/json.hpp>

namespace {

using namespace mornex;

struct Store {
    std::shared_ptr<Plinth::PersistenceController> controller =
        std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), true);
    std::shared_ptr<Plinth::ManagedObjectContext> context = [this] {
        auto c = controller->newTaskContext("fuzz");
        c->setMergePolicy(Plinth::MergePolicy::overwrite);
        return c;
    }();
    int inputs = 0;
};

// The wire articles in `json`: a change-set page, one article or a list of them.
std::vector<TUDTOArticle> wireArticles(const nlohmann::json& json) {
    try {
        if (json.is_array()) {
            coding::Reader reader(DateStrategy::iso8601, "articles");
            return coding::decodeValue<std::vector<TUDTOArticle>>(json, reader);
        }
        if (json.contains("pages"))
            return TUDTOChangeSet::fromJSON(json).articles.value_or(std::vector<TUDTOArticle>{});
        return {TUDTOArticle::fromJSON(json)};
    } catch (const MornexError&) {
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::initialize();
    fuzz::startMainQueue();
    static Store store;
    const auto json = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
    if (json.is_discarded())
        return 0;
    // Keeps the store small, so every input costs about the same.
    if (++store.inputs % 500 == 0)
        store.controller->destroyAndRecreateStore();
    const auto inputs = storeInputs(wireArticles(json));
    auto& c = *store.context;
    c.performAndWait([&] {
        try {
            if (json.is_object()) {
                Plinth::Article::from(json, c);
                Plinth::FeedMO::from(json, c);
                Plinth::FolderMO::from(json, c);
                Plinth::SmartFolderMO::from(json, c);
                Plinth::UserMO::from(json, c);
                Plinth::ArticleContent::from(json, c);
            } else if (json.is_array()) {
                Plinth::ArticleContent::fromArray(json, c);
            }
            store.controller->save(store.context);
            if (!inputs.empty()) {
                Plinth::ArticlesStore::shared().upsert(inputs, c);
                for (const auto& article : inputs)
                    Plinth::ArticlesStore::shared().getContent(article.identifier, false, c);
            }
        } catch (const MornexError&) {
            c.rollback();
        }
        c.reset();
    });
    return 0;
}
