/*
 * Describes the database twice and joins the halves. entities() gives the object side: attributes,
 * relationships, delete rules and the class to create for a row. The kSchema scripts give the
 * table side and are run through migrationSteps(). mornexModel() puts both into one shared Model,
 * and installMornexModel() registers a factory that builds a PersistenceController on it. The
 * halves are written by hand, so a new stored attribute needs both an entry in entities() and a
 * new schema step with the same column name. Copied columns and the tally table are kept by
 * triggers and do not appear among the entities.
 */
#include "platform/Plinth/model/MornexModel.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/Plinth/model/SmartFolderMO.h"
#include "platform/Plinth/model/SyncMO.h"
#include "platform/Plinth/model/UserMO.h"

namespace Plinth {
namespace {

// Without a `defaultValue` the attribute gets an empty Value. Of the helpers below, only flag()
// passes one, so texts, numbers and dates start as nothing rather than as "" or 0.
AttributeDescription attr(std::string name, AttributeType type, Value defaultValue = {}) {
    AttributeDescription a;
    a.name = std::move(name);
    a.type = type;
    a.defaultValue = std::move(defaultValue);
    return a;
}
// These helpers tie an attribute's type to the column type used in the schema scripts: text to
// TEXT, integer to INTEGER, real and date to REAL, flag to INTEGER. Pick the one that fits the
// column, since nothing here compares the two.
AttributeDescription text(std::string name) { return attr(std::move(name), AttributeType::String); }
AttributeDescription integer(std::string name) { return attr(std::move(name), AttributeType::Int64); }
AttributeDescription real(std::string name) { return attr(std::move(name), AttributeType::Double); }
AttributeDescription date(std::string name) { return attr(std::move(name), AttributeType::Date); }
// The false default goes with the DEFAULT 0 of the flag columns, so a row made by plain SQL that
// leaves the flag out reads the same as a new object.
AttributeDescription flag(std::string name) { return attr(std::move(name), AttributeType::Bool, Value(false)); }

// Describes the side of a link that stores it: `column` is a column of the entity's own table and
// holds the Z_PK of the destination row, not its service id. A feed whose `folder` is 3 belongs to
// the folder in row 3, whatever that folder's folderID is.
RelationshipDescription toOne(std::string name, std::string destination, std::string column,
                              DeleteRule rule = DeleteRule::Nullify) {
    RelationshipDescription r;
    r.name = std::move(name);
    r.destinationEntity = std::move(destination);
    r.foreignKeyColumn = std::move(column);
    r.deleteRule = rule;
    return r;
}
// Describes the side that stores nothing. `inverseName` must be the name of the to-one on the
// destination entity that holds the key; foreignKeyColumn is left unset because this table has no
// such column. The folder in row 3 finds its `feedsSet` as the FeedMO rows whose `folder` is 3.
// `rule` tells what becomes of those destination rows when this object is deleted.
RelationshipDescription inverse(std::string name, std::string destination, std::string inverseName, bool toMany,
                                DeleteRule rule) {
    RelationshipDescription r;
    r.name = std::move(name);
    r.destinationEntity = std::move(destination);
    r.inverseName = std::move(inverseName);
    r.toMany = toMany;
    r.deleteRule = rule;
    return r;
}

// Lets code that knows only ManagedObject create the class that belongs to an entity. T must
// derive from ManagedObject and have a constructor without arguments.
template <class T>
std::function<std::shared_ptr<ManagedObject>()> factory() {
    return [] { return std::make_shared<T>(); };
}

// Each block fills one description and moves it into the list, so a description must be complete
// before its push_back; changes made after that would not reach the model. Destinations and
// inverse names are plain strings that the compiler cannot check, so renaming an entity or a
// relationship means changing the strings that point to it as well.
std::vector<EntityDescription> entities() {
    std::vector<EntityDescription> out;

    EntityDescription folder;
    folder.name = FolderMO::entityName();
    folder.attributes = {integer("folderID"), text("title"), text("feedIDs")};
    // Nullify lets the feeds outlive their folder with an empty `folder`. The table's key does the
    // same with ON DELETE SET NULL, so deleting the folder by SQL with foreign keys on ends the
    // same way. The `feedIDs` text is stored separately and takes no part in this link.
    folder.relationships = {inverse("feedsSet", "FeedMO", "folder", true, DeleteRule::Nullify)};
    // Backed by a unique index in the schema. SQLite lets a unique index hold several nulls, so
    // rows without a folderID do not collide with each other.
    folder.uniqueKey = "folderID";
    folder.factory = factory<FolderMO>();
    out.push_back(std::move(folder));

    EntityDescription feed;
    feed.name = FeedMO::entityName();
    // The flags start as false, but `rpcCount` has no default on either side and stays empty until
    // it is set. Code reading it has to tell nothing from 0.
    feed.attributes = {integer("feedID"), text("title"),       text("localName"),  text("url"),
                       text("faviconURI"), text("summary"),    text("extra"),      text("hub"),
                       flag("hubSubscribed"), integer("rpcCount"), flag("podcast"), flag("explicit"),
                       date("created"), date("modified")};
    // The two inverse links end differently when a feed is deleted: its metadata row stays with an
    // empty `feed`, while its open graph row goes too. For the latter the table's own key only
    // sets null, so the removal comes from this Cascade rule and not from the database.
    feed.relationships = {toOne("folder", "FolderMO", "folder"),
                          inverse("metadata", "FeedMetaDataMO", "feed", false, DeleteRule::Nullify),
                          inverse("opengraph", "FeedOpenGraph", "feed", false, DeleteRule::Cascade)};
    // Articles refer to a feed by this number and not by its row id. The derived `isSubscribed`
    // flag looks it up among the FeedMO rows, so changing a feed's feedID also changes which
    // articles count as subscribed.
    feed.uniqueKey = "feedID";
    feed.factory = factory<FeedMO>();
    out.push_back(std::move(feed));

    EntityDescription feedMeta;
    feedMeta.name = FeedLocalMeta::entityName();
    // `localName` and `folderID` are held here in their own right, beside the feed's own name and
    // folder link. As the row outlives its feed, these values are still there after the feed is
    // removed.
    feedMeta.attributes = {text("localName"), flag("pushNotifications"), flag("localNotifications"),
                           flag("autoFullText"), flag("opensInBrowser"), integer("unread"), integer("folderID")};
    // There is no uniqueKey, and the schema has only a plain index on `feed`. The database would
    // therefore accept two metadata rows for one feed, although the feed's side describes the link
    // as to-one.
    feedMeta.relationships = {toOne("feed", "FeedMO", "feed")};
    feedMeta.factory = factory<FeedLocalMeta>();
    out.push_back(std::move(feedMeta));

    EntityDescription openGraph;
    openGraph.name = FeedOpenGraph::entityName();
    openGraph.attributes = {text("url"), text("title"), text("summary"), text("image"), text("siteName")};
    openGraph.relationships = {toOne("feed", "FeedMO", "feed")};
    openGraph.factory = factory<FeedOpenGraph>();
    out.push_back(std::move(openGraph));

    EntityDescription smart;
    smart.name = SmartFolderMO::entityName();
    // The `id` column has an ordinary index, not a unique one, and the entity names no uniqueKey,
    // so equal ids are not refused by the table. The folder has no link to articles; what it
    // selects by is kept as text in `predicate`.
    smart.attributes = {integer("id"), text("title"), text("predicate"), flag("notifyNewArticles"), text("uuid")};
    smart.factory = factory<SmartFolderMO>();
    out.push_back(std::move(smart));

    EntityDescription article;
    article.name = Article::entityName();
    // `feedID` is a plain number rather than a relationship, so an article can be stored while no
    // FeedMO row has that number. When feedID, timestamp or title changes, the trigger
    // Article_copies_update carries the new values to the status row and the unread row, so a
    // writer of articles need not touch those tables. A further copied column would have to be
    // added to that trigger in a new schema step.
    article.attributes = {text("identifier"), integer("feedID"), text("title"),   text("url"),
                          text("author"),     text("coverImage"), text("guid"),   text("summary"),
                          text("keywords"),   date("timestamp")};
    // The status row and the enclosures go with the article. ArticleContent is tied to an article
    // by its `articleID` text alone, so this cascade does not reach it. Two triggers act on the
    // same delete: one removes the article's row in ArticleUnread, and the other saves its
    // identifier into PendingMark if a mark is waiting there.
    article.relationships = {inverse("metadata", "ArticleLocalMeta", "article", false, DeleteRule::Cascade),
                             inverse("enclosuresSet", "EnclosureMO", "article", true, DeleteRule::Cascade)};
    // The identifier is the text key that outlives the row id: a pending mark whose article has
    // been deleted can be matched again only through it.
    article.uniqueKey = "identifier";
    // Whether the article's feed is in the sidebar: the fixed lists show only those, as their
    // counters count only those.
    article.derivedFlags = {{"isSubscribed", "t0.feedID IN (SELECT feedID FROM FeedMO)"}};
    article.factory = factory<Article>();
    out.push_back(std::move(article));

    // The article's status row: it shares the article's row id (the to-one's key column is the
    // primary key), so flag look-ups and marks by article go straight to the row.
    EntityDescription meta;
    meta.name = ArticleLocalMeta::entityName();
    // Read is the absence of a row in ArticleUnread (see the schema).
    AttributeDescription isRead = flag("isRead");
    // ArticleLocalMeta has had no `isRead` column since version 3, so the flag must be described
    // by membership; an ordinary attribute would name a column that is gone. With `whenMember`
    // false, article 42 reads as unread while ArticleUnread has a row with Z_PK 42, and as read
    // once that row is deleted.
    isRead.memberTable = "ArticleUnread";
    isRead.whenMember = false;
    // The table also has feedID and timestamp columns, which are left out here because a trigger
    // fills them. It fires when both are null on insert, which is the case when an insert names
    // only these attributes. `isFiltered` has a second copy in ArticleUnread, kept equal by two
    // more triggers; when it becomes 1 the row leaves the partial index on unread articles.
    meta.attributes = {text("articleID"), isRead, flag("isBookmarked"), flag("isFiltered"),
                       flag("isMicroblog"), flag("fulltext")};
    // Sharing the key allows at most one status row per article. This is why version 2 keeps just
    // the lowest-numbered of several older metadata rows: a second one would collide on the
    // primary key. The reference is deferred, so within a transaction the status row may be
    // written before its article, as long as the article exists at commit.
    meta.relationships = {toOne("article", "Article", kPrimaryKeyColumn)};
    // The same text as the article's `identifier`; version 2 filled it from there. It allows a
    // look-up by identifier without joining the article table.
    meta.uniqueKey = "articleID";
    meta.factory = factory<ArticleLocalMeta>();
    out.push_back(std::move(meta));

    EntityDescription enclosure;
    enclosure.name = EnclosureMO::entityName();
    enclosure.attributes = {text("url"), text("type"), real("length")};
    // The key is indexed and cascades in the schema too, so with foreign keys on, enclosures also
    // disappear when their article is deleted by plain SQL.
    enclosure.relationships = {toOne("article", "Article", "article")};
    enclosure.factory = factory<EnclosureMO>();
    out.push_back(std::move(enclosure));

    EntityDescription content;
    content.name = ArticleContent::entityName();
    // Full texts are told from other content by an `articleID` that starts with "fulltext-".
    // Version 6 finds them with the range from 'fulltext-' up to 'fulltext.', which works as a
    // prefix match because '.' directly follows '-' in ASCII, and which an index on the column can
    // serve. Changing that prefix would put new rows outside the range.
    content.attributes = {text("articleID"), text("type"),   text("content"),    text("alt"),
                          text("identifier"), integer("level"), text("url"),     text("videoID"),
                          text("attributes"), text("srcSet"), flag("fulltext"),  integer("position"),
                          text("tree")};
    // Both parents point back to this same entity, which makes the rows a tree: a child hangs from
    // `parentItem` or `parentImage`, and a root has neither. Deleting a root cascades level by
    // level through `items` and `images`. Version 6 walks the same two columns: with roots 10 and
    // 20 under one full-text articleID, it keeps 20 and removes 10 with its descendants.
    content.relationships = {toOne("parentItem", "ArticleContent", "parentItem"),
                             toOne("parentImage", "ArticleContent", "parentImage"),
                             inverse("items", "ArticleContent", "parentItem", true, DeleteRule::Cascade),
                             inverse("images", "ArticleContent", "parentImage", true, DeleteRule::Cascade),
                             inverse("ranges", "ArticleContentRange", "content", true, DeleteRule::Cascade),
                             inverse("size", "ArticleContentSize", "content", false, DeleteRule::Cascade)};
    content.factory = factory<ArticleContent>();
    out.push_back(std::move(content));

    EntityDescription range;
    range.name = ArticleContentRange::entityName();
    range.attributes = {text("rangeValue"), text("element"), integer("level"), text("url")};
    // A range belongs to one content node and goes with it. A new table that refers to content
    // nodes in this way needs the same care as this one in any schema step that deletes nodes,
    // because such a step has to remove the dependent rows itself.
    range.relationships = {toOne("content", "ArticleContent", "content")};
    range.factory = factory<ArticleContentRange>();
    out.push_back(std::move(range));

    EntityDescription size;
    size.name = ArticleContentSize::entityName();
    // Width and height have no default, so an unknown size is nothing and can be told from 0.
    size.attributes = {real("width"), real("height"), text("text")};
    size.relationships = {toOne("content", "ArticleContent", "content")};
    size.factory = factory<ArticleContentSize>();
    out.push_back(std::move(size));

    EntityDescription user;
    user.name = UserMO::entityName();
    // Neither this entity nor the next has a uniqueKey, and their tables have no unique index. The
    // database would take several rows of each, so keeping to one is up to the code that writes
    // them.
    user.attributes = {integer("userID"), text("uuid"), text("filters"), integer("status"), date("created")};
    user.factory = factory<UserMO>();
    out.push_back(std::move(user));

    EntityDescription sync;
    sync.name = SyncMO::entityName();
    // `lastSynced` is empty until it is first set, so a store that has never synced is distinct
    // from one with an old date.
    sync.attributes = {text("syncToken"), text("syncTokenID"), date("lastSynced")};
    sync.factory = factory<SyncMO>();
    out.push_back(std::move(sync));

    return out;
}

// Version 1. Written out in full so later entity changes never alter what this step did;
// each later change is a new step appended below.
const char* const kSchemaV1 = R"SQL(
CREATE TABLE FolderMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  folderID INTEGER, title TEXT, feedIDs TEXT);
CREATE UNIQUE INDEX FolderMO_folderID_unique ON FolderMO(folderID);

CREATE TABLE FeedMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  feedID INTEGER, title TEXT, localName TEXT, url TEXT, faviconURI TEXT, summary TEXT, extra TEXT,
  hub TEXT, hubSubscribed INTEGER DEFAULT 0, rpcCount INTEGER, podcast INTEGER DEFAULT 0,
  explicit INTEGER DEFAULT 0, created REAL, modified REAL,
  folder INTEGER REFERENCES FolderMO(Z_PK) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED);
