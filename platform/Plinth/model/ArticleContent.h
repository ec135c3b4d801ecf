#pragma once

#include "platform/Plinth/FetchRequest.h"
#include "platform/Plinth/ManagedObject.h"
#include "platform/Plinth/ManagedObjectContext.h"
#include "platform/Plinth/model/ContentType.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

class ArticleContentRange;
class ArticleContentSize;

// One node of an article's structured content. The root node of an article carries the
// article's identifier in `articleID` ("fulltext-" + identifier for extracted full text);
// nodes below it hang off their parent through `items` and `images`, in order.
class ArticleContent : public ManagedObject {
public:
    static std::string entityName() { return "ArticleContent"; }
    static FetchRequest<ArticleContent> fetchRequest() { return FetchRequest<ArticleContent>(); }

    // A new node (with its whole subtree) from the service's content-node object: "node"
    // (the type), "content", "alt", "identifier", "level", "url", "videoID", "attributes",
    // "srcSet", "images", "items", "ranges", "size".
    static std::shared_ptr<ArticleContent> from(const nlohmann::json& node, ManagedObjectContext& context);
    // A new "container" node holding one node per element of `nodes` (objects only), in order.
    static std::shared_ptr<ArticleContent> fromArray(const nlohmann::json& nodes, ManagedObjectContext& context);

    // A node of the context (unsaved ones included) that matches `predicate`, or null.
    static std::shared_ptr<ArticleContent> findOrFetch(ManagedObjectContext& context, const Predicate& predicate);

    // Copies of `roots` and their subtrees read whole now, as nodes outside any context (as
    // an encoded tree's are): what they hold no longer follows the stored rows, which a sync
    // storing the article again replaces and a context reset lets go of. Nodes already outside
    // a context are kept as they are. None when a stored root was deleted while its tree was
    // read (only part of it may have been). On the roots' context's executor.
    static std::optional<std::vector<std::shared_ptr<ArticleContent>>>
    detachedTrees(const std::vector<std::shared_ptr<ArticleContent>>& roots);

    std::optional<std::string> articleID() const { return stringValue("articleID"); }
    void setArticleID(const std::optional<std::string>& v);
    // The raw type text ("paragraph", "h2", ...).
    std::optional<std::string> type() const { return stringValue("type"); }
    void setType(const std::optional<std::string>& v);
    ContentType typed() const;
    void setTyped(ContentType t);
    std::optional<std::string> content() const { return stringValue("content"); }
    void setContent(const std::optional<std::string>& v);
    std::optional<std::string> alt() const { return stringValue("alt"); }
    std::optional<std::string> identifier() const { return stringValue("identifier"); }
    std::optional<std::int64_t> level() const;
    std::optional<std::string> url() const { return stringValue("url"); }
    void setURL(const std::optional<std::string>& v);
    std::optional<std::string> videoID() const { return stringValue("videoID"); }
    std::map<std::string, std::string> attributes() const;
    std::map<std::string, std::string> srcSet() const;
    bool fulltext() const { return boolValue("fulltext"); }
    void setFulltext(bool v) { setValue("fulltext", v); }

    // Ordered children. A root stored with its subtree encoded (see ContentTreeCoding.h)
    // gives nodes made from that value, outside any context.
    std::vector<std::shared_ptr<ArticleContent>> items() const;
    std::vector<std::shared_ptr<ArticleContent>> images() const;
    void addItemsSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes);
    void addImagesSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes);
    // Replaces the items whole (former items are detached, not deleted).
    void setItemsSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes);
    std::shared_ptr<ArticleContent> parentItem() const;

    std::vector<std::shared_ptr<ArticleContentRange>> ranges() const;
    void addRangesSet(const std::vector<std::shared_ptr<ArticleContentRange>>& ranges);
    std::shared_ptr<ArticleContentSize> size() const;
    void setSize(const std::shared_ptr<ArticleContentSize>& size);

    // Heading nodes below this one (itself excluded), in reading order.
    std::vector<std::shared_ptr<ArticleContent>> allHeadings() const;

    // Records here always belong to the context they were made in; kept for callers that
    // hand a subtree over to a context.
    void updateMOCOnChildren(ManagedObjectContext& context) const;

    // The encoded subtree of a root (its children), if stored that way.
    std::optional<std::string> tree() const { return stringValue("tree"); }
    // For the decoder: the children of a node made from an encoded value.
    void setMaterialised(std::vector<std::shared_ptr<ArticleContent>> images,
                         std::vector<std::shared_ptr<ArticleContent>> items,
                         std::vector<std::shared_ptr<ArticleContentRange>> ranges,
                         std::shared_ptr<ArticleContentSize> size);

private:
    std::vector<std::shared_ptr<ArticleContent>> ordered(const char* relationship) const;
    void append(const char* relationship, const std::vector<std::shared_ptr<ArticleContent>>& nodes);
    // Decodes the stored tree once per value; answers whether this node's children come from one.
    bool materialise() const;

    struct Materialised {
        std::string source;  // the decoded value (empty for decoder-made nodes)
        std::vector<std::shared_ptr<ArticleContent>> images, items;
        std::vector<std::shared_ptr<ArticleContentRange>> ranges;
        std::shared_ptr<ArticleContentSize> size;
    };
    mutable std::unique_ptr<Materialised> materialised_;
    bool decoded_ = false;  // made by the decoder: children only in memory
};

// An inline range over a node's text (a link, emphasis, ...).
class ArticleContentRange : public ManagedObject {
public:
    static std::string entityName() { return "ArticleContentRange"; }
    static FetchRequest<ArticleContentRange> fetchRequest() { return FetchRequest<ArticleContentRange>(); }
    std::optional<std::string> rangeValue() const { return stringValue("rangeValue"); }
    void setRangeValue(const std::optional<std::string>& v);
    std::optional<std::string> element() const { return stringValue("element"); }
    void setElement(const std::optional<std::string>& v);
    std::optional<std::int16_t> level() const;
    void setLevel(const std::optional<std::int64_t>& v);
    std::optional<std::string> url() const { return stringValue("url"); }
    void setURL(const std::optional<std::string>& v);
};

// A node's size, parsed from the service's size text ("640x480", "{640, 480}", "640").
class ArticleContentSize : public ManagedObject {
public:
    static std::string entityName() { return "ArticleContentSize"; }
    static FetchRequest<ArticleContentSize> fetchRequest() { return FetchRequest<ArticleContentSize>(); }
    static std::shared_ptr<ArticleContentSize> withString(const std::string& text, ManagedObjectContext& context);
    // Sets text, width and height from the size text.
    void parse(const std::string& text);
    double width() const { return doubleValue("width"); }
    double height() const { return doubleValue("height"); }
    std::optional<std::string> text() const { return stringValue("text"); }
};

} // namespace Plinth
