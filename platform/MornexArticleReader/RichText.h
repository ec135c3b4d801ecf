#pragma once

// Content nodes as rich text: the node's text with its ranges as character formats.

#include <QTextCharFormat>

#include <optional>
#include <string>
#include <utility>

class QTextCursor;

namespace Plinth {
class ArticleContent;
}

namespace MornexArticleReader {

// "{location, length}" (or "location,length") in UTF-16 units; nothing when malformed.
std::optional<std::pair<int, int>> parseRange(const std::string& text);

// Inserts the node's text at the cursor in `base`, then applies each range (bold, italic,
// links, code, ...) over the inserted text. Ranges outside the text are clipped.
void insertNodeText(QTextCursor& cursor, const Plinth::ArticleContent& node, const QTextCharFormat& base,
                    const QColor& linkColor);

} // namespace MornexArticleReader
