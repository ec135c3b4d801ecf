/*
 * Stores a batch of incoming articles in one write transaction. An article is looked up by its
 * identifier, then inserted or updated, and the resulting row id is shared by its status row, its
 * unread row and its enclosures' link back to it. Stored content and enclosures are replaced by
 * the incoming ones, while local flags are left alone. The ids touched along the way gather in a
 * result for the caller and in a change notification, which goes to the contexts after the
 * transaction block.
 */
#include "platform/Plinth/model/ArticlesStore.h"

#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/StoreSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <sqlite3.h>

namespace Plinth {

// An identifier that comes twice in a batch is inserted the first time and found the second, so it
// stands in both inserted and updated, and the later text, content and enclosures replace the
// earlier ones. keepReadState matters for stored articles alone: a new article in that set still
// takes the read state it came with.
UpsertResult ArticlesStore::upsert(const std::vector<ArticleInput>& articles, ManagedObjectContext& context,
                                   const std::unordered_set<std::string>& keepReadState) const {
    UpsertResult result;
    if (articles.empty()) return result;
    const Model& model = context.model();
    const auto* articleEntity = &model.entityNamed(Article::entityName());
    const auto* statusEntity = &model.entityNamed(ArticleLocalMeta::entityName());
    const auto* contentEntity = &model.entityNamed(ArticleContent::entityName());
    const auto* enclosureEntity = &model.entityNamed(EnclosureMO::entityName());
    ChangeNotification note;
    inWriteTransaction(context, [&] {
        SqlStatement find(context, "SELECT Z_PK, feedID, timestamp FROM Article WHERE identifier = ?1",
                          "store articles");
        SqlStatement insert(context,
                            "INSERT INTO Article (identifier, feedID, title, url, author, coverImage, guid, summary, "
                            "timestamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                            "store articles");
        SqlStatement update(context,
                            // The identifier stays out of the SET lists: rewriting it, even unchanged,
                            // would rewrite its unique index entry.
                            "UPDATE Article SET feedID = ?2, title = ?3, url = ?4, author = ?5, "
                            "coverImage = ?6, guid = ?7, summary = ?8, timestamp = ?9 WHERE Z_PK = ?10",
                            "store articles");
        // An article that comes back with its feed and time (the usual case) keeps its entries
        // in the time-ordered indexes, and a row whose text is unchanged is not rewritten.
        SqlStatement updateText(context,
                                "UPDATE Article SET title = ?3, url = ?4, author = ?5, coverImage = ?6, guid = ?7, "
                                "summary = ?8 WHERE Z_PK = ?10 AND (title IS NOT ?3 OR url IS NOT ?4 OR author IS NOT "
                                "?5 OR coverImage IS NOT ?6 OR guid IS NOT ?7 OR summary IS NOT ?8)",
                                "store articles");
        // Local flags (filtered, microblog, full text) are never written here. A stored article's
        // copies follow its update (the schema's trigger); its row is rewritten only when the
        // bookmark changed.
        SqlStatement statusNew(context,
                               "INSERT INTO ArticleLocalMeta (Z_PK, articleID, isBookmarked, feedID, timestamp) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)",
                               "store articles");
        // A stored article may have no status row; the insert half then makes one. IS NOT also
        // compares NULL, where a plain inequality would skip the row.
        SqlStatement status(context,
                            "INSERT INTO ArticleLocalMeta (Z_PK, articleID, isBookmarked, feedID, timestamp) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (Z_PK) DO UPDATE SET "
                            "isBookmarked = excluded.isBookmarked WHERE isBookmarked IS NOT excluded.isBookmarked",
                            "store articles");
        // Unread is a row in ArticleUnread; a stored article's copies there follow its update.
        SqlStatement unread(context,
                            "INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title, isFiltered) VALUES "
                            "(?1, ?2, ?3, ?4, (SELECT isFiltered FROM ArticleLocalMeta WHERE Z_PK = ?1)) "
                            "ON CONFLICT (Z_PK) DO NOTHING",
                            "store articles");
        // A new article's status row, just written, is not filtered.
        SqlStatement unreadNew(context,
                               "INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title) VALUES (?1, ?2, ?3, ?4)",
                               "store articles");
        SqlStatement read(context, "DELETE FROM ArticleUnread WHERE Z_PK = ?1", "store articles");
        // Children are looked up first (in one statement) and deleted only when there are any:
        // a delete that returns its rows costs far more than the look-up, and most stored
        // articles have no enclosures. Only the regular content goes: full text fetched
        // locally ("fulltext-" roots) stays.
        SqlStatement findChildren(context,
                                  "SELECT 0, Z_PK FROM EnclosureMO WHERE article = ?1 UNION ALL "
                                  "SELECT 1, Z_PK FROM ArticleContent WHERE articleID = ?2",
                                  "store articles");
        SqlStatement dropEnclosures(context, "DELETE FROM EnclosureMO WHERE article = ?1", "store articles");
        SqlStatement dropContent(context, "DELETE FROM ArticleContent WHERE articleID = ?1", "store articles");
        SqlStatement addContent(context, "INSERT INTO ArticleContent (articleID, type, tree) VALUES (?1, 'container', ?2)",
                                "store articles");
        SqlStatement addEnclosure(context, "INSERT INTO EnclosureMO (url, type, length, article) VALUES (?1, ?2, ?3, ?4)",
                                  "store articles");
        sqlite3* db = context.connection();
        int dropped = 0;
        for (const auto& a : articles) {
            // Articles without an identifier would all be taken for the same row, so they are
            // skipped and show up in neither the result nor the notification.
            if (a.identifier.empty()) continue;
            find.bindTextInPlace(1, a.identifier);
            std::optional<std::int64_t> row;
            bool samePlace = false;
            if (find.step()) {
                row = sqlite3_column_int64(find.get(), 0);
                sqlite3_stmt* found = find.get();
                // SQLite reads a NULL column as 0, so the type is checked first; otherwise a row
                // without a feed would pass for one of feed 0.
                const bool sameFeed =
                    sqlite3_column_type(found, 1) != SQLITE_NULL && sqlite3_column_int64(found, 1) == a.feedID;
                const bool noTime = sqlite3_column_type(found, 2) == SQLITE_NULL;
                // Two missing times count as the same. Within one feed, a stored 1000.0 against an
                // incoming 1000.0 takes updateText; against 1000.5, or against no time, it takes
                // update, which rewrites feed and time as well.
                const bool sameTime =
                    a.timestamp ? !noTime && sqlite3_column_double(found, 2) == a.timestamp->secondsSince1970 : noTime;
                samePlace = sameFeed && sameTime;
            }
            // SQLite refuses new bindings on a statement that was stepped and not reset, so this
            // must come before the next article's look-up.
            find.reset();

            // The three statements share their parameter numbers, so one run of binds serves them
            // all. updateText does not use 1, 2 or 9, but SQLite numbers parameters up to the
            // highest one used, here 10, so binding those is allowed and has no effect.
            SqlStatement& write = !row ? insert : samePlace ? updateText : update;
            write.bindTextInPlace(1, a.identifier);
            write.bindInt(2, a.feedID);
            write.bindTextInPlace(3, a.title);
            write.bindTextInPlace(4, a.url);
            write.bindTextInPlace(5, a.author);
            write.bindTextInPlace(6, a.coverImage);
            write.bindTextInPlace(7, a.guid);
            write.bindTextInPlace(8, a.summary);
            write.bind(9, a.timestamp ? Value(*a.timestamp) : Value());
            // The insert ends at parameter 9, so a tenth would be out of range there.
            if (row) write.bindInt(10, *row);
            write.run();
            // Must be read before the content and enclosure inserts below, which replace the
            // connection's last row id. An update does not set it, so a stored article keeps the
            // id that was looked up.
            const std::int64_t pk = row ? *row : sqlite3_last_insert_rowid(db);

            SqlStatement& statusWrite = row ? status : statusNew;
            statusWrite.bindInt(1, pk);
            statusWrite.bindTextInPlace(2, a.identifier);
            statusWrite.bindInt(3, a.bookmarked ? 1 : 0);
            statusWrite.bindInt(4, a.feedID);
            statusWrite.bind(5, a.timestamp ? Value(*a.timestamp) : Value());
            // The status row must be in place before the unread row: the unread statement copies
            // isFiltered from it.
            statusWrite.run();
            // The read state stays when the caller holds a newer local one.
            if (!(row && keepReadState.count(a.identifier))) {
                // Read means no row in ArticleUnread, so a new article that is read needs no
                // write, and a stored one loses its row if it has one.
                if (a.read) {
                    if (row) {
                        read.bindInt(1, pk);
                        read.run();
                    }
                } else {
                    // An unread row already there is left untouched by the conflict clause and so
                    // keeps its kept flag, which endOfSyncIDs goes by.
                    SqlStatement& unreadWrite = row ? unread : unreadNew;
                    unreadWrite.bindInt(1, pk);
                    unreadWrite.bindInt(2, a.feedID);
                    unreadWrite.bind(3, a.timestamp ? Value(*a.timestamp) : Value());
                    unreadWrite.bindTextInPlace(4, a.title);
                    unreadWrite.run();
                }
            }

            ObjectID id(articleEntity, pk, false);
            ObjectID statusID(statusEntity, pk, false);
            if (row) {
                // Updated means the article was already stored, not that something changed: it is
                // listed even when updateText and status found nothing to write.
                result.updated.push_back(id);
                note.updated.push_back(id);
                note.updated.push_back(statusID);
                findChildren.bindInt(1, pk);
                findChildren.bindTextInPlace(2, a.identifier);
                bool enclosures = false, content = false;
                while (findChildren.step()) {
                    const bool isContent = sqlite3_column_int(findChildren.get(), 0) == 1;
                    (isContent ? content : enclosures) = true;
                    // Noted while the rows still exist, since the deletes below do not report
                    // which objects went.
                    note.deleted.emplace_back(isContent ? contentEntity : enclosureEntity,
                                              sqlite3_column_int64(findChildren.get(), 1), false);
                }
                findChildren.reset();
                if (enclosures) {
                    dropEnclosures.bindInt(1, pk);
                    dropEnclosures.run();
                }
                if (content) {
                    dropContent.bindTextInPlace(1, a.identifier);
                    dropContent.run();
                }
            } else {
                result.inserted.push_back(id);
                note.inserted.push_back(id);
                note.inserted.push_back(statusID);
            }
            // The old rows are gone by now, so an update that brings no content leaves the article
            // without its regular content. Content already encoded takes precedence over the tree,
            // and an empty tree gets no row.
            if (a.encodedContent || (a.content && !a.content->empty())) {
                // Starts from the count that came with the article; the counts are summed so that
                // one warning speaks for the whole batch.
                int cut = a.encodedContentDropped;
                std::optional<std::string> encoded;
                if (!a.encodedContent) encoded = encodeContentTree(*a.content, cut);
                addContent.bindTextInPlace(1, a.identifier);
                addContent.bindTextInPlace(2, a.encodedContent ? a.encodedContent : encoded);
                addContent.run();
                note.inserted.emplace_back(contentEntity, sqlite3_last_insert_rowid(db), false);
                dropped += cut;
            }
            for (const auto& e : a.enclosures) {
                addEnclosure.bindTextInPlace(1, e.url);
                addEnclosure.bindTextInPlace(2, e.type);
                addEnclosure.bind(3, Value(e.length));
                addEnclosure.bindInt(4, pk);
                addEnclosure.run();
                note.inserted.emplace_back(enclosureEntity, sqlite3_last_insert_rowid(db), false);
            }
        }
        if (dropped > 0)
            VIZidivuviv::HVLogger("Mornex", "Plinth").warning("Content nested deeper than " +
                                                           std::to_string(kMaxContentDepth) +
                                                           " levels was cut; dropped nodes: " + std::to_string(dropped));
    });
    // Comes after the transaction block, so contexts that refresh on the notification look for
    // rows that have been written.
    mergeIntoAllContexts(context, note);
    return result;
}

} // namespace Plinth
