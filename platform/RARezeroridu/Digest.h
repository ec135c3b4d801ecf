#pragma once

#include <string>
#include <string_view>

namespace RARezeroridu {

// SHA-256 of the UTF-8 bytes of `text`, as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view text);

} // namespace RARezeroridu
