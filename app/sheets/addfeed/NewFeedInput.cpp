/*
 * Checks the typed feed address, derives the icon preview address from its host, and decides
 * whether a typed name is worth sending.
 */
#include "app/sheets/addfeed/NewFeedInput.h"

#include <QString>
#include <QUrl>

namespace mornex {

namespace {

QUrl parsed(const std::string& text) { return QUrl(QString::fromStdString(text), QUrl::StrictMode); }

bool isLineBreak(QChar c) {
    const auto u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

bool isValidFeedAddress(const std::string& text) { return !text.empty() && parsed(text).isValid(); }

std::optional<std::string> feedIconPreviewAddress(const std::string& text, const std::string& proxyBase) {
    if (!isValidFeedAddress(text)) return std::nullopt;
    auto components = parsed(parsed(text).toString(QUrl::FullyEncoded).toStdString());
    if (!components.isValid()) return std::nullopt;
    auto host = components.host(QUrl::FullyEncoded);
    if (host.isEmpty()) host = QStringLiteral("example.com");
    auto address = proxyBase + host.toStdString() + "&size=64";
    if (!parsed(address).isValid()) return std::nullopt;
    return address;
}

std::optional<std::string> customNameToSend(const std::string& typed) {
    const auto name = QString::fromStdString(typed);
    // Line breaks also count as spaces for QChar, so they are let through separately: two blanks
    // give none, while a lone line break is returned as typed.
    for (QChar c : name)
        if (!c.isSpace() || isLineBreak(c)) return typed;
    return std::nullopt;
}

} // namespace mornex
