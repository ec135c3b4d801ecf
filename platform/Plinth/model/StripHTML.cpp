/*
 * Turns HTML into plain text in two passes. The first walks the input by index, drops tags,
 * comments and the bodies of scripts and styles, decodes entities and gathers the rest in a
 * buffer, with a blank in place of each block tag. The second collapses the whitespace of that
 * buffer and trims it, so the first may add blanks freely. The helpers that read the input take a
 * view and an index into it and keep no state between calls.
 */
#include "platform/Plinth/model/StripHTML.h"

#include <cctype>
#include <cstdint>
#include <unordered_map>

namespace Plinth {
namespace {

// Zero, surrogates and values above 0x10FFFF become U+FFFD, so a numeric entity can put neither a
// NUL nor an invalid sequence in the output. Example: 0x2019 takes the three-byte branch and gives
// E2 80 99.
void appendUTF8(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Names are case-sensitive and stored without "&" and ";". The keys view string literals, so they
// stay valid as long as the map.
const std::unordered_map<std::string_view, std::uint32_t>& namedEntities() {
    static const std::unordered_map<std::string_view, std::uint32_t> map = {
        {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},
        {"apos", '\''},     {"nbsp", 0xA0},     {"ndash", 0x2013},  {"mdash", 0x2014},
        {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
        {"hellip", 0x2026}, {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},
        {"euro", 0x20AC},   {"pound", 0xA3},    {"yen", 0xA5},      {"cent", 0xA2},
        {"deg", 0xB0},      {"middot", 0xB7},   {"bull", 0x2022},   {"laquo", 0xAB},
        {"raquo", 0xBB},    {"times", 0xD7},    {"divide", 0xF7},   {"shy", 0xAD},
        {"eacute", 0xE9},   {"egrave", 0xE8},   {"aacute", 0xE1},   {"agrave", 0xE0},
        {"ouml", 0xF6},     {"uuml", 0xFC},     {"auml", 0xE4},     {"szlig", 0xDF},
        {"ccedil", 0xE7},   {"ntilde", 0xF1},   {"iexcl", 0xA1},    {"iquest", 0xBF},
    };
    return map;
}

// Decodes the entity at html[i] == '&'; on success appends it and answers the index past it.
std::size_t decodeEntity(std::string_view html, std::size_t i, std::string& out) {
    std::size_t semi = html.find(';', i + 1);
    // The ";" may be at most 12 bytes past the "&", so an "&" in prose does not pair with a
    // distant semicolon. A result of 0 means nothing was decoded and `out` is untouched; a success
    // returns an index past the ";", which is above 0.
    if (semi == std::string_view::npos || semi - i > 12) return 0;
    std::string_view body = html.substr(i + 1, semi - i - 1);
    if (body.empty()) return 0;
    if (body[0] == '#') {
        std::uint32_t cp = 0;
        bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        // One bad digit rejects the whole entity before anything is appended. Example: "&#8217;"
        // builds 8, 82, 821, 8217, which is 0x2019.
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (cp > 0x10FFFF) cp = 0x110000; // stays invalid, no overflow
        }
        appendUTF8(out, cp);
        return semi + 1;
    }
    auto it = namedEntities().find(body);
    if (it == namedEntities().end()) return 0;
    appendUTF8(out, it->second);
    return semi + 1;
}

// `at` must not exceed s.size(), or the subtraction wraps round. `prefix` must be lower case, as
// only `s` is folded.
bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(s[at + k])) != prefix[k]) return false;
    return true;
}

// Finds the closing tag "</name" case-insensitively from `from`; npos when absent.
std::size_t findClosing(std::string_view s, std::size_t from, std::string_view name) {
    for (std::size_t p = s.find('<', from); p != std::string_view::npos; p = s.find('<', p + 1)) {
        // The test of p + 1 also keeps p + 2 within s.size(), as startsWithNoCase needs.
        if (p + 1 < s.size() && s[p + 1] == '/' && startsWithNoCase(s, p + 2, name)) return p;
    }
    return std::string_view::npos;
}

