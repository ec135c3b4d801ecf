/*
 * Turns content trees into compact JSON text and back. Encoding walks the node inputs with a
 * Writer that appends straight to one string, without building a JSON document first; decoding
 * parses the text, and a Reader makes transient records from its objects. Both sides count depth
 * from 1 at the root's children and stop past kMaxContentDepth, which also bounds their recursion.
 * The Reader looks up the same key names the Writer puts out, so the two must change together.
 */
#include "platform/Plinth/model/ContentTreeCoding.h"

#include "platform/Plinth/model/ArticleContent.h"
#include "platform/VIZidivuviv/JSONText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace Plinth {

namespace {

class Writer {
public:
    std::string out;
    int dropped = 0;

    void string(const std::string& s) { VIZidivuviv::appendJSONString(out, s); }

    // `first` belongs to the object being written: it starts true and the first key clears it, so
    // commas fall only between members, however many optional ones were skipped. The name is
    // copied without escaping, so pass plain literals.
    void key(const char* k, bool& first) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('"');
        out += k;
        out += "\":";
    }
    void text(const char* k, const std::optional<std::string>& v, bool& first) {
        if (!v) return;
        key(k, first);
        string(*v);
    }
    void integer(const char* k, const std::optional<std::int64_t>& v, bool& first) {
        if (!v) return;
        key(k, first);
        out += std::to_string(*v);
    }
    void map(const char* k, const std::optional<std::map<std::string, std::string>>& m, bool& first) {
        if (!m) return;
        key(k, first);
        out.push_back('{');
        bool inner = true;
        for (const auto& [name, value] : *m) {
            if (!inner) out.push_back(',');
            inner = false;
            string(name);
            out.push_back(':');
            string(value);
        }
        out.push_back('}');
    }

    // Depth counts node levels: the root's children are level 1.
    void nodes(const std::vector<ContentNodeInput>& list, int depth) {
        out.push_back('[');
        bool first = true;
        for (const auto& n : list) {
            if (!first) out.push_back(',');
            first = false;
            node(n, depth);
        }
        out.push_back(']');
    }

    void children(const char* k, const std::optional<std::vector<ContentNodeInput>>& list, int depth, bool& first) {
        if (!list) return;
        // A node on the last level keeps its own values but loses the whole list, key included.
        // Were the limit 3, a node at depth 3 would be written, while its images and items, which
        // would be level 4, would only be counted.
        if (depth >= kMaxContentDepth) {
            dropped += count(*list);
            return;
        }
        key(k, first);
        nodes(*list, depth + 1);
    }

    // The kind is always written; the optional members appear only when set, so an absent text and
    // an empty one stay distinct.
    void node(const ContentNodeInput& n, int depth) {
        out.push_back('{');
        bool first = true;
        key("node", first);
        string(n.node);
        text("alt", n.alt, first);
        map("attributes", n.attributes, first);
        text("content", n.content, first);
        text("identifier", n.identifier, first);
        integer("level", n.level, first);
        map("srcSet", n.srcSet, first);
        text("url", n.url, first);
        text("videoID", n.videoID, first);
        children("images", n.images, depth, first);
        children("items", n.items, depth, first);
        if (n.ranges) {
            key("ranges", first);
            out.push_back('[');
            bool inner = true;
            for (const auto& r : *n.ranges) {
                if (!inner) out.push_back(',');
                inner = false;
                out.push_back('{');
                bool f = true;
                key("element", f);
                string(r.element);
                integer("level", r.level, f);
                key("range", f);
                string(r.range);
                text("url", r.url, f);
                out.push_back('}');
            }
            out.push_back(']');
        }
        text("size", n.size, first);
        out.push_back('}');
    }

    // Nodes below a cut, counted without recursing (the input may be arbitrarily deep).
    static int count(const std::vector<ContentNodeInput>& list) {
        int n = 0;
        // Points into the input, which must not change during the walk. For two nodes, one of them
        // with three images, `n` is 2 after the first list and 5 after the second.
        std::vector<const std::vector<ContentNodeInput>*> stack{&list};
        while (!stack.empty()) {
            const auto* l = stack.back();
            stack.pop_back();
            for (const auto& c : *l) {
                ++n;
                if (c.images) stack.push_back(&*c.images);
                if (c.items) stack.push_back(&*c.items);
            }
        }
        return n;
    }
};

using nlohmann::json;

