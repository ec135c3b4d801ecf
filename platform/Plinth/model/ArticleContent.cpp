/*
 * Builds content trees from JSON, reads them back and copies them out of their context. A node's
 * children come from one of two places: linked records ordered by "position", or lists held in
 * memory, which are decoded from the node's "tree" text or handed over by `setMaterialised`. The
 * reading methods ask `materialise` first and turn to the relationships only when it answers
 * false, while the adding methods write relationships alone. Building and copying both stop at
 * kMaxContentDepth.
 */
#include "platform/Plinth/model/ArticleContent.h"

#include "platform/Plinth/model/ContentTreeCoding.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/Plinth/model/RecordSupport.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Plinth {

using nlohmann::json;

namespace {

// Keeps the string values of an object member and stores them as compact JSON text:
// {"a":"1","b":2} becomes {"a":"1"}. A missing member or one that is no object gives no value,
// while an object without strings gives "{}".
std::optional<std::string> textMap(const json& d, const char* key) {
    const json* m = jsonread::member(d, key);
    if (!m || !m->is_object()) return std::nullopt;
    json out = json::object();
    for (auto it = m->begin(); it != m->end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value();
    // Invalid UTF-8 from outside is replaced here; the default handler would throw and stop the
    // whole import.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Reverse of `textMap`. Parsing runs without exceptions: broken text yields a discarded value,
// which is not an object, so the result is an empty map.
std::map<std::string, std::string> decodeTextMap(const std::optional<std::string>& text) {
    std::map<std::string, std::string> out;
    if (!text) return out;
    json j = json::parse(*text, nullptr, false);
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

// Nodes deeper than kMaxContentDepth are dropped: outside input is never followed further.
std::shared_ptr<ArticleContent> nodeFrom(const json& d, ManagedObjectContext& context, int depth, int& dropped);

// Calls `nodeFrom` for each object in the list, which calls back here for its children with a
// depth one greater. `dropped` is shared by the whole recursion, so the caller gets one total.
std::vector<std::shared_ptr<ArticleContent>> nodesFrom(const json* list, ManagedObjectContext& context, int depth,
                                                       int& dropped) {
    std::vector<std::shared_ptr<ArticleContent>> out;
    if (!list || !list->is_array()) return out;
    // Tested before any record of the list is inserted, so a cut leaves no half-built nodes in the
    // context.
    if (depth > kMaxContentDepth) {
        ++dropped;  // the cut subtree counts as one
        return out;
    }
    for (const auto& n : *list)
        if (n.is_object()) out.push_back(nodeFrom(n, context, depth, dropped));
    return out;
}

std::shared_ptr<ArticleContent> nodeFrom(const json& d, ManagedObjectContext& context, int depth, int& dropped) {
    auto node = context.insertNew<ArticleContent>();
    // "node" is preferred as the type's key; "type" is read only when it is missing.
    auto type = jsonread::text(d, "node");
    if (!type) type = jsonread::text(d, "type");
    node->setType(type);
    node->setContent(jsonread::text(d, "content"));
    node->setValue("alt", optionalValue(jsonread::text(d, "alt")));
    node->setValue("identifier", optionalValue(jsonread::text(d, "identifier")));
    node->setValue("level", optionalValue(jsonread::int64(d, "level")));
    node->setURL(jsonread::validURL(jsonread::text(d, "url")));
    node->setValue("videoID", optionalValue(jsonread::text(d, "videoID")));
    node->setValue("attributes", optionalValue(textMap(d, "attributes")));
    node->setValue("srcSet", optionalValue(textMap(d, "srcSet")));
    // Children are built before they are linked to this node. Each list gets its own positions, so
    // images and items are both numbered from 0.
    if (auto images = nodesFrom(jsonread::member(d, "images"), context, depth + 1, dropped); !images.empty())
        node->addImagesSet(images);
    if (auto items = nodesFrom(jsonread::member(d, "items"), context, depth + 1, dropped); !items.empty())
        node->addItemsSet(items);
    if (const json* list = jsonread::member(d, "ranges"); list && list->is_array()) {
        std::vector<std::shared_ptr<ArticleContentRange>> ranges;
        for (const auto& r : *list) {
            // Entries that are not objects are skipped without an effect on the others.
            if (!r.is_object()) continue;
            auto range = context.insertNew<ArticleContentRange>();
            range->setRangeValue(jsonread::text(r, "range"));
            range->setElement(jsonread::text(r, "element"));
            range->setLevel(jsonread::int64(r, "level"));
            range->setURL(jsonread::validURL(jsonread::text(r, "url")));
            ranges.push_back(std::move(range));
        }
        node->addRangesSet(ranges);
    }
    if (auto size = jsonread::text(d, "size")) node->setSize(ArticleContentSize::withString(*size, context));
    return node;
}

// Copies attribute by attribute, by index, which works because the copy is made from the same
// entity. Relationships are not copied; the caller has to carry those over.
template <class T>
std::shared_ptr<T> transientCopy(const T& record) {
    auto copy = std::static_pointer_cast<T>(ManagedObject::makeTransient(record.entity()));
    for (std::size_t i = 0; i < record.entity().attributes.size(); ++i)
        copy->setValueAt(static_cast<int>(i), record.valueAt(static_cast<int>(i)));
    return copy;
}

// Copies a node and everything below it into records without a context. A node that has no context
// already is returned as it is, so the result may share it with the source.
std::shared_ptr<ArticleContent> detachedNode(const std::shared_ptr<ArticleContent>& node, int depth) {
    if (!node || !node->managedObjectContext()) return node;
    auto copy = transientCopy(*node);
    copy->setValue("tree", Value());  // its children are the copy's own, in memory
    std::vector<std::shared_ptr<ArticleContent>> images, items;
    // At the depth limit the node itself is still copied, but with empty image and item lists.
    if (depth < kMaxContentDepth) {
        for (const auto& child : node->images()) images.push_back(detachedNode(child, depth + 1));
        for (const auto& child : node->items()) items.push_back(detachedNode(child, depth + 1));
    }
    std::vector<std::shared_ptr<ArticleContentRange>> ranges;
    for (const auto& range : node->ranges()) ranges.push_back(range->managedObjectContext() ? transientCopy(*range) : range);
    auto size = node->size();
    if (size && size->managedObjectContext()) size = transientCopy(*size);
    // Must be called even when all lists are empty: it marks the copy as holding its children in
    // memory, so reading them never asks for relationships.
    copy->setMaterialised(std::move(images), std::move(items), std::move(ranges), std::move(size));
    return copy;
}

void logDropped(int dropped) {
    if (dropped > 0)
        VIZidivuviv::HVLogger("Mornex", "Plinth").warning("Content nested deeper than " + std::to_string(kMaxContentDepth) +
                                                       " levels was cut; dropped subtrees: " + std::to_string(dropped));
}

} // namespace

std::shared_ptr<ArticleContent> ArticleContent::from(const json& d, ManagedObjectContext& context) {
    int dropped = 0;
    auto node = nodeFrom(d, context, 1, dropped);
    logDropped(dropped);
    return node;
}

// The container is not counted as a level: its direct items have depth 1, the same as the single
// node given to `from`. A value that is not a list gives an empty container.
std::shared_ptr<ArticleContent> ArticleContent::fromArray(const json& nodes, ManagedObjectContext& context) {
    auto root = context.insertNew<ArticleContent>();
    root->setTyped(ContentType::container);
    int dropped = 0;
    root->addItemsSet(nodesFrom(&nodes, context, 1, dropped));
    logDropped(dropped);
    return root;
}

// Answers one match or null. No order is asked for, so the predicate should name a single node if
// it matters which one comes back.
std::shared_ptr<ArticleContent> ArticleContent::findOrFetch(ManagedObjectContext& context, const Predicate& predicate) {
    FetchRequest<ArticleContent> request;
    request.predicate = predicate;
    request.fetchLimit = 1;
    auto found = context.fetch(request);
    return found.empty() ? nullptr : found.front();
}

// Copies the trees, then checks that they were not deleted meanwhile; no value means at least one
// stored root was gone and the copies must not be used. Null roots are skipped, so the result can
// be shorter than the input.
std::optional<std::vector<std::shared_ptr<ArticleContent>>>
ArticleContent::detachedTrees(const std::vector<std::shared_ptr<ArticleContent>>& roots) {
    std::vector<std::shared_ptr<ArticleContent>> out;
    std::vector<Value> stored;
    ManagedObjectContext* context = nullptr;
    for (const auto& root : roots) {
        if (!root) continue;
        // Only roots with a stored row can be checked afterwards. The last one's context serves
        // for the check of all, so the stored roots must belong to the same context.
        if (root->managedObjectContext() && !root->objectID().isTemporaryID()) {
            context = root->managedObjectContext();
            stored.emplace_back(root->objectID().rowID());
        }
        out.push_back(detachedNode(root, 1));
    }
    // A tree's rows go only with its root: roots all still stored after the reads mean each
    // tree was read as one.
    if (context) {
        FetchRequest<ArticleContent> request;
        request.predicate = Predicate::comparison("self", PredicateOperator::in, stored);
        // Compares counts: three stored roots but two ids found means one tree went during the
        // reads. Because of this, each root should be passed only once.
        if (context->fetchObjectIDs(request).size() != stored.size()) return std::nullopt;
    }
    return out;
}

void ArticleContent::setArticleID(const std::optional<std::string>& v) { setValue("articleID", optionalValue(v)); }
void ArticleContent::setType(const std::optional<std::string>& v) { setValue("type", optionalValue(v)); }
void ArticleContent::setContent(const std::optional<std::string>& v) { setValue("content", optionalValue(v)); }
void ArticleContent::setURL(const std::optional<std::string>& v) { setValue("url", optionalValue(v)); }

ContentType ArticleContent::typed() const {
    auto t = type();
    return t ? contentTypeFromRaw(*t) : ContentType::unknown;
}

void ArticleContent::setTyped(ContentType t) { setValue("type", std::string(rawValue(t))); }

// Gives no value when the attribute is null or is not held as an integer.
std::optional<std::int64_t> ArticleContent::level() const {
    const Value& v = value("level");
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

std::map<std::string, std::string> ArticleContent::attributes() const { return decodeTextMap(stringValue("attributes")); }
std::map<std::string, std::string> ArticleContent::srcSet() const { return decodeTextMap(stringValue("srcSet")); }

// Answers whether the children are to be read from memory. Lists set by `setMaterialised` win;
// next comes the "tree" text, decoded on first use; with neither, the caller must use the
// relationships.
bool ArticleContent::materialise() const {
    if (decoded_) return true;
    const Value& v = value("tree");
    const auto* encoded = std::get_if<std::string>(&v);
    if (!encoded) return false;
    // The text that was decoded is kept as the key of the cache: reading again with the same
    // "tree" reuses the nodes, and a changed text is decoded anew.
    if (!materialised_ || materialised_->source != *encoded) {
        auto m = std::make_unique<Materialised>();
        m->source = *encoded;
        // Decoding needs the context's model and fills only the items. Without a context the lists
        // stay empty, yet the answer is still true.
        if (auto* ctx = managedObjectContext()) m->items = decodeContentTree(*encoded, ctx->model());
        materialised_ = std::move(m);
    }
    return true;
}

void ArticleContent::setMaterialised(std::vector<std::shared_ptr<ArticleContent>> images,
                                     std::vector<std::shared_ptr<ArticleContent>> items,
                                     std::vector<std::shared_ptr<ArticleContentRange>> ranges,
                                     std::shared_ptr<ArticleContentSize> size) {
    // From here on the lists below are the answer, and the "tree" attribute is no longer looked
    // at.
    decoded_ = true;
    materialised_ = std::make_unique<Materialised>();
    materialised_->images = std::move(images);
    materialised_->items = std::move(items);
    materialised_->ranges = std::move(ranges);
    materialised_->size = std::move(size);
}

// Lists in memory are returned in the order they hold. Related records have no order of their own
// and are sorted by "position"; the stable sort leaves nodes with equal positions as they came.
// Any name but "items" reads the images.
std::vector<std::shared_ptr<ArticleContent>> ArticleContent::ordered(const char* relationship) const {
    if (materialise())
        return std::string_view(relationship) == "items" ? materialised_->items : materialised_->images;
    auto nodes = toManyAs<ArticleContent>(relationship);
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        return a->intValue("position") < b->intValue("position");
    });
    return nodes;
}

// Adds after the existing children by going one past the highest position: with 0 and 3 taken, two
// new nodes get 4 and 5. Gaps are not filled.
void ArticleContent::append(const char* relationship, const std::vector<std::shared_ptr<ArticleContent>>& nodes) {
    const char* parentKey = std::string_view(relationship) == "items" ? "parentItem" : "parentImage";
    std::int64_t next = 0;
    for (const auto& existing : toManyAs<ArticleContent>(relationship))
        next = std::max(next, existing->intValue("position") + 1);
    auto self = std::static_pointer_cast<ArticleContent>(shared_from_this());
    for (const auto& n : nodes) {
        // A node made its own parent would send the recursive readers round without end. Skipped
        // entries use up no position.
        if (!n || n.get() == this) continue;
        n->setValue("position", next++);
        n->setToOne(parentKey, self);
    }
}

std::vector<std::shared_ptr<ArticleContent>> ArticleContent::items() const { return ordered("items"); }
std::vector<std::shared_ptr<ArticleContent>> ArticleContent::images() const { return ordered("images"); }
void ArticleContent::addItemsSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes) { append("items", nodes); }
void ArticleContent::addImagesSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes) { append("images", nodes); }

