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

} // namespace VIZidivuviv
