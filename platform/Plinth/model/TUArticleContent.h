#pragma once

#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/HVManagedObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Plinth {

// A plain copy of a content node and its items.
class TUArticleContent : public HVManagedObject {
public:
    static ValueCache<TUArticleContent>& cache();
    static std::shared_ptr<TUArticleContent> with(const ArticleContent& node);

    // Stable identity of the node (its record's URI).
    std::string id;
    std::optional<std::string> identifier;
    std::string type;  // raw type text: "paragraph", "h1" ... "h6", "image"
    std::int16_t level = 0;
    std::optional<std::string> content;
    std::optional<std::string> url;
    std::vector<std::shared_ptr<TUArticleContent>> items;

    void load(const ArticleContent& node);
};

} // namespace Plinth
