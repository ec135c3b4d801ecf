#include "platform/VIZidivuviv/JSONText.h"

namespace VIZidivuviv {

namespace {

// Length of the valid UTF-8 sequence at p (0 when invalid).
std::size_t utf8Length(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    // The lead byte's high bits give the length: 0xC3 >> 5 is 0x6, so 2 bytes. A stray
    // continuation byte such as 0x80 gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    // These three checks refuse overlong forms (0xC0 0xAF), surrogates (0xED 0xA0 and up) and
    // values above 0x10FFFF (0xF4 0x90 and up).
    if (n == 2 && c < 0xC2) return 0;
    if (n == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
    if (n == 4 && ((c == 0xF0 && p[1] < 0x90) || c > 0xF4 || (c == 0xF4 && p[1] >= 0x90))) return 0;
    return n;
}

} // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        // Plain characters go in as one run.
        std::size_t run = 0;
        while (run < left && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\') ++run;
        if (run > 0) {
            out.append(reinterpret_cast<const char*>(p), run);
            p += run;
            left -= run;
            continue;
        }
        unsigned char c = *p;
        if (c >= 0x80) {
            std::size_t n = utf8Length(p, left);
            if (n == 0) {
                // Only one byte is skipped, so reading resumes at the next: E2 82 41 gives two
                // replacement characters, then "A".
                out += "\xEF\xBF\xBD";
                n = 1;
            } else {
                out.append(reinterpret_cast<const char*>(p), n);
            }
            p += n;
            left -= n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++p;
        --left;
    }
    out.push_back('"');
}

int hex4At(std::string_view text, std::size_t at) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (at > text.size() || text.size() - at < 4) return -1;
    int value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const int digit = hexDigitValue(text[k]);
        if (digit < 0) return -1;
        // "00e9" builds up 0, 0, 14, then 14 * 16 + 9 = 233.
        value = value * 16 + digit;
    }
    return value;
}

void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace VIZidivuviv
