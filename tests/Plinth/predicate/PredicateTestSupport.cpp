#include "PredicateTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace predicate_test {

using Plinth::Date;
using Plinth::SqlColumn;

std::string roundTrip(const std::string& text, const std::vector<Plinth::PredicateArgument>& args)
{
    Plinth::Predicate p = Plinth::Predicate::parse(text, args);
    EXPECT_TRUE(p.isValid()) << text;
    std::string printed = p.format();
    Plinth::Predicate again = Plinth::Predicate::parse(printed);
    EXPECT_TRUE(again.isValid()) << printed;
    EXPECT_EQ(again.format(), printed);
    return printed;
}

std::optional<SqlColumn> TestResolver::resolve(const std::string& entity, const std::string& keyPath) const
{
    static const std::string metaJoin = "LEFT JOIN meta m ON m.articleID = t0.id";
    static const std::map<std::string, SqlColumn> columns = {
        {"self", {"t0.id", {}, SqlColumn::Kind::integer}},
        {"title", {"t0.title", {}, SqlColumn::Kind::text}},
        {"summary", {"t0.summary", {}, SqlColumn::Kind::text}},
        {"identifier", {"t0.identifier", {}, SqlColumn::Kind::text}},
        {"feedID", {"t0.feedID", {}, SqlColumn::Kind::integer}},
        {"timestamp", {"t0.timestamp", {}, SqlColumn::Kind::date}},
        {"metadata", {"m.id", {metaJoin}, SqlColumn::Kind::integer}},
        {"metadata.isRead", {"m.isRead", {metaJoin}, SqlColumn::Kind::boolean}},
        {"metadata.isBookmarked", {"m.isBookmarked", {metaJoin}, SqlColumn::Kind::boolean}},
    };
    static const std::map<std::string, SqlColumn> enclosureColumns = {
        {"self", {"t0.id", {}, SqlColumn::Kind::integer}},
        {"mimeType", {"t0.mimeType", {}, SqlColumn::Kind::text}},
        {"length", {"t0.length", {}, SqlColumn::Kind::integer}},
    };
    if (entity == "Enclosure") {
        auto it = enclosureColumns.find(keyPath);
        return it == enclosureColumns.end() ? std::nullopt : std::optional<SqlColumn>(it->second);
    }
    if (entity == "Part") {
        if (keyPath == "self")
            return SqlColumn{"t0.id", {}, SqlColumn::Kind::integer};
        if (keyPath == "bytes")
            return SqlColumn{"t0.bytes", {}, SqlColumn::Kind::integer};
        return std::nullopt;
    }
    if (entity != "Article")
        return std::nullopt;
    auto it = columns.find(keyPath);
    if (it == columns.end())
        return std::nullopt;
    return it->second;
}

std::optional<Plinth::SqlKeyPathResolver::ToMany> TestResolver::resolveToMany(const std::string& entity,
                                                                               const std::string& relationship) const
{
    if (entity == "Article" && relationship == "enclosures")
        return ToMany{"Enclosure", "enclosure", "articleID"};
    if (entity == "Enclosure" && relationship == "parts")
        return ToMany{"Part", "part", "enclosureID"};
    return std::nullopt;
}

namespace {

struct Enclosure {
    std::int64_t id, articleID;
    Value mimeType, length;
};

std::vector<Enclosure> enclosures()
{
    using S = std::string;
    using I = std::int64_t;
    return {
        {11, 1, S("audio/mpeg"), I(100)},
        {12, 1, S("image/png"), I(5)},
        {21, 2, S("audio/mpeg"), I(300)},
        {51, 5, S("video/mp4"), Value()},
    };
}

// Parts of enclosures: id, enclosureID, bytes.
std::vector<std::array<std::int64_t, 3>> parts()
{
    return {{111, 11, 10}, {112, 11, 90}, {211, 21, 300}, {511, 51, 7}};
}

struct Article {
    std::int64_t id;
    Value title, summary, identifier, feedID, timestamp;
    std::optional<std::pair<bool, bool>> meta; // isRead, isBookmarked
};

std::vector<Article> articles()
{
    using S = std::string;
    using I = std::int64_t;
    return {
        {1, S("Café au lait"), S("Morning"), S("a1"), I(1), Date{100}, {{false, true}}},
        {2, S("cafe crème"), Value(), S("a2"), I(2), Date{200}, {{true, false}}},
        {3, S("Ärger im Büro"), S("ärger"), S("a3"), I(1), Date{300}, std::nullopt},
        {4, Value(), S("Straße"), Value(), I(3), Value(), {{false, false}}},
        {5, S("İstanbul news"), S("50% off_now"), S("a5"), I(2), Date{500}, {{true, true}}},
        {6, S("A*B?C"), S(std::string("x\0y", 3)), S("5"), I(7), Date{600}, {{false, false}}},
    };
}

void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

} // namespace