// Block tags separate words ("a<br>b" reads "a b"); inline ones ("H<b>i</b>") do not.
bool separatesWords(std::string_view s, std::size_t at) {
    if (at < s.size() && s[at] == '/') ++at;
    std::string name;
    // The longest listed name has 10 letters, so a name cut at 12 can't match one by accident.
    while (at < s.size() && std::isalnum(static_cast<unsigned char>(s[at])) && name.size() < 12)
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[at++]))));
    static const char* const blocks[] = {"p", "br", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4",
                                         "h5", "h6", "tr", "td", "th", "table", "blockquote", "pre",
                                         "hr", "section", "article", "header", "footer", "figure",
                                         "figcaption", "dt", "dd", "dl", "img", "aside", "nav"};
    for (const char* b : blocks)
        if (name == b) return true;
    return false;
}

} // namespace

std::string stripHTML(std::string_view html) {
    std::string text;
    // Enough for the whole first pass, since no tag or entity grows: even "&#0;" turns four bytes
    // into three.
    text.reserve(html.size());
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        char c = html[i];
        if (c == '<') {
            if (html.substr(i, 4) == "<!--") {
                // The search starts after the four opening bytes, so the dashes of "<!-->" can't
                // close their own comment. With no end found, the rest of the input is dropped.
                std::size_t end = html.find("-->", i + 4);
                if (end == std::string_view::npos) break;
                i = end + 3;
                continue;
            }
            // In "a < b" or "<3" the next character starts no tag, so the "<" is kept as text.
            bool isTag = i + 1 < n && (std::isalpha(static_cast<unsigned char>(html[i + 1])) ||
                                       html[i + 1] == '/' || html[i + 1] == '!' || html[i + 1] == '?');
            if (!isTag) {
                text.push_back(c);
                ++i;
                continue;
            }
            // Skip to the tag's end, honouring quoted attribute values.
            std::size_t j = i + 1;
            char quote = 0;
            // A ">" inside quotes does not end the tag, as in title="x > y". Only the same kind of
            // quote closes the value.
            for (; j < n; ++j) {
                char d = html[j];
                if (quote) {
                    if (d == quote) quote = 0;
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '>') {
                    break;
                }
            }
            if (j >= n) break; // unclosed tag: nothing readable follows
            // Script and style bodies are not markup, so the index jumps to the ">" of the closing
            // tag without parsing what lies between. If that tag is absent or unfinished, the rest
            // of the input goes too.
            for (std::string_view skip : {std::string_view("script"), std::string_view("style")}) {
                if (startsWithNoCase(html, i + 1, skip)) {
                    std::size_t close = findClosing(html, j + 1, skip);
                    if (close == std::string_view::npos) { j = n; break; }
                    std::size_t closeEnd = html.find('>', close);
                    j = closeEnd == std::string_view::npos ? n : closeEnd;
                    break;
                }
            }
            // Opening and closing tags each add a blank, so "<p>a</p>" gives " a " here; the
            // second pass removes the surplus.
            if (separatesWords(html, i + 1)) text.push_back(' ');
            i = j < n ? j + 1 : n;
            continue;
        }
        // Decoded characters go straight to `text` and are not scanned again: "&lt;b&gt;" ends up
        // as the text "<b>", and "&amp;lt;" as "&lt;". An "&" that decodes to nothing is copied as
        // it stands.
        if (c == '&') {
            std::size_t next = decodeEntity(html, i, text);
            if (next) { i = next; continue; }
        }
        text.push_back(c);
        ++i;
    }

    // Collapse whitespace (including the no-break space) and trim.
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        unsigned char u = static_cast<unsigned char>(text[k]);
        bool space = u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
        // The no-break space is the pair C2 A0. Both bytes are tested because A0 also ends other
        // characters, such as "à" (C3 A0).
        if (u == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) == 0xA0) {
            space = true;
            ++k;
        }
        if (space) {
            // A blank is written only once a later character follows, and never before the first
            // one, so "  a  b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.push_back(static_cast<char>(u));
    }
    return out;
}

} // namespace Plinth