// A missing key, a null and a value of another kind all give none, so one odd member does not cost
// the rest of the node.
std::optional<std::string> textOf(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> integerOf(const json& j, const char* key) {
    auto it = j.find(key);
    // Only whole numbers pass: 2 is taken, while 2.0 parses as floating point and gives none.
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

Value optional(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

class Reader {
public:
    // Looks the three descriptions up once per decode instead of once per node. They are kept as
    // references, so the model must outlive the reader.
    explicit Reader(const Model& model)
        : node_(model.entityNamed(ArticleContent::entityName())),
          range_(model.entityNamed(ArticleContentRange::entityName())),
          size_(model.entityNamed(ArticleContentSize::entityName())) {}

    std::vector<std::shared_ptr<ArticleContent>> nodes(const json& list, int depth) {
        std::vector<std::shared_ptr<ArticleContent>> out;
        // Checked on reading too, whatever limit the text was written with: this is what ends the
        // recursion between nodes() and node().
        if (!list.is_array() || depth > kMaxContentDepth) return out;
        for (const auto& j : list)
            if (j.is_object()) out.push_back(node(j, depth));
        return out;
    }

private:
    std::shared_ptr<ArticleContent> node(const json& j, int depth) {
        // The cast is unchecked: it relies on makeTransient building the class that belongs to
        // node_.
        auto n = std::static_pointer_cast<ArticleContent>(ManagedObject::makeTransient(node_));
        n->setType(textOf(j, "node"));
        n->setContent(textOf(j, "content"));
        n->setValue("alt", optional(textOf(j, "alt")));
        n->setValue("identifier", optional(textOf(j, "identifier")));
        // Without a level the attribute is left untouched, unlike the texts above, which are set
        // even when absent.
        if (auto level = integerOf(j, "level")) n->setValue("level", *level);
        n->setURL(textOf(j, "url"));
        n->setValue("videoID", optional(textOf(j, "videoID")));
        // Stored as JSON text. dump() throws on malformed UTF-8 by default, but a successful parse
        // has already ruled that out.
        if (auto a = j.find("attributes"); a != j.end() && a->is_object()) n->setValue("attributes", a->dump());
        if (auto a = j.find("srcSet"); a != j.end() && a->is_object()) n->setValue("srcSet", a->dump());
        std::vector<std::shared_ptr<ArticleContent>> images, items;
        if (auto c = j.find("images"); c != j.end()) images = nodes(*c, depth + 1);
        if (auto c = j.find("items"); c != j.end()) items = nodes(*c, depth + 1);
        std::vector<std::shared_ptr<ArticleContentRange>> ranges;
        if (auto list = j.find("ranges"); list != j.end() && list->is_array())
            for (const auto& r : *list) {
                if (!r.is_object()) continue;
                auto range = std::static_pointer_cast<ArticleContentRange>(ManagedObject::makeTransient(range_));
                range->setRangeValue(textOf(r, "range"));
                range->setElement(textOf(r, "element"));
                range->setLevel(integerOf(r, "level"));
                range->setURL(textOf(r, "url"));
                ranges.push_back(std::move(range));
            }
        std::shared_ptr<ArticleContentSize> size;
        if (auto text = textOf(j, "size")) {
            size = std::static_pointer_cast<ArticleContentSize>(ManagedObject::makeTransient(size_));
            size->parse(*text);
        }
        // Handed over in one call once the whole subtree is built, also for a leaf, whose lists
        // are empty and whose size is null.
        n->setMaterialised(std::move(images), std::move(items), std::move(ranges), std::move(size));
        return n;
    }

    const EntityDescription& node_;
    const EntityDescription& range_;
    const EntityDescription& size_;
};

} // namespace

// `dropped` is overwritten, not added to, so a caller summing over several trees must do so
// itself. An empty list encodes as "[]".
std::string encodeContentTree(const std::vector<ContentNodeInput>& nodes, int& dropped) {
    Writer w;
    w.out.reserve(1024);
    w.nodes(nodes, 1);
    dropped = w.dropped;
    // A page holds 100,000 of these until it is stored: none keeps the room it was written in.
    w.out.shrink_to_fit();
    // `out` is a member, so without the move the return would copy the whole text.
    return std::move(w.out);
}

// Content that is absent or was already released leaves the article as it is, so a second call
// does nothing. An empty list is released without setting any encoded text.
void encodeContent(ArticleInput& article) {
    if (!article.content) return;
    if (!article.content->empty()) article.encodedContent = encodeContentTree(*article.content, article.encodedContentDropped);
    article.content.reset();
}

void encodeContent(std::vector<ArticleInput>& articles) {
    for (auto& a : articles) encodeContent(a);
}

std::vector<std::shared_ptr<ArticleContent>> decodeContentTree(const std::string& encoded, const Model& model) {
    // With exceptions turned off, a failed parse gives a discarded value instead of throwing.
    json list = json::parse(encoded, nullptr, false);
    if (list.is_discarded()) return {};
    return Reader(model).nodes(list, 1);
}

} // namespace Plinth
