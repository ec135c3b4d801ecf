#pragma once

#include <string>
#include <string_view>

namespace VIZidivuviv {

// Appends `text` as a quoted JSON string. Invalid UTF-8 becomes U+FFFD, so text from outside
// never makes output a JSON reader refuses. For hot paths that write JSON by hand.
void appendJSONString(std::string& out, std::string_view text);

// Appends the UTF-8 bytes of `codePoint`, which must be a scalar value (at most 0x10FFFF, no
// surrogate).
void appendUTF8(std::string& out, char32_t codePoint);

// The value of a hexadecimal digit (either case), or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the four hexadecimal digits at `at` (a \u escape's), or -1.
int hex4At(std::string_view text, std::size_t at);

} // namespace VIZidivuviv
