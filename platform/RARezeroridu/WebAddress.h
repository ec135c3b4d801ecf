#pragma once

#include <string>
#include <string_view>

namespace RARezeroridu {

// "%XY" decoded; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// True for an absolute http or https address with a host. Strict: the whole text is a valid
// URL; otherwise only its scheme and host are checked (the rest may still need encoding).
// Read here as libcurl reads an address, without loading libcurl: views ask while they paint.
bool isWebAddress(const std::string& text, bool strict = true);

} // namespace RARezeroridu
