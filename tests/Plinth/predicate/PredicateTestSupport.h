#pragma once

#include "platform/Plinth/predicate/Predicate.h"

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace predicate_test {

using Plinth::Value;

// A record in memory: key path -> value; missing keys are NULL.
struct Record : Plinth::KeyValueSource {
    std::map<std::string, Value> values;
    Value valueForKeyPath(const std::string& keyPath) const override
    {
        auto it = values.find(keyPath);
        return it == values.end() ? Value() : it->second;
    }
};

// Table-driven whitelist for the entity "Article" of the fixture schema.
struct TestResolver : Plinth::SqlKeyPathResolver {
    std::optional<Plinth::SqlColumn> resolve(const std::string& entity, const std::string& keyPath) const override;
};

// Six articles (some with a metadata row) in an in-memory SQLite database with the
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
    sqlite3* db_ = nullptr;
    std::vector<Record> records_;
};

} // namespace predicate_test
