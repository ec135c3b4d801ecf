/*
 * Turns a content node into formatted text in a Qt document: the plain text goes in first, then
 * each range is parsed, clipped and merged over it as a partial character format. A merge changes
 * just the properties a range sets, so overlapping ranges add up, and the later one wins where two
 * set the same property. Code fonts and small sizes come from the shared TypeFactory, so its
 * preferences have to be current before text is inserted.
 */
#include "platform/MornexArticleReader/RichText.h"

#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/Plinth/model/ArticleContent.h"

#include <QTextCursor>

#include <algorithm>
#include <charconv>

namespace MornexArticleReader {

// Picks out the first two runs of digits and skips other characters, so "{3, 5}" and "3,5" both
// give (3, 5). A minus sign met before the second number is read rejects the text, as does having
// one number or none.
std::optional<std::pair<int, int>> parseRange(const std::string& text) {
    int numbers[2] = {0, 0};
    int found = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && found < 2) {
        if (*p >= '0' && *p <= '9') {
            auto [next, ec] = std::from_chars(p, end, numbers[found]);
            // A number too large for int ends here, so the range is dropped rather than cut short.
            if (ec != std::errc()) return std::nullopt;
            ++found;
            p = next;
        } else if (*p == '-') {
            return std::nullopt;
        } else {
            ++p;
        }
    }
    if (found != 2) return std::nullopt;
    return std::make_pair(numbers[0], numbers[1]);
}

namespace {
// Sets properties on a format that starts out empty. An unknown element leaves it empty, and
// merging it then changes nothing.
void applyElement(QTextCharFormat& f, const std::string& element, const std::optional<std::string>& url,
                  const QColor& linkColor) {
    if (element == "strong" || element == "b" || element == "bold") {
        f.setFontWeight(QFont::Bold);
    } else if (element == "em" || element == "i" || element == "italics" || element == "cite") {
        f.setFontItalic(true);
    } else if (element == "a" || element == "anchor") {
        // An anchor without an address keeps the look of the text around it.
        if (url && !url->empty()) {
            f.setAnchor(true);
            f.setAnchorHref(QString::fromStdString(*url));
            f.setForeground(linkColor);
            f.setFontUnderline(true);
            f.setUnderlineColor(QColor(linkColor.red(), linkColor.green(), linkColor.blue(), 110));
        }
    } else if (element == "code" || element == "pre") {
        QFont code = TypeFactory::shared().codeFont();
        // The families are taken but not the size, so inline code stays as large as its
        // surroundings.
        f.setFontFamilies(code.families());
        f.setFontFixedPitch(true);
        f.setBackground(QColor(127, 127, 127, 38));
    } else if (element == "sup") {
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    } else if (element == "sub") {
        f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    } else if (element == "u") {
        f.setFontUnderline(true);
    } else if (element == "strike" || element == "s" || element == "del") {
        f.setFontStrikeOut(true);
    } else if (element == "small") {
        // Relative to the body size, also inside a heading.
        f.setFontPointSize(TypeFactory::shared().bodyPointSize() * 0.85);
    }
}
} // namespace

void insertNodeText(QTextCursor& cursor, const Plinth::ArticleContent& node, const QTextCharFormat& base,
                    const QColor& linkColor) {
    QString text = QString::fromStdString(node.content().value_or(""));
    int start = cursor.position();
    cursor.insertText(text, base);
    // Counted on the QString, because ranges and cursor positions are both in UTF-16 units; the
    // UTF-8 length would differ for non-ASCII text.
    int length = static_cast<int>(text.size());
    for (const auto& range : node.ranges()) {
        auto r = parseRange(range->rangeValue().value_or(""));
        if (!r) continue;
        // For a text of 12 units, a range of (8, 10) is clipped to 8 up to 12, and one of (20, 5)
        // becomes empty and is skipped.
        int from = std::clamp(r->first, 0, length);
        int to = std::clamp(r->first + r->second, from, length);
        if (from == to) continue;
        QTextCharFormat f;
        applyElement(f, range->element().value_or(""), range->url(), linkColor);
        // A second cursor makes the selection, so the caller's cursor never carries one.
        QTextCursor c(cursor.document());
        c.setPosition(start + from);
        c.setPosition(start + to, QTextCursor::KeepAnchor);
        c.mergeCharFormat(f);
    }
    cursor.setPosition(start + length);
}

} // namespace MornexArticleReader
