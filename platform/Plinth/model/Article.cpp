/*
 * Turns the service's JSON into article records and keeps each article tied to its status row,
 * enclosures and content. `Article::from` first deletes the children of a stored article with the
 * same identifier, then inserts a new record and leaves the merging of the two rows to the save.
 * The metadata's "articleID" repeats the article's "identifier", so the code that sets an
 * identifier, makes metadata or links it to an article writes that copy too.
 */
#include "platform/Plinth/model/Article.h"

#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/ArticleInput.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"

namespace Plinth {

using nlohmann::json;

namespace {
// A stored article delivered again is merged into its row on save; its children are replaced,
// not added to.
void dropStoredChildren(const std::string& identifier, ManagedObjectContext& context) {
    FetchRequest<Article> request;
    request.predicate = Predicate::comparison("identifier", PredicateOperator::equalTo, Value(identifier));
    request.fetchLimit = 1;
    // Asks for saved rows only: an article merely pending in this context is not the stored one
    // whose children have to go.
    request.includesPendingChanges = false;
    auto stored = context.fetch(request);
    if (stored.empty()) return;
    for (const auto& e : stored.front()->enclosuresSet()) context.deleteObject(e);
    // An article has no stored link to its content, so the root nodes are found by the identifier
    // that `from` puts on them. There is no limit here: every root found is deleted.
    FetchRequest<ArticleContent> content;
    content.predicate = Predicate::comparison("articleID", PredicateOperator::equalTo, Value(identifier));
    for (const auto& root : context.fetch(content)) context.deleteObject(root);
}
} // namespace

std::shared_ptr<Article> Article::from(const json& d, ManagedObjectContext& context) {
    auto identifier = jsonread::textOrNumber(d, "id");
    if (!identifier) identifier = jsonread::textOrNumber(d, "identifier");
    // Runs before this delivery's enclosures and content root are inserted, so it cannot delete
    // them. An article without an identifier cannot match a stored one, and nothing is dropped.
    if (identifier) dropStoredChildren(*identifier, context);
    auto article = context.insertNew<Article>();
    article->setIdentifier(identifier);
    article->setFeedID(jsonread::int64(d, "feedID").value_or(0));
    auto title = jsonread::text(d, "title");
    cutText(title, kMaxTitleCharacters);
    article->setTitle(title);
    article->setURL(jsonread::validURL(jsonread::text(d, "url")));
    auto author = jsonread::text(d, "author");
    cutText(author, kMaxAuthorCharacters);
    article->setAuthor(author);
    article->setCoverImage(jsonread::validURL(jsonread::text(d, "coverImage")));
    article->setGUID(jsonread::text(d, "guid"));
    auto summary = jsonread::text(d, "summary");
    cutText(summary, kMaxSummaryCharacters);
    article->setSummary(summary);
    article->setKeywords(jsonread::text(d, "keywords"));
    // The first date present wins, in this order; an object with only "timestamp" gets that one,
    // and with none of the three the article has no timestamp.
    auto when = jsonread::date(d, "modified");
    if (!when) when = jsonread::date(d, "created");
    if (!when) when = jsonread::date(d, "timestamp");
    article->setTimestamp(when);

    // The identifier is set by now, so metadata made here starts with the right "articleID".
    article->setupMetadataIfNil(context);
    if (auto meta = article->metadata()) {
        // A flag missing from the JSON is written as false, not left unset.
        meta->setIsRead(jsonread::boolean(d, "read").value_or(false));
        meta->setIsBookmarked(jsonread::boolean(d, "bookmarked").value_or(false));
    }

    if (const json* list = jsonread::member(d, "enclosures"); list && list->is_array()) {
        std::vector<std::shared_ptr<EnclosureMO>> enclosures;
        for (const auto& e : *list) {
            if (!e.is_object()) continue;
            auto enclosure = context.insertNew<EnclosureMO>();
            enclosure->setURL(jsonread::validURL(jsonread::text(e, "url")));
            enclosure->setType(jsonread::text(e, "type"));
            enclosure->setLength(jsonread::number(e, "length").value_or(0));
            enclosures.push_back(std::move(enclosure));
        }
        article->addEnclosures(enclosures);
    }

    // Content that is not a list makes no nodes. The root carries the article's identifier because
    // that is how the stored tree is found again; `setContent` keeps it only in memory on this
    // record.
    if (const json* nodes = jsonread::member(d, "content"); nodes && nodes->is_array()) {
        auto root = ArticleContent::fromArray(*nodes, context);
        root->setArticleID(identifier);
        article->setContent({root});
    }
    return article;
}

void Article::setIdentifier(const std::optional<std::string>& v) {
    setValue("identifier", optionalValue(v));
    // The metadata is unique by its article's identifier: keep the two in step.
    if (auto meta = metadata()) meta->setValue("articleID", optionalValue(v));
}
void Article::setTitle(const std::optional<std::string>& v) { setValue("title", optionalValue(v)); }
void Article::setURL(const std::optional<std::string>& v) { setValue("url", optionalValue(v)); }
void Article::setAuthor(const std::optional<std::string>& v) { setValue("author", optionalValue(v)); }
void Article::setCoverImage(const std::optional<std::string>& v) { setValue("coverImage", optionalValue(v)); }
void Article::setGUID(const std::optional<std::string>& v) { setValue("guid", optionalValue(v)); }
void Article::setSummary(const std::optional<std::string>& v) { setValue("summary", optionalValue(v)); }
void Article::setKeywords(const std::optional<std::string>& v) { setValue("keywords", optionalValue(v)); }
void Article::setTimestamp(const std::optional<Date>& v) { setValue("timestamp", optionalValue(v)); }

std::shared_ptr<ArticleLocalMeta> Article::metadata() const {
    // The status row shares the article's row id: a prefetched one answers without a query.
    if (metadata_ && metadata_->managedObjectContext() && !metadata_->isDeleted() &&
        metadata_->managedObjectContext() == managedObjectContext())
        return metadata_;
    // A saved article in row 42 has its status in row 42 of the metadata entity, so a record the
    // context already holds is found by that id. A temporary id names no stored row, so such an
    // article goes straight to the relationship.
    if (auto* ctx = managedObjectContext(); ctx && !objectID().isTemporaryID()) {
        ObjectID id(ctx->model().entity(ArticleLocalMeta::entityName()), objectID().rowID(), false);
        if (auto meta = std::dynamic_pointer_cast<ArticleLocalMeta>(ctx->registeredObject(id)); meta && !meta->isDeleted())
            return meta;
    }
    return toOneAs<ArticleLocalMeta>("metadata");
}

void Article::setupMetadataIfNil(ManagedObjectContext* context) {
    // Calling this again is harmless: existing metadata is kept with its flags.
    if (metadata()) return;
    // Records relate only within one context: the article's own wins over the one given.
    ManagedObjectContext* target = managedObjectContext() ? managedObjectContext() : context;
    // With neither a context of its own nor one given, the article stays without metadata.
    if (!target) return;
    auto meta = target->insertNew<ArticleLocalMeta>();
    meta->setValue("articleID", value("identifier"));
    meta->setArticle(std::static_pointer_cast<Article>(shared_from_this()));
}

std::vector<std::shared_ptr<EnclosureMO>> Article::enclosuresSet() const { return toManyAs<EnclosureMO>("enclosuresSet"); }

// Links from the enclosure's side, which adds to the enclosures already there; null entries are
// skipped.
void Article::addEnclosures(const std::vector<std::shared_ptr<EnclosureMO>>& enclosures) {
    auto self = shared_from_this();
    for (const auto& e : enclosures)
        if (e) e->setToOne("article", self);
}

// A node's own text wins and its children are then not read. Otherwise the items' texts are joined
// depth first, leaving out empty ones: "Hello", "" and "world" give "Hello world". Images add
// nothing.
std::string Article::textFromContent(const ArticleContent& content) {
    if (auto own = content.content(); own && !own->empty()) return *own;
    std::string out;
    for (const auto& child : content.items()) {
        std::string text = textFromContent(*child);
        if (text.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += text;
    }
    return out;
}

Value Article::valueForKeyPath(const std::string& keyPath) const {
    static const std::string prefix = "metadata.";
    if (keyPath.compare(0, prefix.size(), prefix) == 0 && !metadata()) {
        if (auto* model = managedObjectContext() ? &managedObjectContext()->model() : nullptr) {
            // "metadata.isRead" is looked up as "isRead". Only a Bool attribute gets the false
            // default; other names go on to the base class.
            const auto* attribute = model->entityNamed(ArticleLocalMeta::entityName()).attribute(keyPath.substr(prefix.size()));
            if (attribute && attribute->type == AttributeType::Bool) return Value(false);
        }
    }
    return ManagedObject::valueForKeyPath(keyPath);
}

// --- ArticleLocalMeta ---

std::shared_ptr<Article> ArticleLocalMeta::article() const { return toOneAs<Article>("article"); }

void ArticleLocalMeta::setArticle(const std::shared_ptr<Article>& article) {
    setToOne("article", article);
    // A null article clears the link but leaves the last "articleID" in place.
    if (article) setValue("articleID", article->value("identifier"));
}

// --- EnclosureMO ---

void EnclosureMO::setURL(const std::optional<std::string>& v) { setValue("url", optionalValue(v)); }
void EnclosureMO::setType(const std::optional<std::string>& v) { setValue("type", optionalValue(v)); }
std::shared_ptr<Article> EnclosureMO::article() const { return toOneAs<Article>("article"); }

} // namespace Plinth
