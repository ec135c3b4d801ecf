#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"

#include "platform/RARezeroridu/NetworkError.h"
#include "platform/RARezeroridu/URLRequest.h"

#include <cctype>

namespace mornex::requests {

std::int64_t requireUserID(const FeedsManager& client) {
    auto userID = client.userID();
    if (!userID) throw FeedsManager::statusError(401);
    return *userID;
}

RARezeroridu::RawReply rawRequest(FeedsManager& client, const std::string& path, const std::string& method,
                                  const RARezeroridu::Query& query, const std::optional<nlohmann::json>& body) {
    auto session = client.mainSession();
    try {
        return session->request(path, method, query, body);
    } catch (const MornexError& error) {
        if (error.domain() != RARezeroridu::kHTTPErrorDomain || error.code() != 404) throw;
        RARezeroridu::RawReply reply;
        reply.response.url = session->resolve(path, query);
        reply.response.statusCode = 404;
        return reply;
    }
}

void requireSuccessStatus(long statusCode) {
    if (statusCode < 200 || statusCode > 299) throw FeedsManager::statusError(statusCode);
}

nlohmann::json parseJSON(const std::string& bytes) { return nlohmann::json::parse(bytes); }

std::string articlePathSegment(const std::string& identifier) {
    bool digits = !identifier.empty();
    for (unsigned char c : identifier) digits = digits && c >= '0' && c <= '9';
    if (!digits) throw makeError("\"" + identifier + "\" is not a valid article identifier.", 400);
    // Digits need no escaping; the segment goes through the encoder all the same.
    return RARezeroridu::percentEncode(identifier);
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
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace mornex::requests
