#pragma once

// Pieces every request area of the client shares. Internal to the client module.

#include "Networking/FeedsManager/FeedsManager.h"
#include "records/JSONCoding.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mornex::requests {

// The user id, or the 401 error when there is none (nothing is sent).
std::int64_t requireUserID(const FeedsManager& client);

// One exchange through the client's session under the client's error contract: a 401
// reply throws the 401 error, a 5xx reply the service error of its status (502, 503 and
// 504 as a ServiceUnavailableError with the reply's "Retry-After"); transport failures pass
// unchanged. Every other status, 404 included, comes back with its body.
RARezeroridu::RawReply exchange(FeedsManager& client, const std::string& path, const std::string& method,
                                const RARezeroridu::Query& query = {},
                                const std::optional<nlohmann::json>& body = std::nullopt);
// The same for a request made with the session's makeRequest.
RARezeroridu::RawReply exchange(FeedsManager& client, RARezeroridu::URLRequest request);

// The statuses no request reads as an answer: 401 and 5xx throw their status error.
void refuseFailedService(long statusCode);

bool isSuccess(long statusCode);
// Throws statusError(code) unless the status is 2xx.
void requireSuccessStatus(long statusCode);
// The same for a whole reply: a 429 throws a ServiceUnavailableError with its "Retry-After".
void requireSuccessStatus(const RARezeroridu::RawReply& reply);

// A reply the client cannot use: domain "Mornex", code kDecodingCorrupt.
MornexError badReply(const std::string& message);
// A 404 naming what is missing: "The article 12 was not found."
MornexError notFound(const std::string& what);

// Parses reply bytes; any failure is the decoding error (code 3840).
nlohmann::json parseJSON(const std::string& bytes);

// Decodes reply bytes as T with `decoder`; any failure is a bad-reply error (the record
// decoders' own codes, or the decoding error).
template <class T>
T decodeReply(const std::string& bytes, const RARezeroridu::JSONDecoder& decoder = RARezeroridu::HVURLSession::defaultDecoder()) {
    try {
        return decoder.template decode<T>(bytes);
    } catch (const MornexError&) {
        throw;
    } catch (const std::exception& e) {
        throw badReply(std::string("The reply could not be read: ") + e.what());
    }
}

// The "status" of a reply object, or `fallback` when the body is empty or names none.
// Anything else is a bad reply.
bool replyStatus(const std::string& body, bool fallback);

// A JSON integer that fits in 64 signed bits; nothing for any other value (2.5, 1e58, text).
std::optional<std::int64_t> int64Of(const nlohmann::json& value);
// A JSON array of such integers; anything else is a bad reply.
std::vector<std::int64_t> int64List(const nlohmann::json& value);

// The ids of `sent` that a successful read-mark reply refuses: entries {"articleID", "status":
// false}, matched by id, or by position when an entry names no id. The status accepts the
// rest, so a body that lists no entries (empty, not JSON, not a list) refuses nothing.
std::set<std::int64_t> refusedMarks(const std::string& body, const std::vector<std::int64_t>& sent);

// An OPML document: its first element, after the XML declaration, comments and a
// document type, is <opml>.
bool isOPML(const std::string& text);

// An article identifier fit for a request path: decimal digits only, percent-encoded.
// Anything else throws a 400 error before anything is sent.
std::string articlePathSegment(const std::string& identifier);

// True when the bytes are well-formed UTF-8 text.
bool isValidUTF8(const std::string& bytes);

// Text with leading and trailing white space and line breaks removed.
std::string trimmed(const std::string& text);

} // namespace mornex::requests
