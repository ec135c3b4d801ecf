#include "platform/system/SearchIndex.h"

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/JSONText.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/stat.h>

namespace mornex {

namespace {

constexpr std::size_t kItemsPerCommit = 20000;

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw makeError("The search index could not be " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"),
                    db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
}

// One prepared statement, finalized on scope exit.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "read");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int i, const std::string& text) { sqlite3_bind_text(stmt_, i, text.data(), int(text.size()), SQLITE_TRANSIENT); }
    void bindBlob(int i, const std::string& bytes) { sqlite3_bind_blob(stmt_, i, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT); }
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    void bindNull(int i) { sqlite3_bind_null(stmt_, i); }
    void bind(int i, const std::optional<std::string>& text) {
        if (text) bind(i, *text);
        else bindNull(i);
    }

    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail(db_, "updated");
        return false;
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string text(int col) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::string blob(int col) const {
        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs `fn` inside a savepoint: everything or nothing.
template <class Fn>
void atomically(sqlite3* db, Fn&& fn) {
    if (sqlite3_exec(db, "SAVEPOINT search_index", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "updated");
    try {
        fn();
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO search_index; RELEASE search_index", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(db, "RELEASE search_index", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "saved");
}

template <class T>
void get(const nlohmann::json& j, const char* key, std::optional<T>& v) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) v = it->get<T>();
}

// Written by hand: the seeding pass encodes a million of these, and a JSON object tree per
// item costs more than the index insert. Reads back through the JSON parser.
class AttributeWriter {
public:
    std::string out = "{";

    void text(const char* key, const std::string& v) {
        name(key);
        VIZidivuviv::appendJSONString(out, v);
    }
    void text(const char* key, const std::optional<std::string>& v) {
        if (v) text(key, *v);
    }
    void number(const char* key, const std::optional<double>& v) {
        if (!v) return;
        name(key);
        // Same text as the JSON library writes, so a date reads back bit for bit.
        out += nlohmann::json(*v).dump();
    }
    void list(const char* key, const std::optional<std::vector<std::string>>& v) {
        if (!v) return;
        name(key);
        out.push_back('[');
        for (std::size_t i = 0; i < v->size(); ++i) {
            if (i) out.push_back(',');
            VIZidivuviv::appendJSONString(out, (*v)[i]);
        }
        out.push_back(']');
    }

private:
    void name(const char* key) {
        if (out.size() > 1) out.push_back(',');
        out.push_back('"');
        out += key;
        out += "\":";
    }
};

// Invalid UTF-8 from a feed is replaced, never a failed submission.
std::string encode(const SearchableItemAttributeSet& a) {
    AttributeWriter w;
    w.text("contentType", a.contentType);
    w.text("identifier", a.identifier);
    w.text("title", a.title);
    w.text("contentDescription", a.contentDescription);
    w.text("textContent", a.textContent);
    w.text("creator", a.creator);
    w.text("kind", a.kind);
    w.text("url", a.url);
    w.number("contentCreationDate", a.contentCreationDate);
    w.text("containerIdentifier", a.containerIdentifier);
    w.text("containerDisplayName", a.containerDisplayName);
    w.text("containerTitle", a.containerTitle);
    w.list("keywords", a.keywords);
    w.list("organizations", a.organizations);
    w.out.push_back('}');
    return std::move(w.out);
}

SearchableItemAttributeSet decode(const std::string& text) {
    SearchableItemAttributeSet a;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return a;
    a.contentType = j.value("contentType", "");
    get(j, "identifier", a.identifier);
    get(j, "title", a.title);
    get(j, "contentDescription", a.contentDescription);
    get(j, "textContent", a.textContent);
    get(j, "creator", a.creator);
    get(j, "kind", a.kind);
    get(j, "url", a.url);
    get(j, "contentCreationDate", a.contentCreationDate);
    get(j, "containerIdentifier", a.containerIdentifier);
    get(j, "containerDisplayName", a.containerDisplayName);
    get(j, "containerTitle", a.containerTitle);
    get(j, "keywords", a.keywords);
    get(j, "organizations", a.organizations);
    return a;
}

std::string joined(const std::optional<std::vector<std::string>>& list) {
    std::string out;
    if (!list) return out;
    for (const auto& s : *list) {
        if (!out.empty()) out += '\n';
        out += s;
    }
    return out;
}

std::mutex indexMutex;
std::shared_ptr<SearchIndex> sharedIndex;

} // namespace

// Statements of the hot paths, prepared once per connection.
struct SearchIndex::Statements {
    explicit Statements(sqlite3* db)
        : find(db, "SELECT id FROM items WHERE uid = ?1"),
          deleteFts(db, "DELETE FROM items_fts WHERE rowid = ?1"),
          deleteItem(db, "DELETE FROM items WHERE id = ?1"),
          insertItem(db, "INSERT INTO items(uid, domain, created, attributes, thumbnail) VALUES(?1, ?2, ?3, ?4, ?5)"),
          insertNewItem(db, "INSERT INTO items(uid, domain, created, attributes, thumbnail) VALUES(?1, ?2, ?3, ?4, ?5) "
                            "ON CONFLICT(uid) DO NOTHING"),
          insertFts(db, "INSERT INTO items_fts(rowid, title, body, author) VALUES(?1, ?2, ?3, ?4)") {}
    Statement find, deleteFts, deleteItem, insertItem, insertNewItem, insertFts;
};

std::string searchIndexMatchExpression(const std::string& text) {
    // The words as the index's tokenizer sees them (letters, numbers and their marks), each
    // quoted so nothing the user types is read as query syntax; the last may be a word start.
    QString q = QString::fromStdString(text);
    std::vector<std::string> words;
    QString word;
    auto flush = [&] {
        if (!word.isEmpty()) words.push_back(word.toStdString());
        word.clear();
    };
    for (QChar c : q) {
        if (c.isLetterOrNumber() || c.isMark()) word += c;
        else flush();
    }
    flush();
    if (words.empty()) return {};
    std::string expression = "{title body author} : (";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) expression += " AND ";
        expression += '"' + words[i] + '"';
    }
    return expression + " *)";
}

