#pragma once

// A sync page's reading as text, one field to a line, for comparing two readings of the same
// bytes (the tests and the fuzz target): equal texts mean equal pages, or the same error.

#include "Networking/SyncPageReading.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace mornex::test {

namespace detail {

// Bytes as they are: quotes, backslashes and everything outside printable ASCII escaped, so
// that no two texts look alike.
inline std::string exactText(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += ch;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}
inline std::string exactText(const std::optional<std::string>& s) { return s ? exactText(*s) : "absent"; }

// The shortest text that reads back as the same double, -0 included.
inline std::string exactNumber(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

} // namespace detail

inline std::string describeSyncPage(const SyncPageForStore& page) {
    using namespace detail;
    // Dates as numbers: the ISO form would round them to the millisecond.
    std::string out = "changeSet " +
                      page.changeSet.toJSON(DateStrategy::secondsSince1970)
                          .dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) +
                      "\narticleCount " + std::to_string(page.articleCount) + "\nskipped " +
                      std::to_string(page.skipped) + "\nfirstSkipReason " + exactText(page.firstSkipReason) +
                      "\ninputs " + std::to_string(page.inputs.size());
    for (std::size_t k = 0; k < page.inputs.size(); ++k) {
        const auto& a = page.inputs[k];
        const std::string at = "\n[" + std::to_string(k) + "].";
        out += at + "identifier " + exactText(a.identifier) + at + "feedID " + std::to_string(a.feedID) + at +
               "title " + exactText(a.title) + at + "url " + exactText(a.url) + at + "author " + exactText(a.author) +
               at + "coverImage " + exactText(a.coverImage) + at + "guid " + exactText(a.guid) + at + "summary " +
               exactText(a.summary) + at + "timestamp " +
               (a.timestamp ? exactNumber(a.timestamp->secondsSince1970) : "absent") + at + "content " +
               (a.content ? std::to_string(a.content->size()) + " nodes" : "absent") + at + "encodedContent " +
               exactText(a.encodedContent) + at + "encodedContentDropped " + std::to_string(a.encodedContentDropped) +
               at + "read " + std::to_string(a.read) + at + "bookmarked " + std::to_string(a.bookmarked) + at +
               "enclosures " + std::to_string(a.enclosures.size());
        for (std::size_t e = 0; e < a.enclosures.size(); ++e) {
            const auto& enclosure = a.enclosures[e];
            const std::string en = at + "enclosures[" + std::to_string(e) + "].";
            out += en + "url " + exactText(enclosure.url) + en + "type " + exactText(enclosure.type) + en +
                   "length " + exactNumber(enclosure.length);
        }
    }
    return out;
}

// What `read` gave, or the error it threw.
inline std::string describeSyncPageReading(const std::function<SyncPageForStore()>& read) {
    try {
        return describeSyncPage(read());
    } catch (const MornexError& e) {
        return "error " + std::to_string(e.code()) + ": " + e.what();
    }
}

} // namespace mornex::test
