#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

class ArticleContent;
class ArticleLocalMeta;
class EnclosureMO;

// A stored article. Unique by `identifier`: a second record with a stored identifier merges
// into the stored row on save (under a merging policy of the context).
class Article : public ManagedObject {
public:
    static std::string entityName() { return "Article"; }
    static FetchRequest<Article> fetchRequest() { return FetchRequest<Article>(); }

    // A new article in `context` from the service's article object: "id" (decimal text
    // becomes `identifier`), "title", "url", "author", "coverImage", "guid", "summary",
    // "keywords", "feedID", "created"/"modified" (timestamp: modified, else created),
    // "read", "bookmarked", "enclosures", and "content" when it is a list of content nodes
    // (the article's content becomes one container node holding them). The article always
    // gets its local metadata.
    static std::shared_ptr<Article> from(const nlohmann::json& dictionary, ManagedObjectContext& context);

    std::optional<std::string> identifier() const { return stringValue("identifier"); }
    void setIdentifier(const std::optional<std::string>& v);
    std::int64_t feedID() const { return intValue("feedID"); }
    void setFeedID(std::int64_t v) { setValue("feedID", v); }
    std::optional<std::string> title() const { return stringValue("title"); }
    void setTitle(const std::optional<std::string>& v);
    std::optional<std::string> url() const { return stringValue("url"); }
    void setURL(const std::optional<std::string>& v);
    std::optional<std::string> author() const { return stringValue("author"); }
    void setAuthor(const std::optional<std::string>& v);
    std::optional<std::string> coverImage() const { return stringValue("coverImage"); }
    void setCoverImage(const std::optional<std::string>& v);
    std::optional<std::string> guid() const { return stringValue("guid"); }
    void setGUID(const std::optional<std::string>& v);
    std::optional<std::string> summary() const { return stringValue("summary"); }
    void setSummary(const std::optional<std::string>& v);
    std::optional<std::string> keywords() const { return stringValue("keywords"); }
    void setKeywords(const std::optional<std::string>& v);
    std::optional<Date> timestamp() const { return dateValue("timestamp"); }
    void setTimestamp(const std::optional<Date>& v);

    // The local state; none until setupMetadataIfNil made it.
    std::shared_ptr<ArticleLocalMeta> metadata() const;
    // Keeps a metadata record loaded with the article (batch loading) alive with it.
    void retainMetadata(std::shared_ptr<ArticleLocalMeta> metadata) { metadata_ = std::move(metadata); }
    // Makes the metadata when missing, in `context` (the article's own when null).
    void setupMetadataIfNil(ManagedObjectContext* context = nullptr);
    void setupMetadataIfNil(ManagedObjectContext& context) { setupMetadataIfNil(&context); }

    std::vector<std::shared_ptr<EnclosureMO>> enclosuresSet() const;
    void addEnclosures(const std::vector<std::shared_ptr<EnclosureMO>>& enclosures);

    // The article's top-level content nodes, kept in memory on the record (the stored nodes
    // are found by ArticlesStore::getContent).
    const std::vector<std::shared_ptr<ArticleContent>>& content() const { return content_; }
    void setContent(std::vector<std::shared_ptr<ArticleContent>> content) { content_ = std::move(content); }

    // Plain text of one content node: its own text, or its children's joined by blanks.
    static std::string textFromContent(const ArticleContent& content);

    // "metadata.<flag>" reads false when the article has no metadata yet.
    Value valueForKeyPath(const std::string& keyPath) const override;

private:
    std::vector<std::shared_ptr<ArticleContent>> content_;
    std::shared_ptr<ArticleLocalMeta> metadata_;
};

// An article's local state, stored in the article's status row (same row id as the article),
// the only place its flags live. Its `articleID` (the article's identifier) is unique, so the
// metadata of a merged duplicate article merges too.
class ArticleLocalMeta : public ManagedObject {
public:
    static std::string entityName() { return "ArticleLocalMeta"; }
    static FetchRequest<ArticleLocalMeta> fetchRequest() { return FetchRequest<ArticleLocalMeta>(); }

    bool isRead() const { return boolValue("isRead"); }
    void setIsRead(bool v) { setValue("isRead", v); }
    bool isBookmarked() const { return boolValue("isBookmarked"); }
    void setIsBookmarked(bool v) { setValue("isBookmarked", v); }
    bool isFiltered() const { return boolValue("isFiltered"); }
    void setIsFiltered(bool v) { setValue("isFiltered", v); }
    bool isMicroblog() const { return boolValue("isMicroblog"); }
    void setIsMicroblog(bool v) { setValue("isMicroblog", v); }
    bool fulltext() const { return boolValue("fulltext"); }
    void setFulltext(bool v) { setValue("fulltext", v); }
    std::optional<std::string> articleID() const { return stringValue("articleID"); }

    std::shared_ptr<Article> article() const;
    void setArticle(const std::shared_ptr<Article>& article);
};

// A media file attached to an article.
class EnclosureMO : public ManagedObject {
public:
    static std::string entityName() { return "EnclosureMO"; }
    static FetchRequest<EnclosureMO> fetchRequest() { return FetchRequest<EnclosureMO>(); }

    std::optional<std::string> url() const { return stringValue("url"); }
    void setURL(const std::optional<std::string>& v);
    std::optional<std::string> type() const { return stringValue("type"); }
    void setType(const std::optional<std::string>& v);
    double length() const { return doubleValue("length"); }
    void setLength(double v) { setValue("length", v); }
    std::shared_ptr<Article> article() const;
};

} // namespace Plinth
