/*
 * Decides whether a text is a usable http or https address by checks on the text alone, without
 * any network access. isWebAddress strips the scheme, cuts out the authority and hands it to
 * isAuthority, which splits off userinfo and port and sends the host to isIPv6Literal or
 * isHostName. percentDecoded also serves the host name check, so encoded characters are judged by
 * what they stand for.
 */
#include "platform/RARezeroridu/WebAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace RARezeroridu {

namespace {

// Control characters, DEL and blanks never stand in an address as they are.
bool hasJunk(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Taken as unsigned, bytes above 0x7F pass, so raw UTF-8 is not junk.
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7f;
    });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A host name or IPv4 address: any byte but controls and those with a meaning in a URL.
bool isHostName(std::string_view host) {
    if (host.empty()) return false;
    // Decoded first, so that "a%2Fb" is refused for the slash it hides.
    const std::string name = percentDecoded(host);
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || std::string_view(" !\"#$&'()*+,/:;<=>?@[\\]^`{}").find(c) != std::string_view::npos;
    });
}

// "[address]" or "[address%zone]" ("%25zone" as RFC 6874 writes it).
bool isIPv6Literal(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    std::string_view inside = host.substr(1, host.size() - 2);
    const auto percent = inside.find('%');
    if (percent != std::string_view::npos) {
        std::string_view zone = inside.substr(percent + 1);
        if (zone.empty() || zone.find(']') != std::string_view::npos) return false;
        inside = inside.substr(0, percent);
    }
    if (!std::all_of(inside.begin(), inside.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
        return false;
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
}

// Nothing, or decimal digits up to 65535.
bool isPort(std::string_view port) {
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value cannot overflow however long the text is: 65536 fails
        // on its last digit.
        if (value > 0xffff) return false;
    }
    return true;
}

// [userinfo@]host[:port]
bool isAuthority(std::string_view authority) {
    // A second "@" stays behind and makes the host or port check fail.
    if (const auto at = authority.find('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty()) return false;
    // Brackets come first because the colons inside them do not start a port. Without brackets
    // "::1" fails, as ":1" is no port.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
        return isIPv6Literal(authority.substr(0, close + 1));
    }
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos && !isPort(authority.substr(colon + 1))) return false;
    return isHostName(authority.substr(0, colon));
}

} // namespace

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 must be a valid index, so a "%4" at the end stays as it is. Decoding runs once:
        // "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isWebAddress(const std::string& text, bool strict) {
    std::size_t schemeLength = 0;
    for (std::string_view scheme : {"https://", "http://"}) {
        if (text.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), text.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            schemeLength = scheme.size();
            break;
        }
    }
    if (schemeLength == 0) return false;
    const std::string_view rest = std::string_view(text).substr(schemeLength);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // A blank in the path, as in "/a b", is refused only when strict; one in the authority is
    // refused either way.
    if (hasJunk(strict ? std::string_view(text) : authority)) return false;
    return isAuthority(authority);
}

} // namespace RARezeroridu