SearchIndex::SearchIndex(std::filesystem::path path) : path_(std::move(path)) { open(); }

void SearchIndex::open() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw makeError("The search index could not be opened: " + message, rc);
    }
    try {
        prepare();
    } catch (...) {
        close();
        throw;
    }
}

void SearchIndex::prepare() {
    ::chmod(path_.c_str(), 0600);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // Index segments are mostly merged in memory rather than read back page by page. 16 MB
    // keeps a million-article seeding within ~5% of what 64 MB gives, and is what the app
    // holds while it indexes a large sync.
    exec("PRAGMA cache_size=-16384");
    int version = 0;
    {
        Statement s(db_, "PRAGMA user_version");
        if (s.step()) version = int(s.int64(0));
    }
    if (version < 1) {
        atomically(db_, [&] {
            exec("CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, "
                 "domain TEXT NOT NULL, created REAL, attributes TEXT NOT NULL, thumbnail BLOB)");
            exec("CREATE INDEX IF NOT EXISTS items_domain ON items(domain)");
            // Words match without case or diacritics; the four-letter prefix index keeps
            // the shortest searches quick. Word positions are not kept (half the indexing
            // work): a search finds items holding every word, in any order. Hits are not
            // ranked, so no column sizes are stored (one row less per item; index files
            // made before keep theirs, which nothing reads).
            exec("CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5(title, body, author, "
                 "tokenize='unicode61 remove_diacritics 2', prefix='4', detail=column, columnsize=0)");
            exec("CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY, value BLOB)");
            exec("PRAGMA user_version=1");
        });
    }
    if (version < 2) {
        atomically(db_, [&] {
            // Pending words are kept in memory up to 16 MB before they are written as a segment:
            // a seeding pass writes fewer, larger segments and merges less.
            exec("INSERT INTO items_fts(items_fts, rank) VALUES('hashsize', 16777216)");
            exec("PRAGMA user_version=2");
        });
    }
    statements_ = std::make_unique<Statements>(db_);
}

