#include "TestModel.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace plinthtest {

using namespace Plinth;

std::shared_ptr<const Model> testModel() {
    static std::shared_ptr<const Model> model = [] {
        EntityDescription folder;
        folder.name = "TFolder";
        folder.tableName = "TFolder";
        folder.attributes = {{"folderID", AttributeType::Int64, false, std::int64_t{0}, {}, {}, true},
                             {"title", AttributeType::String, true, {}, {}, {}, true}};
        folder.relationships = {{"feeds", "TFeed", "", "folder", true, DeleteRule::Nullify}};
        folder.uniqueKey = "folderID";
        folder.factory = [] { return std::make_shared<TFolder>(); };

        EntityDescription feed;
        feed.name = "TFeed";
        feed.tableName = "TFeed";
        feed.attributes = {{"feedID", AttributeType::Int64, false, std::int64_t{0}, {}, {}, true},
                           {"title", AttributeType::String, true, {}, {}, {}, true},
                           {"localName", AttributeType::String, true, {}, {}, {}, true}};
        feed.relationships = {{"folder", "TFolder", "folder_pk", "", false, DeleteRule::Nullify},
                              {"articles", "TArticle", "", "feed", true, DeleteRule::Cascade}};
        feed.uniqueKey = "feedID";
        feed.factory = [] { return std::make_shared<TFeed>(); };

        EntityDescription article;
        article.name = "TArticle";
        article.tableName = "TArticle";
        article.attributes = {{"identifier", AttributeType::String, true, {}, {}, {}, true},
                              {"title", AttributeType::String, true, {}, {}, {}, true},
                              {"timestamp", AttributeType::Date, true, {}, {}, {}, true},
                              {"payload", AttributeType::Binary, true, {}, {}, {}, true}};
        article.relationships = {{"feed", "TFeed", "feed_pk", "", false, DeleteRule::Nullify},
                                 {"metadata", "TMeta", "", "article", false, DeleteRule::Cascade}};
        article.uniqueKey = "identifier";
        article.factory = [] { return std::make_shared<TArticle>(); };

        EntityDescription meta;
        meta.name = "TMeta";
        meta.tableName = "TMeta";
        meta.attributes = {{"isRead", AttributeType::Bool, false, false, {}, {}, true}};
        meta.relationships = {{"article", "TArticle", "article_pk", "", false, DeleteRule::Nullify}};
        meta.factory = [] { return std::make_shared<TMeta>(); };

        std::vector<EntityDescription> entities{folder, feed, article, meta};
        std::vector<MigrationStep> steps;
        // Steps see the model through a pointer set once the model exists.
        static const Model* self = nullptr;
        steps.push_back([](sqlite3* db) {
            for (const char* name : {"TFolder", "TFeed", "TArticle", "TMeta"})
                for (const auto& sql : self->entityNamed(name).createTableSQL(*self)) exec(db, sql);
        });
        steps.push_back([](sqlite3* db) { exec(db, "CREATE INDEX TArticle_timestamp ON TArticle(timestamp)"); });
        auto m = std::make_shared<const Model>(std::move(entities), std::move(steps));
        self = m.get();
        return m;
    }();
    return model;
}

std::filesystem::path storePathForTest(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    for (char& c : name)
        if (c == '/') c = '_';
    return std::filesystem::path(mornex::test::testHome()) / "stores" / (name + ".sqlite");
}

std::shared_ptr<PersistenceController> makeController() {
    return std::make_shared<PersistenceController>(testModel(), storePathForTest());
}

} // namespace plinthtest
