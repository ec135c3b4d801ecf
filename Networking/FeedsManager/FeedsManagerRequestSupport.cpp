/*
 * Sends requests through the client's main session and turns the replies into values or errors. A
 * reply passes exchange first, which throws for 401 and 5xx and leaves the remaining statuses to
 * isSuccess or requireSuccessStatus. The body readers then parse the JSON and throw on a shape
 * they do not expect, except refusedMarks, which skips what it cannot use. No state is kept here
 * between calls.
 */
#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"

#include "platform/Plinth/model/ArticleID.h"
#include "platform/Plinth/model/JSONReading.h"
#include "platform/RARezeroridu/NetworkError.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>

namespace mornex::requests {

namespace {

ServiceUnavailableError unavailable(const RARezeroridu::RawReply& reply) {
    std::optional<double> wait;
    // The wait stays empty without the header. The current time is passed along because
    // Retry-After may hold a date instead of a number of seconds.
    if (auto value = reply.response.value("Retry-After"))
        wait = RARezeroridu::retryAfterSeconds(*value, std::chrono::system_clock::now());
    return ServiceUnavailableError(FeedsManager::statusError(reply.response.statusCode), wait);
}

} // namespace

std::int64_t requireUserID(const FeedsManager& client) {
    auto userID = client.userID();
    if (!userID) throw FeedsManager::statusError(401);
    return *userID;
}

RARezeroridu::RawReply exchange(FeedsManager& client, const std::string& path, const std::string& method,
                                const RARezeroridu::Query& query, const std::optional<nlohmann::json>& body) {
    return exchange(client, client.mainSession()->makeRequest(path, method, query, body));
}

RARezeroridu::RawReply exchange(FeedsManager& client, RARezeroridu::URLRequest request) {
    auto reply = client.mainSession()->send(std::move(request));
    const long status = reply.response.statusCode;
    // Must come before refuseFailedService, which covers these codes too but would throw the plain
    // status error and lose the wait.
    if (status == 502 || status == 503 || status == 504) throw unavailable(reply);
    refuseFailedService(status);
    return reply;
}

void refuseFailedService(long statusCode) {
    if (statusCode == 401 || (statusCode >= 500 && statusCode <= 599)) throw FeedsManager::statusError(statusCode);
}

bool isSuccess(long statusCode) { return statusCode >= 200 && statusCode <= 299; }

void requireSuccessStatus(long statusCode) {
    if (!isSuccess(statusCode)) throw FeedsManager::statusError(statusCode);
}

void requireSuccessStatus(const RARezeroridu::RawReply& reply) {
    // Checked while the whole reply is at hand: the overload below sees the code alone and could
    // not pass on the wait.
    if (reply.response.statusCode == 429) throw unavailable(reply);
    requireSuccessStatus(reply.response.statusCode);
}

MornexError badReply(const std::string& message) { return makeError(message, kDecodingCorrupt); }

MornexError notFound(const std::string& what) { return makeError("The " + what + " was not found.", 404); }

nlohmann::json parseJSON(const std::string& bytes) {
    try {
        return nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        throw RARezeroridu::jsonDecodingError(e);
    }
}

bool replyStatus(const std::string& body, bool fallback) {
    // An empty body is not valid JSON, so it has to return before parseJSON would throw.
    if (body.empty()) return fallback;
    const auto object = parseJSON(body);
    if (!object.is_object()) throw FeedsManager::invalidResponseError();
    const auto it = object.find("status");
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) throw FeedsManager::invalidResponseError();
    return it->get<bool>();
}

std::optional<std::int64_t> int64Of(const nlohmann::json& value) {
    // The library's is_number_integer is true for unsigned values as well, so these are
    // range-checked first: 9223372036854775807 passes, 9223372036854775808 gives nothing.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::vector<std::int64_t> int64List(const nlohmann::json& value) {
    if (!value.is_array()) throw FeedsManager::invalidResponseError();
    std::vector<std::int64_t> list;
    for (const auto& element : value) {
        const auto n = int64Of(element);
        // One unusable element fails the whole list; a shortened list is never returned.
        if (!n) throw FeedsManager::invalidResponseError();
        list.push_back(*n);
    }
    return list;
}

std::set<std::int64_t> refusedMarks(const std::string& body, const std::vector<std::int64_t>& sent) {
    std::set<std::int64_t> refused;
    // With exceptions turned off, broken JSON gives a discarded value, which is no array, so
    // nothing is refused.
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_array()) return refused;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const auto& entry = reply[i];
        if (!entry.is_object()) continue;
        const auto status = entry.find("status");
        // Only an explicit false refuses a mark; a missing or non-boolean status counts as
        // accepted.
        if (status == entry.end() || !status->is_boolean() || status->get<bool>()) continue;
        std::optional<std::int64_t> id;
        // An entry that has an articleID never falls back to its position, even when that id
        // cannot be read.
        if (auto it = entry.find("articleID"); it != entry.end()) {
            if (it->is_number()) id = int64Of(*it);
            else if (it->is_string()) id = Plinth::jsonread::decimalInt64(it->get<std::string>());
        } else if (i < sent.size()) {
            // With 7 and 9 sent, a reply whose second entry holds just a false status refuses 9.
            id = sent[i];
        }
        // Ids that were not sent are ignored, and the set folds repeated ones.
        if (id && std::find(sent.begin(), sent.end(), *id) != sent.end()) refused.insert(*id);
    }
    return refused;
}

bool isOPML(const std::string& text) {
    std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (;;) {
        i = text.find_first_not_of(" \t\r\n", i);
        if (i == std::string::npos || text[i] != '<') return false;
        // Tested before the general "<!" case, since a comment may contain '>' and ends only at
        // its own closing mark.
        if (text.compare(i, 4, "<!--") == 0) {
            i = text.find("-->", i + 4);
            if (i == std::string::npos) return false;
            i += 3;
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            i = text.find('>', i + 2);
            if (i == std::string::npos) return false;
            ++i;
        } else {
            // The character after the name must end it, so a longer name such as opmlx does not
            // match, nor does text that stops right after the name.
            return text.compare(i, 5, "<opml") == 0 && i + 5 < text.size() &&
                   (text[i + 5] == '>' || std::isspace(static_cast<unsigned char>(text[i + 5])));
        }
    }
}

std::string articlePathSegment(const std::string& identifier) {
    // The segment is built from the parsed number, not from the caller's text.
    const auto id = Plinth::articleID(identifier);
    if (!id) throw makeError("\"" + identifier + "\" is not a valid article identifier.", 400);
    // Digits need no escaping; the segment goes through the encoder all the same.
    return RARezeroridu::percentEncode(std::to_string(*id));
}

bool isValidUTF8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        // i + n is the index of the last continuation byte, so a sequence cut off by the end is
        // refused before the loop reads past it: two bytes starting with 0xE2 give 0 + 2 >= 2.
        if (n > 0 && i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // A non-blank exists here, so the second search cannot fail. For "  ab " the ends are 2 and 3,
    // and the length is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace mornex::requests
