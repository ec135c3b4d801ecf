#pragma once

// The rows of a rendered article: the content tree flattened into blocks in reading order.
// Block i of `expandedContent` is table row i + 1; row 0 is the header.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {
class Article;
class ArticleContent;
class FeedMO;
} // namespace Plinth

namespace MornexArticleReader {

enum class BlockKind { paragraph, heading, list, quote, code, image, gallery, video, rule, table };

// How a block node is shown; `none` for nodes that are not blocks of their own.
std::optional<BlockKind> blockKind(const Plinth::ArticleContent& node);

class ArticleDataSource {
public:
    ArticleDataSource(std::shared_ptr<Plinth::Article> article, std::shared_ptr<Plinth::FeedMO> feed);

    const std::shared_ptr<Plinth::Article>& article() const { return article_; }
    const std::shared_ptr<Plinth::FeedMO>& feed() const { return feed_; }
    void setFeed(std::shared_ptr<Plinth::FeedMO> feed) { feed_ = std::move(feed); }
    std::vector<std::shared_ptr<Plinth::ArticleContent>> expandedContent;
    std::vector<BlockKind> kinds;  // one per block
    // The image nodes, galleries' included, in reading order; held weakly.
    std::vector<std::weak_ptr<Plinth::ArticleContent>> images;

    std::size_t rowCount() const { return expandedContent.size() + 1; }

private:
    void expand(const std::shared_ptr<Plinth::ArticleContent>& node, int depth);
    std::shared_ptr<Plinth::Article> article_;
    std::shared_ptr<Plinth::FeedMO> feed_;
};

// The node a reference ("fn3", "#fn3") points to within the block `node`: the block itself
// or the descendant that carries it as identifier or "id"/"name" attribute (a descendant is
// also left in `matched`); null when the block does not hold it.
std::shared_ptr<Plinth::ArticleContent> matchContent(const std::shared_ptr<Plinth::ArticleContent>& node,
                                                     const std::string& ref,
                                                     std::shared_ptr<Plinth::ArticleContent>& matched);

class MatchArticleContent {
public:
    virtual ~MatchArticleContent() = default;
    std::shared_ptr<Plinth::ArticleContent> matchContent(const std::shared_ptr<Plinth::ArticleContent>& node,
                                                         const std::string& ref,
                                                         std::shared_ptr<Plinth::ArticleContent>& existingMatched) const {
        return MornexArticleReader::matchContent(node, ref, existingMatched);
    }
};

} // namespace MornexArticleReader
