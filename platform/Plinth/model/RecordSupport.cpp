#include "platform/Plinth/model/RecordSupport.h"

#include <QCollator>
#include <QString>

#include <nlohmann/json.hpp>

namespace Plinth {

int localizedStandardCompare(std::string_view a, std::string_view b) {
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        return c;
    }();
    return collator.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                            QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
}

std::string encodeIDList(const std::vector<std::int64_t>& ids) { return nlohmann::json(ids).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::optional<std::vector<std::int64_t>> decodeIDList(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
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
    if (!j.is_array()) return out;
    for (const auto& e : j)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

} // namespace Plinth
