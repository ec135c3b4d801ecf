/*
 * Splits URL text into scheme, host, path and query items by cutting pieces off one working copy.
 * Characters and percent escapes are checked first, so the splitting works only on well-formed
 * text. The order of the cuts matters: scheme, fragment, query, authority, and what is left is the
 * path. Decoding comes after splitting, so an escaped delimiter stays data.
 */
#include "app/shell/URLComponents.h"

#include "platform/RARezeroridu/WebAddress.h"

#include <cctype>
#include <cstring>

namespace mornex {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// What may stand in a URL's text, percent escapes aside (RFC 3986 reserved and unreserved).
bool isURLCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    // strchr also matches the terminating zero of its list, so a zero byte has to be ruled out
    // first.
    return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

bool validEscapes(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isURLCharacter(text[i])) return false;
        // Two digits must follow the sign: "%4" fails because i + 2 equals the size, while "%41"
        // passes.
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
    }
    return true;
}

} // namespace

std::string percentDecode(const std::string& text) { return RARezeroridu::percentDecoded(text); }

std::optional<URLComponents> URLComponents::parse(const std::string& text) {
    if (!validEscapes(text)) return std::nullopt;
    URLComponents url;
    std::string rest = text;
    // Scheme: a letter, then letters, digits, "+", "-", "." up to the first ":".
    if (auto colon = rest.find(':'); colon != std::string::npos && colon > 0 &&
                                     std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            char c = rest[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') scheme = false;
        }
        if (scheme) {
            url.scheme = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
        }
    }
    // The fragment goes before the query is looked for, since a "?" after "#" belongs to the
    // fragment.
    if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    std::optional<std::string> query;
    if (auto question = rest.find('?'); question != std::string::npos) {
        query = rest.substr(question + 1);
        rest.resize(question);
    }
    if (rest.rfind("//", 0) == 0) {
        auto end = rest.find('/', 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        // User information is dropped; the last "@" ends it.
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        // A bracketed IPv6 host has colons of its own, which the port search would cut at.
        if (!authority.empty() && authority[0] != '[') {
            if (auto port = authority.rfind(':'); port != std::string::npos) authority.resize(port);
        }
        url.host = percentDecode(authority);
    }
    url.path = percentDecode(rest);
    // A bare "?" gives an empty list, whereas no "?" leaves queryItems unset.
    if (query) {
        std::vector<QueryItem> items;
        std::size_t start = 0;
        while (!query->empty()) {
            auto amp = query->find('&', start);
            std::string item = query->substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            auto eq = item.find('=');
            // "y" has no value at all, but "y=" has an empty one. Only the first "=" splits, so
            // "a=b=c" is a with value "b=c".
            if (eq == std::string::npos) items.push_back({percentDecode(item), std::nullopt});
            else items.push_back({percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1))});
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
        url.queryItems = std::move(items);
    }
    return url;
}

} // namespace mornex
