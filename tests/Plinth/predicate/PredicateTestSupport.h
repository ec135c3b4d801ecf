#pragma once

#include "platform/Plinth/predicate/Predicate.h"

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace predicate_test {

using Plinth::Value;
using Ids = std::set<std::int64_t>;
inline const Ids all = {1, 2, 3, 4, 5, 6};

// Parses and prints, and checks the print is a fixed point: it reads back as valid and
// prints the same again.
std::string roundTrip(const std::string& text, const std::vector<Plinth::PredicateArgument>& args = {});

// A record in memory: key path -> value; missing keys are NULL. An article's to-many
// relationship is "enclosures", an enclosure's "parts".
struct Record : Plinth::KeyValueSource, Plinth::ToManySource {
    std::map<std::string, Value> values;
    std::string relationship = "enclosures";
    std::vector<std::shared_ptr<const Record>> enclosures; // or parts
    Value valueForKeyPath(const std::string& keyPath) const override
    {
        auto it = values.find(keyPath);
        return it == values.end() ? Value() : it->second;
    }
    std::optional<std::vector<std::shared_ptr<const Plinth::KeyValueSource>>>
    relatedSources(const std::string& name) const override
    {
        if (name != relationship)
            return std::nullopt;
        return std::vector<std::shared_ptr<const Plinth::KeyValueSource>>(enclosures.begin(), enclosures.end());
    }
};

// Table-driven whitelist for the entity "Article" of the fixture schema.
// "Article" has the to-many "enclosures" of "Enclosure" (mimeType, length), which has the
// to-many "parts" of "Part" (bytes).
struct TestResolver : Plinth::SqlKeyPathResolver {
    std::optional<Plinth::SqlColumn> resolve(const std::string& entity, const std::string& keyPath) const override;
    std::optional<ToMany> resolveToMany(const std::string& entity, const std::string& relationship) const override;
};

// Six articles (some with a metadata row, some with enclosures) in an SQLite file with the
// predicate functions registered, and the same six as in-memory records.
class Fixture {
public:
    Fixture();
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    sqlite3* db() const { return db_; }
    const std::vector<Record>& records() const { return records_; }

    std::set<std::int64_t> matchInMemory(const Plinth::Predicate& p) const;
    // Runs the compiled predicate; fails the test when the statement doesn't prepare or run.
    std::set<std::int64_t> matchInSQL(const Plinth::Predicate& p, std::string* sqlOut = nullptr) const;
    std::int64_t articleCount() const;

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    std::vector<Record> records_;
};

} // namespace predicate_test