CREATE UNIQUE INDEX FeedMO_feedID_unique ON FeedMO(feedID);
CREATE INDEX FeedMO_folder ON FeedMO(folder);

CREATE TABLE FeedMetaDataMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  localName TEXT, pushNotifications INTEGER DEFAULT 0, localNotifications INTEGER DEFAULT 0,
  autoFullText INTEGER DEFAULT 0, opensInBrowser INTEGER DEFAULT 0, unread INTEGER, folderID INTEGER,
  feed INTEGER REFERENCES FeedMO(Z_PK) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX FeedMetaDataMO_feed ON FeedMetaDataMO(feed);

CREATE TABLE FeedOpenGraph (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT, title TEXT, summary TEXT, image TEXT, siteName TEXT,
  feed INTEGER REFERENCES FeedMO(Z_PK) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX FeedOpenGraph_feed ON FeedOpenGraph(feed);

CREATE TABLE SmartFolderMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  id INTEGER, title TEXT, predicate TEXT, notifyNewArticles INTEGER DEFAULT 0, uuid TEXT);
CREATE INDEX SmartFolderMO_id ON SmartFolderMO(id);

CREATE TABLE Article (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT, feedID INTEGER, title TEXT, url TEXT, author TEXT, coverImage TEXT, guid TEXT,
  summary TEXT, keywords TEXT, timestamp REAL,
  isRead INTEGER DEFAULT 0, isBookmarked INTEGER DEFAULT 0, isFiltered INTEGER DEFAULT 0);