SearchIndex::~SearchIndex() {
    try {
        commitBatchTransaction();
    } catch (const std::exception&) {
    }
    close();
}

void SearchIndex::close() {
    statements_.reset();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SearchIndex::reopenIfClosed() {
    if (!db_) open();
}

std::shared_ptr<SearchIndex> SearchIndex::shared() {
    std::lock_guard lock(indexMutex);
    auto wanted = dataDirectory() / "SearchIndex.sqlite";
    if (!sharedIndex || sharedIndex->path() != wanted) sharedIndex = std::make_shared<SearchIndex>(wanted);
    return sharedIndex;
}

void SearchIndex::resetShared() {
    std::lock_guard lock(indexMutex);
    sharedIndex.reset();
}

void SearchIndex::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw makeError("The search index could not be updated: " + message, sqlite3_extended_errcode(db_));
    }
}

void SearchIndex::insertItem(const SearchableItem& item) {
    const auto& a = item.attributes;
    auto& st = *statements_;
    auto insert = [&](Statement& s) {
        s.reset();
        s.bind(1, item.uniqueIdentifier);
        s.bind(2, item.domainIdentifier);
        if (a.contentCreationDate) s.bind(3, *a.contentCreationDate);
        s.bind(4, encode(a));
        if (a.thumbnailData) s.bindBlob(5, *a.thumbnailData);
        s.step();
    };
    // New items, by far the most (a first seeding is all new), cost one look-up of the unique
    // identifier: the one the insert makes anyway.
    insert(st.insertNewItem);
    if (sqlite3_changes(db_) == 0) {
        // Replaced items get a new row id, so "most recently indexed first" holds for them.
        st.find.reset();
        st.find.bind(1, item.uniqueIdentifier);
        if (st.find.step()) {
            std::int64_t old = st.find.int64(0);
            st.find.reset();
            st.deleteFts.reset();
            st.deleteFts.bind(1, old);
            st.deleteFts.step();
            st.deleteItem.reset();
            st.deleteItem.bind(1, old);
            st.deleteItem.step();
        }
        insert(st.insertItem);
    }
    std::int64_t id = sqlite3_last_insert_rowid(db_);
    st.insertFts.reset();
    st.insertFts.bind(1, id);
    st.insertFts.bind(2, a.title);
    st.insertFts.bind(3, a.textContent ? a.textContent : a.contentDescription);
    st.insertFts.bind(4, joined(a.organizations));
    st.insertFts.step();
}

void SearchIndex::indexSearchableItems(const std::vector<SearchableItem>& items) {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    // Inside a batch, submissions share a transaction that commits every few thousand items
    // and at the batch's end: far fewer, larger index segments.
    if (inBatch_ && !inTransaction_) {
        exec("BEGIN IMMEDIATE");
        inTransaction_ = true;
    }
    atomically(db_, [&] {
        for (const auto& item : items) insertItem(item);
    });
    if (inTransaction_ && (uncommitted_ += items.size()) >= kItemsPerCommit) commitBatchTransaction();
}

void SearchIndex::commitBatchTransaction() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    uncommitted_ = 0;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw makeError("The search index could not be saved: " + message, sqlite3_extended_errcode(db_));
    }
}

void SearchIndex::deleteWhere(const char* where, const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    atomically(db_, [&] {
        std::string select = std::string("SELECT id FROM items WHERE ") + where;
        Statement ids(db_, select.c_str());
        Statement delFts(db_, "DELETE FROM items_fts WHERE rowid = ?1");
        Statement delItem(db_, "DELETE FROM items WHERE id = ?1");
        for (const auto& v : values) {
            ids.reset();
            ids.bind(1, v);
            std::vector<std::int64_t> found;
            while (ids.step()) found.push_back(ids.int64(0));
            for (auto id : found) {
                delFts.reset();
                delFts.bind(1, id);
                delFts.step();
                delItem.reset();
                delItem.bind(1, id);
                delItem.step();
            }
        }
    });
}

