#pragma once

// The application's search index: feeds and articles the user can find from the window's
// search field. One SQLite file with an FTS5 table, separate from the store so that it can
// be dropped and rebuilt at any time. Every call is thread-safe and blocks; failures throw
// MornexError. User text never becomes query syntax: it is always bound as one quoted term.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace mornex {

// What one item shows and matches.
struct SearchableItemAttributeSet {
    std::string contentType;
    std::optional<std::string> identifier;
    std::optional<std::string> title;
    std::optional<std::string> contentDescription;
    std::optional<std::string> textContent;
    std::optional<std::string> creator;
    std::optional<std::string> kind;
    std::optional<std::string> url;
    // Seconds since 1970.
    std::optional<double> contentCreationDate;
    std::optional<std::string> containerIdentifier;
    std::optional<std::string> containerDisplayName;
    std::optional<std::string> containerTitle;
    std::optional<std::vector<std::string>> keywords;
    // The author, searchable.
    std::optional<std::vector<std::string>> organizations;
    std::optional<std::string> thumbnailData;

    bool operator==(const SearchableItemAttributeSet&) const = default;
};

struct SearchableItem {
    std::string uniqueIdentifier;
    std::string domainIdentifier;
    SearchableItemAttributeSet attributes;
};

struct SearchHit {
    std::string uniqueIdentifier;
    std::string domainIdentifier;
    std::optional<double> contentCreationDate;
};

class SearchIndex {
public:
    // Opens (creating when missing) the index file at `path`.
    explicit SearchIndex(std::filesystem::path path);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // The application's one index, "SearchIndex.sqlite" in the data folder, opened on
    // first use. `resetShared` closes it (tests moving the data folder, a full reset).
    static std::shared_ptr<SearchIndex> shared();
    static void resetShared();

    static bool isIndexingAvailable() { return true; }

    // Adds or replaces items by their unique identifier; all or nothing.
    void indexSearchableItems(const std::vector<SearchableItem>& items);
    void deleteSearchableItems(const std::vector<std::string>& uniqueIdentifiers);
    void deleteSearchableItemsWithDomainIdentifiers(const std::vector<std::string>& domains);
    // Leaves no trace of the items in the index's files (the file is made again).
    void deleteAllSearchableItems();

    // A batch groups a run's submissions; its client state is written when it ends. Items
    // submitted in a batch are saved by its end at the latest.
    void beginIndexBatch();
    void endIndexBatch(const std::string& clientState);
    // The client state of the last batch that ended (empty when none did).
    std::string fetchLastClientState();

    // Items whose title, text or author hold every word of `text` (case and diacritics
    // ignored, the last word may be the start of a word), most recently indexed first, at
    // most `limit`.
    // `domain` empty means every domain.
    std::vector<SearchHit> search(const std::string& text, std::size_t limit, const std::string& domain = {});

    // The stored attributes of one item, or none.
    std::optional<SearchableItemAttributeSet> attributes(const std::string& uniqueIdentifier);
    std::size_t count(const std::string& domain = {});

    const std::filesystem::path& path() const { return path_; }

private:
    // Opens (creating and preparing when missing) the file at path_; close() lets it go. A
    // file that could not be made again after a wipe is tried again at the next call.
    void open();
    void prepare();
    void close();
    void reopenIfClosed();
    void exec(const char* sql);
    void insertItem(const SearchableItem& item);
    void deleteWhere(const char* where, const std::vector<std::string>& values);
    void commitBatchTransaction();

    struct Statements;

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    std::recursive_mutex mutex_;
    bool inBatch_ = false;
    bool inTransaction_ = false;
    std::size_t uncommitted_ = 0;
};

// The FTS5 query for `text`: its words, each quoted, all required, the last one matching
// as a word start; empty when the text holds no word at all. Exposed for tests.
std::string searchIndexMatchExpression(const std::string& text);

} // namespace mornex