Fixture::Fixture()
{
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path()
             / ("mornex-predicate-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".sqlite"))
                .string();
    std::filesystem::remove(path_);
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(Plinth::registerPredicateFunctions(db_), SQLITE_OK);
    exec(db_, "CREATE TABLE article (id INTEGER PRIMARY KEY, title TEXT, summary TEXT, identifier TEXT, "
              "feedID INTEGER, timestamp REAL);"
              "CREATE TABLE meta (id INTEGER PRIMARY KEY, articleID INTEGER, isRead INTEGER, isBookmarked INTEGER);"
              "CREATE INDEX article_feed ON article(feedID);"
              "CREATE TABLE enclosure (id INTEGER PRIMARY KEY, articleID INTEGER, mimeType TEXT, length INTEGER);"
              "CREATE TABLE part (id INTEGER PRIMARY KEY, enclosureID INTEGER, bytes INTEGER);");
    sqlite3_stmt* insertArticle = nullptr;
    sqlite3_stmt* insertMeta = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO article VALUES (?, ?, ?, ?, ?, ?)", -1, &insertArticle, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO meta (id, articleID, isRead, isBookmarked) VALUES (?, ?, ?, ?)", -1, &insertMeta, nullptr);
    for (const auto& a : articles()) {
        Record r;
        r.values = {{"self", a.id}, {"title", a.title}, {"summary", a.summary}, {"identifier", a.identifier},
                    {"feedID", a.feedID}, {"timestamp", a.timestamp}};
        Plinth::bindSqlValue(insertArticle, 1, a.id);
        Plinth::bindSqlValue(insertArticle, 2, a.title);
        Plinth::bindSqlValue(insertArticle, 3, a.summary);
        Plinth::bindSqlValue(insertArticle, 4, a.identifier);
        Plinth::bindSqlValue(insertArticle, 5, a.feedID);
        Plinth::bindSqlValue(insertArticle, 6, a.timestamp);
        EXPECT_EQ(sqlite3_step(insertArticle), SQLITE_DONE);
        sqlite3_reset(insertArticle);
        if (a.meta) {
            std::int64_t metaID = 100 + a.id;
            r.values["metadata"] = metaID;
            r.values["metadata.isRead"] = a.meta->first;
            r.values["metadata.isBookmarked"] = a.meta->second;
            Plinth::bindSqlValue(insertMeta, 1, metaID);
            Plinth::bindSqlValue(insertMeta, 2, a.id);
            Plinth::bindSqlValue(insertMeta, 3, a.meta->first);
            Plinth::bindSqlValue(insertMeta, 4, a.meta->second);
            EXPECT_EQ(sqlite3_step(insertMeta), SQLITE_DONE);
            sqlite3_reset(insertMeta);
        }
        records_.push_back(r);
    }
    sqlite3_finalize(insertArticle);
    sqlite3_finalize(insertMeta);
    sqlite3_stmt* insertEnclosure = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO enclosure VALUES (?, ?, ?, ?)", -1, &insertEnclosure, nullptr);
    for (const auto& e : enclosures()) {
        auto r = std::make_shared<Record>();
        r->values = {{"self", e.id}, {"mimeType", e.mimeType}, {"length", e.length}};
        r->relationship = "parts";
        for (const auto& [id, enclosureID, size] : parts()) {
            if (enclosureID != e.id)
                continue;
            auto part = std::make_shared<Record>();
            part->values = {{"self", id}, {"bytes", size}};
            part->relationship.clear();
            r->enclosures.push_back(part);
            std::string insert = "INSERT INTO part VALUES (" + std::to_string(id) + ", " + std::to_string(enclosureID)
                + ", " + std::to_string(size) + ")";
            exec(db_, insert.c_str());
        }
        records_[size_t(e.articleID - 1)].enclosures.push_back(r);
        Plinth::bindSqlValue(insertEnclosure, 1, e.id);
        Plinth::bindSqlValue(insertEnclosure, 2, e.articleID);
        Plinth::bindSqlValue(insertEnclosure, 3, e.mimeType);
        Plinth::bindSqlValue(insertEnclosure, 4, e.length);
        EXPECT_EQ(sqlite3_step(insertEnclosure), SQLITE_DONE);
        sqlite3_reset(insertEnclosure);
    }
    sqlite3_finalize(insertEnclosure);
}

Fixture::~Fixture()
{
    sqlite3_close(db_);
    std::filesystem::remove(path_);
}

std::set<std::int64_t> Fixture::matchInMemory(const Plinth::Predicate& p) const
{
    std::set<std::int64_t> ids;
    for (const auto& r : records_)
        if (p.evaluate(r))
            ids.insert(std::get<std::int64_t>(r.values.at("self")));
    return ids;
}

std::set<std::int64_t> Fixture::matchInSQL(const Plinth::Predicate& p, std::string* sqlOut) const
{
    auto where = p.compileToSQL("Article", TestResolver());
    std::string sql = "SELECT t0.id FROM article t0";
    for (const auto& j : where.joins)
        sql += " " + j;
    sql += " WHERE " + where.whereClause;
    if (sqlOut)
        *sqlOut = sql;
    std::set<std::int64_t> ids;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_) << " in " << sql;
    if (rc != SQLITE_OK)
        return ids;
    EXPECT_EQ(sqlite3_bind_parameter_count(st), int(where.bindings.size())) << sql;
    for (size_t i = 0; i < where.bindings.size(); ++i)
        Plinth::bindSqlValue(st, int(i + 1), where.bindings[i]);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        ids.insert(sqlite3_column_int64(st, 0));
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << " in " << sql;
    sqlite3_finalize(st);
    return ids;
}

std::int64_t Fixture::articleCount() const
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM article", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

} // namespace predicate_test
