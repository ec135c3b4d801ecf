#pragma once

#include <string>
#include <string_view>

// The local service's own digest code, written apart from the client's so that a signing
// mistake in the client cannot hide behind the same mistake here.
namespace mornex::test::crypto {

std::string sha256Raw(std::string_view data);           // 32 bytes
std::string hmacSHA256Raw(std::string_view key, std::string_view message);
std::string hex(std::string_view bytes);                // lower case
std::string base64(std::string_view bytes);            // standard alphabet, padded

} // namespace mornex::test::crypto