void SearchIndex::deleteSearchableItems(const std::vector<std::string>& uniqueIdentifiers) {
    deleteWhere("uid = ?1", uniqueIdentifiers);
}

void SearchIndex::deleteSearchableItemsWithDomainIdentifiers(const std::vector<std::string>& domains) {
    deleteWhere("domain = ?1", domains);
}

void SearchIndex::deleteAllSearchableItems() {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    // Deleted rows would live on in free pages, in the log and in the word index's segments:
    // the file starts over instead. Items of an open batch go with it; the batch goes on.
    const std::string clientState = fetchLastClientState();
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    uncommitted_ = 0;
    close();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(path_.string() + suffix, ec);
        if (ec) throw makeError("The search index could not be removed: " + ec.message(), ec.value());
    }
    open();
    if (!clientState.empty()) {
        Statement s(db_, "INSERT OR REPLACE INTO state(key, value) VALUES('clientState', ?1)");
        s.bindBlob(1, clientState);
        s.step();
    }
}

void SearchIndex::beginIndexBatch() {
    std::lock_guard lock(mutex_);
    inBatch_ = true;
}

void SearchIndex::endIndexBatch(const std::string& clientState) {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    if (!inBatch_) throw makeError("The search index has no batch to end.", 1);
    inBatch_ = false;
    {
        Statement s(db_, "INSERT OR REPLACE INTO state(key, value) VALUES('clientState', ?1)");
        s.bindBlob(1, clientState);
        s.step();
    }
    commitBatchTransaction();
    // A run over many items fills the page cache; nothing reads it until the next run.
    sqlite3_db_release_memory(db_);
}

std::string SearchIndex::fetchLastClientState() {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    Statement s(db_, "SELECT value FROM state WHERE key = 'clientState'");
    return s.step() ? s.blob(0) : std::string();
}

std::vector<SearchHit> SearchIndex::search(const std::string& text, std::size_t limit, const std::string& domain) {
    std::vector<SearchHit> hits;
    std::string match = searchIndexMatchExpression(text);
    if (match.empty() || limit == 0) return hits;
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    Statement s(db_, domain.empty()
                         ? "SELECT i.uid, i.domain, i.created FROM items_fts JOIN items i ON i.id = items_fts.rowid "
                           "WHERE items_fts MATCH ?1 ORDER BY items_fts.rowid DESC LIMIT ?2"
                         : "SELECT i.uid, i.domain, i.created FROM items_fts JOIN items i ON i.id = items_fts.rowid "
                           "WHERE items_fts MATCH ?1 AND i.domain = ?3 ORDER BY items_fts.rowid DESC LIMIT ?2");
    s.bind(1, match);
    s.bind(2, std::int64_t(limit));
    if (!domain.empty()) s.bind(3, domain);
    while (s.step()) {
        SearchHit hit{s.text(0), s.text(1), std::nullopt};
        if (!s.isNull(2)) hit.contentCreationDate = s.real(2);
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::optional<SearchableItemAttributeSet> SearchIndex::attributes(const std::string& uniqueIdentifier) {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    Statement s(db_, "SELECT attributes, thumbnail FROM items WHERE uid = ?1");
    s.bind(1, uniqueIdentifier);
    if (!s.step()) return std::nullopt;
    auto a = decode(s.text(0));
    if (!s.isNull(1)) a.thumbnailData = s.blob(1);
    return a;
}

std::size_t SearchIndex::count(const std::string& domain) {
    std::lock_guard lock(mutex_);
    reopenIfClosed();
    Statement s(db_, domain.empty() ? "SELECT count(*) FROM items" : "SELECT count(*) FROM items WHERE domain = ?1");
    if (!domain.empty()) s.bind(1, domain);
    return s.step() ? std::size_t(s.int64(0)) : 0;
}

} // namespace mornex
