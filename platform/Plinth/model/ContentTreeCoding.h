#pragma once

#include "platform/Plinth/model/ArticleInput.h"

#include <memory>
#include <string>
#include <vector>

namespace Plinth {

class ArticleContent;
class Model;

// A content subtree stored as one value (compact JSON: a list of node objects with the
// service's keys) instead of one row per node, node and range.

// Encodes `nodes` (the children of a root), cutting the tree below kMaxContentDepth levels;
// `dropped` counts the nodes left out. Invalid UTF-8 in texts becomes U+FFFD.
std::string encodeContentTree(const std::vector<ContentNodeInput>& nodes, int& dropped);

// Encodes each article's content now and lets go of its nodes, so that the thread that made
// them does this work and frees them, not the store's thread.
void encodeContent(ArticleInput& article);
void encodeContent(std::vector<ArticleInput>& articles);

// The nodes of an encoded tree as records outside any context (values and children only),
// in order. Text that does not decode gives no nodes.
std::vector<std::shared_ptr<ArticleContent>> decodeContentTree(const std::string& encoded, const Model& model);

} // namespace Plinth
