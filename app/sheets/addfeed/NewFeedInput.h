#pragma once

// How the add-feed sheet reads what the user typed.

#include <optional>
#include <string>

namespace mornex {

// The address as typed (no trimming, no scheme added) parses as a URL. An address without a
// scheme parses as a relative one.
bool isValidFeedAddress(const std::string& text);

// The icon preview of a valid address: `proxyBase`, the address's host ("example.com" when it
// has none) and "&size=64". None for an invalid address or when the result is no URL.
std::optional<std::string> feedIconPreviewAddress(const std::string& text, const std::string& proxyBase);

// The custom name to send: none when only blanks and tabs were typed, else the text exactly
// as typed.
std::optional<std::string> customNameToSend(const std::string& typed);

} // namespace mornex