void ArticleContent::setItemsSet(const std::vector<std::shared_ptr<ArticleContent>>& nodes) {
    // The old items are only unlinked, not deleted. A node in both lists is unlinked here and
    // linked again by `append`.
    for (const auto& old : toManyAs<ArticleContent>("items")) old->setToOne("parentItem", nullptr);
    append("items", nodes);
}

std::shared_ptr<ArticleContent> ArticleContent::parentItem() const { return toOneAs<ArticleContent>("parentItem"); }

// Ranges have no position and are not sorted, so callers should not rely on their order.
std::vector<std::shared_ptr<ArticleContentRange>> ArticleContent::ranges() const {
    if (materialise()) return materialised_->ranges;
    return toManyAs<ArticleContentRange>("ranges");
}

void ArticleContent::addRangesSet(const std::vector<std::shared_ptr<ArticleContentRange>>& ranges) {
    auto self = shared_from_this();
    for (const auto& r : ranges)
        if (r) r->setToOne("content", self);
}

std::shared_ptr<ArticleContentSize> ArticleContent::size() const {
    if (materialise()) return materialised_->size;
    return toOneAs<ArticleContentSize>("size");
}
void ArticleContent::setSize(const std::shared_ptr<ArticleContentSize>& size) { setToOne("size", size); }

