#pragma once

// Pieces every request area of the client shares. Internal to the client module.

#include "Networking/FeedsManager/FeedsManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace mornex::requests {

// The user id, or the 401 error when there is none (nothing is sent).
std::int64_t requireUserID(const FeedsManager& client);

// A raw exchange through the client's session. A 404, which the session itself throws,
// comes back as a reply with that status and no body, so each request can apply its own
// status rule to it.
RARezeroridu::RawReply rawRequest(FeedsManager& client, const std::string& path, const std::string& method,
                                  const RARezeroridu::Query& query = {},
                                  const std::optional<nlohmann::json>& body = std::nullopt);

// Throws statusError(code) unless the status is 2xx.
void requireSuccessStatus(long statusCode);

// Parses reply bytes; the parser's error is thrown unchanged.
nlohmann::json parseJSON(const std::string& bytes);

// An article identifier fit for a request path: decimal digits only, percent-encoded.
// Anything else throws a 400 error before anything is sent.
std::string articlePathSegment(const std::string& identifier);

// True when the bytes are well-formed UTF-8 text.
bool isValidUTF8(const std::string& bytes);

// Text with leading and trailing white space and line breaks removed.
std::string trimmed(const std::string& text);

} // namespace mornex::requests
