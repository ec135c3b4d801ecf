// The store's record makers from arbitrary JSON: each maker takes any object (or, for
// content, any array) without crashing, and the context saves what they made.

#include "fuzz/FuzzSupport.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <nlohmann/json.hpp>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mornex::fuzz::initialize();
    static Store store;
    const auto json = nlohmann::json::parse(mornex::fuzz::text(data, size), nullptr, false);
    if (json.is_discarded())
        return 0;
    // Keeps the store small, so every input costs about the same.
    if (++store.inputs % 500 == 0)
        store.controller->destroyAndRecreateStore();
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
        } catch (const mornex::MornexError&) {
            c.rollback();
        }
        c.reset();
    });
    return 0;
}