// Lists the headings below this node in reading order, each before those nested in it: heading A
// holding B, followed by C, gives A, B, C. The node itself is not tested, and images are not
// searched.
std::vector<std::shared_ptr<ArticleContent>> ArticleContent::allHeadings() const {
    std::vector<std::shared_ptr<ArticleContent>> out;
    for (const auto& child : items()) {
        if (isHeading(child->typed())) out.push_back(child);
        auto below = child->allHeadings();
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

void ArticleContent::updateMOCOnChildren(ManagedObjectContext&) const {}

// --- ArticleContentRange ---

void ArticleContentRange::setRangeValue(const std::optional<std::string>& v) { setValue("rangeValue", optionalValue(v)); }
void ArticleContentRange::setElement(const std::optional<std::string>& v) { setValue("element", optionalValue(v)); }
void ArticleContentRange::setURL(const std::optional<std::string>& v) { setValue("url", optionalValue(v)); }
// Values outside 16 bits are brought to the nearest limit, so 40000 is stored as 32767. That keeps
// the narrowing cast in `level()` from changing a value set here.
void ArticleContentRange::setLevel(const std::optional<std::int64_t>& v) {
    if (!v) return setValue("level", Value());
    setValue("level", std::clamp<std::int64_t>(*v, std::numeric_limits<std::int16_t>::min(),
                                                std::numeric_limits<std::int16_t>::max()));
}
std::optional<std::int16_t> ArticleContentRange::level() const {
    const Value& v = value("level");
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<std::int16_t>(*i);
    return std::nullopt;
}

// --- ArticleContentSize ---

std::shared_ptr<ArticleContentSize> ArticleContentSize::withString(const std::string& text, ManagedObjectContext& context) {
    auto size = context.insertNew<ArticleContentSize>();
    size->parse(text);
    return size;
}

// Keeps the text as given and derives both numbers from it: "640x480" gives 640 and 480, "50%"
// gives 50 for both.
void ArticleContentSize::parse(const std::string& text) {
    setValue("text", text);
    // The first two numbers in the text are width and height; one number is both.
    std::vector<double> numbers;
    const char* p = text.c_str();
    while (*p && numbers.size() < 2) {
        // A number starts at a digit, or at a dot with a digit after it. Signs are passed over
        // like other characters, so "-5" reads as 5.
        if ((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')) {
            char* end = nullptr;
            double v = std::strtod(p, &end);
            if (end == p) { ++p; continue; }
            numbers.push_back(v);
            // Goes on right behind the number, so its remaining digits are not read as a second
            // one.
            p = end;
        } else {
            ++p;
        }
    }
    // Text without a number gives a width and height of 0.
    double w = numbers.empty() ? 0 : numbers[0];
    double h = numbers.size() > 1 ? numbers[1] : w;
    setValue("width", w);
    setValue("height", h);
}

} // namespace Plinth
