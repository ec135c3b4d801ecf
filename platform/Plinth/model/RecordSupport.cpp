/*
 * Orders text the way a reader expects names to be listed, and turns lists of ids or strings into
 * JSON text and back. Comparing two plain strings builds a folded key for each and hands both to
 * the key comparison, which holds the ordering rules. The decoders parse without throwing and drop
 * elements of the wrong type, so damaged text gives a shorter, empty or missing list.
 */
#include "platform/Plinth/model/RecordSupport.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace Plinth {

QString localizedStandardKey(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    return compareLocalizedStandardKeys(localizedStandardKey(a), localizedStandardKey(b));
}

int compareLocalizedStandardKeys(const QString& qa, const QString& qb) {
    // Digit runs compare by value; other runs case-folded and locale-aware.
    qsizetype i = 0, j = 0;
    // Each pass takes one run of digits or non-digits per side: "File10" and "file9" tie on
    // "file", then 10 is compared with 9.
    while (i < qa.size() && j < qb.size()) {
        bool da = qa[i].isDigit(), db = qb[j].isDigit();
        qsizetype si = i, sj = j;
        while (i < qa.size() && qa[i].isDigit() == da) ++i;
        while (j < qb.size() && qb[j].isDigit() == db) ++j;
        QStringView ra = QStringView(qa).mid(si, i - si), rb = QStringView(qb).mid(sj, j - sj);
        if (da && db) {
            while (ra.size() > 1 && ra.front() == u'0') ra = ra.mid(1);
            while (rb.size() > 1 && rb.front() == u'0') rb = rb.mid(1);
            // With leading zeros gone, the longer run is the larger number, so no run is converted
            // and none can overflow. "007" ties with "7".
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
        } else if (int c = QString::localeAwareCompare(ra, rb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (i < qa.size()) return 1;
    if (j < qb.size()) return -1;
    return 0;
}

std::string encodeIDList(const std::vector<std::int64_t>& ids) { return nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::optional<std::vector<std::int64_t>> decodeIDList(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    // Missing or malformed text gives no list, whereas "[]" gives an empty one.
    if (!j.is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& e : j)
        if (e.is_number_integer()) out.push_back(e.get<std::int64_t>());
    return out;
}

std::string encodeTextList(const std::vector<std::string>& items) { return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::vector<std::string> decodeTextList(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    // Unlike decodeIDList, this doesn't tell missing or malformed text from an empty list.
    if (!j.is_array()) return out;
    for (const auto& e : j)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

} // namespace Plinth