CREATE UNIQUE INDEX Article_identifier_unique ON Article(identifier);
-- Partial indexes say "IS" like compiled predicates do, so the planner can match them; the
-- flag columns are listed so the indexes cover the queries.
-- Unread counts per feed (and today's among them) read this index alone.
CREATE INDEX Article_unread_feed ON Article(feedID, timestamp, isRead, isFiltered)
  WHERE isRead IS 0 AND isFiltered IS 0;
-- The Unread list, newest or oldest first; also covers counting unread articles of a smart
-- folder over title and feed without reading the table, with or without the filter flag
-- (filtered articles are few, so the list skips them in the index).
CREATE INDEX Article_unread_timestamp ON Article(timestamp, feedID, title, isRead, isFiltered)
  WHERE isRead IS 0;
CREATE INDEX Article_bookmarked_timestamp ON Article(timestamp, isBookmarked) WHERE isBookmarked IS 1;
-- Today, timestamp order, and the age rules of the sync and clean-up requests.
CREATE INDEX Article_timestamp ON Article(timestamp);
CREATE INDEX Article_feed_timestamp ON Article(feedID, timestamp);

CREATE TABLE ArticleLocalMeta (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  articleID TEXT, isRead INTEGER DEFAULT 0, isBookmarked INTEGER DEFAULT 0, isFiltered INTEGER DEFAULT 0,
  isMicroblog INTEGER DEFAULT 0, fulltext INTEGER DEFAULT 0,
  article INTEGER REFERENCES Article(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);
CREATE UNIQUE INDEX ArticleLocalMeta_articleID_unique ON ArticleLocalMeta(articleID);
CREATE INDEX ArticleLocalMeta_article ON ArticleLocalMeta(article);

CREATE TABLE EnclosureMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT, type TEXT, length REAL,
  article INTEGER REFERENCES Article(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX EnclosureMO_article ON EnclosureMO(article);

CREATE TABLE ArticleContent (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  articleID TEXT, type TEXT, content TEXT, alt TEXT, identifier TEXT, level INTEGER, url TEXT,
  videoID TEXT, attributes TEXT, srcSet TEXT, fulltext INTEGER DEFAULT 0, position INTEGER,
  parentItem INTEGER REFERENCES ArticleContent(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
  parentImage INTEGER REFERENCES ArticleContent(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX ArticleContent_articleID ON ArticleContent(articleID);
CREATE INDEX ArticleContent_parentItem ON ArticleContent(parentItem);
CREATE INDEX ArticleContent_parentImage ON ArticleContent(parentImage);

CREATE TABLE ArticleContentRange (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  rangeValue TEXT, element TEXT, level INTEGER, url TEXT,
  content INTEGER REFERENCES ArticleContent(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX ArticleContentRange_content ON ArticleContentRange(content);

CREATE TABLE ArticleContentSize (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  width REAL, height REAL, text TEXT,
  content INTEGER REFERENCES ArticleContent(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);
CREATE INDEX ArticleContentSize_content ON ArticleContentSize(content);

CREATE TABLE UserMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  userID INTEGER, uuid TEXT, filters TEXT, status INTEGER, created REAL);

CREATE TABLE SyncMO (
  Z_PK INTEGER PRIMARY KEY AUTOINCREMENT,
  syncToken TEXT, syncTokenID TEXT, lastSynced REAL);

-- The article's copies of its metadata flags follow the metadata row, whoever writes it
-- (a context's save, a batch update, or a merge of a second record with the same identifier).
-- Contexts write the copies only together with the metadata (ArticleLocalMeta's setters).
CREATE TRIGGER ArticleLocalMeta_flags_insert AFTER INSERT ON ArticleLocalMeta
WHEN NEW.article IS NOT NULL BEGIN
  UPDATE Article SET isRead = NEW.isRead, isBookmarked = NEW.isBookmarked, isFiltered = NEW.isFiltered
  WHERE Z_PK = NEW.article;
END;
CREATE TRIGGER ArticleLocalMeta_read_update AFTER UPDATE OF isRead ON ArticleLocalMeta
WHEN NEW.article IS NOT NULL AND NEW.isRead IS NOT OLD.isRead BEGIN
  UPDATE Article SET isRead = NEW.isRead WHERE Z_PK = NEW.article;
END;
CREATE TRIGGER ArticleLocalMeta_bookmark_update AFTER UPDATE OF isBookmarked ON ArticleLocalMeta
WHEN NEW.article IS NOT NULL AND NEW.isBookmarked IS NOT OLD.isBookmarked BEGIN
  UPDATE Article SET isBookmarked = NEW.isBookmarked WHERE Z_PK = NEW.article;
END;
CREATE TRIGGER ArticleLocalMeta_filter_update AFTER UPDATE OF isFiltered ON ArticleLocalMeta
WHEN NEW.article IS NOT NULL AND NEW.isFiltered IS NOT OLD.isFiltered BEGIN
  UPDATE Article SET isFiltered = NEW.isFiltered WHERE Z_PK = NEW.article;
END;
-- An article left without metadata reads as all false, like a missing row does through the join.
CREATE TRIGGER ArticleLocalMeta_article_update AFTER UPDATE OF article ON ArticleLocalMeta
WHEN NEW.article IS NOT OLD.article BEGIN
  UPDATE Article SET isRead = 0, isBookmarked = 0, isFiltered = 0
  WHERE Z_PK = OLD.article AND NOT EXISTS (SELECT 1 FROM ArticleLocalMeta WHERE article = OLD.article);
  UPDATE Article SET isRead = NEW.isRead, isBookmarked = NEW.isBookmarked, isFiltered = NEW.isFiltered
  WHERE Z_PK = NEW.article;
END;
CREATE TRIGGER ArticleLocalMeta_flags_delete AFTER DELETE ON ArticleLocalMeta
WHEN OLD.article IS NOT NULL BEGIN
  UPDATE Article SET isRead = 0, isBookmarked = 0, isFiltered = 0
  WHERE Z_PK = OLD.article AND NOT EXISTS (SELECT 1 FROM ArticleLocalMeta WHERE article = OLD.article);
END;
CREATE TRIGGER Article_flags_insert AFTER INSERT ON Article BEGIN
  UPDATE Article SET (isRead, isBookmarked, isFiltered) =
    (SELECT isRead, isBookmarked, isFiltered FROM ArticleLocalMeta WHERE article = NEW.Z_PK LIMIT 1)
  WHERE Z_PK = NEW.Z_PK AND EXISTS (SELECT 1 FROM ArticleLocalMeta WHERE article = NEW.Z_PK);
END;
)SQL";

// Version 2: the read, bookmark and filter flags live only in the article's status row
// (ArticleLocalMeta, which shares the article's row id); the article table keeps no copies.
// The status row copies the article's feed and time, and its title while unread, so the
// counters and smart-folder counts read the status table's small partial indexes alone and a
// mark rewrites only narrow rows. A content root keeps its whole subtree as one encoded value.
const char* const kSchemaV2 = R"SQL(
DROP TRIGGER ArticleLocalMeta_flags_insert;
DROP TRIGGER ArticleLocalMeta_read_update;
DROP TRIGGER ArticleLocalMeta_bookmark_update;
DROP TRIGGER ArticleLocalMeta_filter_update;
DROP TRIGGER ArticleLocalMeta_article_update;
DROP TRIGGER ArticleLocalMeta_flags_delete;
DROP TRIGGER Article_flags_insert;
DROP INDEX Article_unread_feed;
DROP INDEX Article_unread_timestamp;
DROP INDEX Article_bookmarked_timestamp;
ALTER TABLE Article DROP COLUMN isRead;
ALTER TABLE Article DROP COLUMN isBookmarked;
ALTER TABLE Article DROP COLUMN isFiltered;

CREATE TABLE ArticleStatus (
  Z_PK INTEGER PRIMARY KEY REFERENCES Article(Z_PK) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
  articleID TEXT, isRead INTEGER DEFAULT 0, isBookmarked INTEGER DEFAULT 0, isFiltered INTEGER DEFAULT 0,
  isMicroblog INTEGER DEFAULT 0, fulltext INTEGER DEFAULT 0,
  feedID INTEGER, timestamp REAL, title TEXT);
-- Metadata without an article had no effect on any query; it is dropped.
INSERT INTO ArticleStatus (Z_PK, articleID, isRead, isBookmarked, isFiltered, isMicroblog, fulltext, feedID,
                           timestamp, title)
  SELECT a.Z_PK, a.identifier, m.isRead, m.isBookmarked, m.isFiltered, m.isMicroblog, m.fulltext, a.feedID,
         a.timestamp, CASE WHEN m.isRead = 0 THEN a.title END
  FROM Article a JOIN ArticleLocalMeta m ON m.Z_PK = (SELECT MIN(Z_PK) FROM ArticleLocalMeta WHERE article = a.Z_PK);
DROP TABLE ArticleLocalMeta;
ALTER TABLE ArticleStatus RENAME TO ArticleLocalMeta;
CREATE UNIQUE INDEX ArticleLocalMeta_articleID_unique ON ArticleLocalMeta(articleID);
-- Unread per feed and today's among them, the Unread list in time order, and smart-folder
-- counts over title, feed and time.
CREATE INDEX ArticleLocalMeta_unread ON ArticleLocalMeta(timestamp, feedID, title)
  WHERE isRead = 0 AND isFiltered = 0;
CREATE INDEX ArticleLocalMeta_bookmarked ON ArticleLocalMeta(timestamp) WHERE isBookmarked = 1;

-- The copies follow the article whoever writes it.
CREATE TRIGGER ArticleLocalMeta_copies_insert AFTER INSERT ON ArticleLocalMeta
WHEN NEW.feedID IS NULL AND NEW.timestamp IS NULL BEGIN
  UPDATE ArticleLocalMeta SET (feedID, timestamp, title) =
    (SELECT feedID, timestamp, CASE WHEN NEW.isRead = 0 THEN title END FROM Article WHERE Z_PK = NEW.Z_PK)
  WHERE Z_PK = NEW.Z_PK;
END;
CREATE TRIGGER Article_copies_update AFTER UPDATE OF feedID, timestamp, title ON Article BEGIN
  UPDATE ArticleLocalMeta SET feedID = NEW.feedID, timestamp = NEW.timestamp,
    title = CASE WHEN isRead = 0 THEN NEW.title END
  WHERE Z_PK = NEW.Z_PK AND (feedID IS NOT NEW.feedID OR timestamp IS NOT NEW.timestamp
    OR title IS NOT CASE WHEN isRead = 0 THEN NEW.title END);
END;
-- A writer that changes the read flag without the title copy (the object path) gets it here;
-- the set-based marks write both at once and skip this.
CREATE TRIGGER ArticleLocalMeta_title_copy AFTER UPDATE OF isRead ON ArticleLocalMeta
WHEN (NEW.isRead = 0) = (NEW.title IS NULL) BEGIN
  UPDATE ArticleLocalMeta SET title = CASE WHEN NEW.isRead = 0 THEN (SELECT title FROM Article WHERE Z_PK = NEW.Z_PK) END
  WHERE Z_PK = NEW.Z_PK;
END;

ALTER TABLE ArticleContent ADD COLUMN tree TEXT;
)SQL";

// Version 3: an article is unread exactly when ArticleUnread holds a row with its row id. That
// small table keeps copies of what the counters, the Unread list and smart-folder counts read
// (feed, time, title, the filter flag), so marking thousands of articles read deletes rows
// there and leaves the status rows, one per article spread over the whole file, alone.
const char* const kSchemaV3 = R"SQL(
DROP TRIGGER ArticleLocalMeta_copies_insert;
DROP TRIGGER Article_copies_update;
DROP TRIGGER ArticleLocalMeta_title_copy;
DROP INDEX ArticleLocalMeta_unread;

CREATE TABLE ArticleUnread (
  Z_PK INTEGER PRIMARY KEY, feedID INTEGER, timestamp REAL, title TEXT, isFiltered INTEGER DEFAULT 0);
INSERT INTO ArticleUnread (Z_PK, feedID, timestamp, title, isFiltered)
  SELECT s.Z_PK, a.feedID, a.timestamp, a.title, s.isFiltered
  FROM ArticleLocalMeta s JOIN Article a ON a.Z_PK = s.Z_PK WHERE s.isRead = 0;
ALTER TABLE ArticleLocalMeta DROP COLUMN isRead;
ALTER TABLE ArticleLocalMeta DROP COLUMN title;
-- Unread per feed and today's among them, and the Unread list in time order. Filtered
-- articles are few and never count. The flag is listed so that the index covers the queries.
CREATE INDEX ArticleUnread_timestamp ON ArticleUnread(timestamp, feedID, isFiltered) WHERE isFiltered = 0;

-- The copies follow the article and its status row, whoever writes them. Writers that know
-- the values (the set-based marks and the intake) write them and skip the look-ups here.
CREATE TRIGGER ArticleUnread_copies_insert AFTER INSERT ON ArticleUnread
WHEN NEW.feedID IS NULL AND NEW.timestamp IS NULL BEGIN
  UPDATE ArticleUnread SET (feedID, timestamp, title, isFiltered) =
    (SELECT a.feedID, a.timestamp, a.title, COALESCE((SELECT isFiltered FROM ArticleLocalMeta WHERE Z_PK = a.Z_PK), 0)
     FROM Article a WHERE a.Z_PK = NEW.Z_PK)
  WHERE Z_PK = NEW.Z_PK;
END;
CREATE TRIGGER ArticleLocalMeta_copies_insert AFTER INSERT ON ArticleLocalMeta
WHEN NEW.feedID IS NULL AND NEW.timestamp IS NULL BEGIN
  UPDATE ArticleLocalMeta SET (feedID, timestamp) = (SELECT feedID, timestamp FROM Article WHERE Z_PK = NEW.Z_PK)
  WHERE Z_PK = NEW.Z_PK;
END;
CREATE TRIGGER ArticleLocalMeta_filter_insert AFTER INSERT ON ArticleLocalMeta
WHEN NEW.isFiltered = 1 BEGIN
  UPDATE ArticleUnread SET isFiltered = 1 WHERE Z_PK = NEW.Z_PK;
END;
CREATE TRIGGER ArticleLocalMeta_filter_update AFTER UPDATE OF isFiltered ON ArticleLocalMeta
WHEN NEW.isFiltered IS NOT OLD.isFiltered BEGIN
  UPDATE ArticleUnread SET isFiltered = NEW.isFiltered WHERE Z_PK = NEW.Z_PK;
END;
CREATE TRIGGER Article_copies_update AFTER UPDATE OF feedID, timestamp, title ON Article BEGIN
  UPDATE ArticleLocalMeta SET feedID = NEW.feedID, timestamp = NEW.timestamp
  WHERE Z_PK = NEW.Z_PK AND (feedID IS NOT NEW.feedID OR timestamp IS NOT NEW.timestamp);
  UPDATE ArticleUnread SET feedID = NEW.feedID, timestamp = NEW.timestamp, title = NEW.title
  WHERE Z_PK = NEW.Z_PK AND (feedID IS NOT NEW.feedID OR timestamp IS NOT NEW.timestamp OR title IS NOT NEW.title);
END;
-- Content roots, one per article, have no parent: indexing only the child nodes spares every
-- stored article two index writes.
DROP INDEX ArticleContent_parentItem;
DROP INDEX ArticleContent_parentImage;
CREATE INDEX ArticleContent_parentItem ON ArticleContent(parentItem) WHERE parentItem IS NOT NULL;
CREATE INDEX ArticleContent_parentImage ON ArticleContent(parentImage) WHERE parentImage IS NOT NULL;

-- No foreign key: checking the article on every delete would read the article table for each
-- row a mark removes.
CREATE TRIGGER Article_unread_delete AFTER DELETE ON Article BEGIN
  DELETE FROM ArticleUnread WHERE Z_PK = OLD.Z_PK;
END;
)SQL";

// Version 4: the user's read marks that the service has not confirmed, written in the
// transaction that changes the flag; one row per article (its row id), its newest mark. A
// mark outlives its article: the identifier is kept when the article goes first.
const char* const kSchemaV4 = R"SQL(
CREATE TABLE PendingMark (Z_PK INTEGER PRIMARY KEY, isRead INTEGER NOT NULL, articleID TEXT);
CREATE TRIGGER Article_pending_delete AFTER DELETE ON Article
WHEN EXISTS (SELECT 1 FROM PendingMark WHERE Z_PK = OLD.Z_PK) BEGIN
  UPDATE PendingMark SET articleID = OLD.identifier WHERE Z_PK = OLD.Z_PK;
END;
)SQL";

// Version 5: `kept` marks an unread row the user made unread here; the end of a sync leaves
// it unread however old it is. Marking it read deletes the row, and the mark with it.
const char* const kSchemaV5 = R"SQL(
ALTER TABLE ArticleUnread ADD COLUMN kept INTEGER NOT NULL DEFAULT 0;
)SQL";

// Version 6: earlier builds could store an article's full text more than once, and the reader
// showed every copy. The newest tree stays. The upgrade runs without foreign keys, so the
// removed trees' nodes, ranges and sizes are found and deleted here rather than by cascade.
const char* const kSchemaV6 = R"SQL(
CREATE TEMP TABLE RemovedFullText (Z_PK INTEGER PRIMARY KEY);
WITH RECURSIVE nodes(pk) AS (
  SELECT c.Z_PK FROM ArticleContent c
  WHERE c.articleID >= 'fulltext-' AND c.articleID < 'fulltext.'
    AND c.Z_PK < (SELECT max(n.Z_PK) FROM ArticleContent n WHERE n.articleID = c.articleID)
  UNION
  SELECT c.Z_PK FROM ArticleContent c JOIN nodes ON c.parentItem = nodes.pk OR c.parentImage = nodes.pk)
INSERT INTO RemovedFullText SELECT pk FROM nodes;
DELETE FROM ArticleContentRange WHERE content IN (SELECT Z_PK FROM RemovedFullText);
DELETE FROM ArticleContentSize WHERE content IN (SELECT Z_PK FROM RemovedFullText);
DELETE FROM ArticleContent WHERE Z_PK IN (SELECT Z_PK FROM RemovedFullText);
DROP TABLE RemovedFullText;
)SQL";

// Version 7: unread articles per feed, kept by the transactions that change them, so that
// the launch shows its counts after reading one row per feed instead of every unread row.
// They count what the counters count: unread rows of a feed that no filter hides. No type
// on the feed: an id stored as text must not fail the write that changes its row.
const char* const kSchemaV7 = R"SQL(
CREATE TABLE UnreadTally (feedID PRIMARY KEY, unread INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO UnreadTally (feedID, unread)
  SELECT feedID, count(*) FROM ArticleUnread WHERE isFiltered = 0 AND feedID IS NOT NULL GROUP BY feedID;
CREATE TRIGGER ArticleUnread_tally_insert AFTER INSERT ON ArticleUnread
WHEN NEW.isFiltered = 0 AND NEW.feedID IS NOT NULL BEGIN
  INSERT INTO UnreadTally (feedID, unread) VALUES (NEW.feedID, 1)
  ON CONFLICT (feedID) DO UPDATE SET unread = unread + 1;
END;
CREATE TRIGGER ArticleUnread_tally_delete AFTER DELETE ON ArticleUnread
WHEN OLD.isFiltered = 0 AND OLD.feedID IS NOT NULL BEGIN
  UPDATE UnreadTally SET unread = unread - 1 WHERE feedID = OLD.feedID;
END;
CREATE TRIGGER ArticleUnread_tally_update AFTER UPDATE OF feedID, isFiltered ON ArticleUnread
WHEN (OLD.isFiltered = 0 AND OLD.feedID IS NOT NULL) IS NOT (NEW.isFiltered = 0 AND NEW.feedID IS NOT NULL)
  OR OLD.feedID IS NOT NEW.feedID BEGIN
  UPDATE UnreadTally SET unread = unread - 1
  WHERE feedID = OLD.feedID AND OLD.isFiltered = 0;
  INSERT INTO UnreadTally (feedID, unread) SELECT NEW.feedID, 1 WHERE NEW.isFiltered = 0 AND NEW.feedID IS NOT NULL
  ON CONFLICT (feedID) DO UPDATE SET unread = unread + 1;
END;
)SQL";

// The place in the list is the version number: the first entry is version 1. Add new steps at the
// end, since inserting, removing or swapping entries would renumber the ones after them. The
// scripts also build on each other. Version 3 drops triggers that version 2 created and reuses
// some of their names, version 5 alters the ArticleUnread table of version 3, and version 7 counts
// its rows. A change to an old script would reach new stores but not those already past it.
std::vector<MigrationStep> migrationSteps() {
    // The last step hands the unread counts to triggers. Say feed 5 has a tally of 3: deleting one
    // of its unread rows gives 2, and filtering another gives 1. Moving the last to feed 9 leaves
    // 5 at 0, with its row still there, and adds 1 to feed 9. An unread row inserted without feed
    // and time is not counted at once; the copy trigger then fills in its feed, and that update
    // counts it, so it is counted once. Code that changes ArticleUnread must not adjust
    // UnreadTally as well.
    return {
        [](sqlite3* db) { exec(db, kSchemaV1); },
        [](sqlite3* db) { exec(db, kSchemaV2); },
        [](sqlite3* db) { exec(db, kSchemaV3); },
        [](sqlite3* db) { exec(db, kSchemaV4); },
        [](sqlite3* db) { exec(db, kSchemaV5); },
        [](sqlite3* db) { exec(db, kSchemaV6); },
        [](sqlite3* db) { exec(db, kSchemaV7); },
    };
}

} // namespace

// The model is built on the first call, and later calls return the same const object, so those who
// hold it share one set of descriptions.
std::shared_ptr<const Model> mornexModel() {
    // Initialisation of a local static is thread-safe: callers arriving together wait for one
    // construction. If building throws, nothing is stored and the next call tries again.
    static const std::shared_ptr<const Model> model = std::make_shared<Model>(entities(), migrationSteps());
    return model;
}

// Registers how to make the controller rather than making one here. The factory captures nothing
// and asks for the model when it runs; if it runs more than once, it makes a new controller each
// time, but on the same model.
void installMornexModel() {
    PersistenceController::setSharedFactory([] { return std::make_shared<PersistenceController>(mornexModel()); });
}

} // namespace Plinth
