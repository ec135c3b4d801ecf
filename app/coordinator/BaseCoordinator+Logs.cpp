#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/CoordinatorSupport.h"
#include "platform/VIZidivuviv/AppPaths.h"

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <list>
#include <sstream>

namespace mornex {

namespace {

MornexError noArchiveError() { return makeError("Archive could not be created", 4); }

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void replaceAll(std::string& text, const std::string& secret, const std::string& with) {
    if (secret.empty()) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + with.size()))
        text.replace(at, secret.size(), with);
}

// The spellings the account's UUID takes in sign-in links: Base64, URL-safe or not, padded or
// not, percent-encoded; and the UUID itself in either case.
std::vector<std::string> spellingsOf(const std::string& uuid) {
    std::vector<std::string> out;
    if (uuid.empty()) return out;
    auto add = [&](std::string s) {
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    };
    const auto bytes = QByteArray::fromStdString(uuid);
    using Options = QByteArray::Base64Options;
    for (Options options : {Options(QByteArray::Base64Encoding), QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals,
                            Options(QByteArray::Base64UrlEncoding), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals}) {
        const auto b64 = bytes.toBase64(options);
        add(b64.toStdString());
        add(b64.toPercentEncoding().toStdString());
        add(b64.toPercentEncoding().toLower().toStdString());  // %2b spelt in lower case
    }
    add(uuid);
    add(QString::fromStdString(uuid).toUpper().toStdString());
    add(QString::fromStdString(uuid).toLower().toStdString());
    // Longest first, so no spelling is cut by a shorter one inside it.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
}

// What follows "auth" and a "/", "?" or "=" (or their percent forms), up to a blank or a quote,
// is a sign-in link's secret, whoever's it is and however the link was spelt.
void redactSignInLinks(std::string& text) {
    std::string lower(text.size(), '\0');
    std::transform(text.begin(), text.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto at = lower.find("auth"); at != std::string::npos; at = lower.find("auth", at + 1)) {
        const auto after = at + 4;
        if (at < copied) continue;
        const bool link = after < lower.size() && (lower[after] == '/' || lower[after] == '?' || lower[after] == '=' ||
                                                   lower.compare(after, 3, "%2f") == 0 || lower.compare(after, 3, "%3f") == 0 ||
                                                   lower.compare(after, 3, "%3d") == 0);
        if (!link) continue;
        auto end = after;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
               text[end] != '\'' && text[end] != '<' && text[end] != '>')
            ++end;
        out.append(text, copied, after - copied);
        out += "/[redacted]";
        copied = end;
    }
    if (copied == 0) return;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
}

// The account's UUID signs its requests: it never leaves the machine in a support archive,
// in any spelling, nor does the secret of any sign-in link.
void redact(std::string& text, const std::vector<std::string>& spellings) {
    redactSignInLinks(text);
    for (const auto& spelling : spellings) replaceAll(text, spelling, "[account]");
}

} // namespace

std::string BaseCoordinator::logsFolderURL() { return (dataDirectory() / "logs").string(); }

std::string BaseCoordinator::archiveLogFiles() {
    const std::filesystem::path folder = logsFolderURL();
    std::error_code ec;
    std::size_t listed = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
        ++listed;
    logger().info("have " + std::to_string(listed) + " files in logs folder");
    if (!std::filesystem::is_directory(folder)) throw noArchiveError();
    VIZidivuviv::HVLogger::flush();

    const auto spellings = spellingsOf(FeedsManager::shared().userUUID().value_or(""));
    const auto target = support::makePrivateTemporaryFolder() / "logs.zip";
    // No archive, no folder left behind.
    auto fail = [&] {
        std::error_code removed;
        std::filesystem::remove_all(target.parent_path(), removed);
        return noArchiveError();
    };
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) throw fail();
    std::list<std::string> contents;  // kept until the archive is written
    bool ok = true;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         ok && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto name = std::filesystem::relative(it->path(), folder).generic_string();
        redact(name, spellings);
        auto& text = contents.emplace_back(readFile(it->path()));
        redact(text, spellings);
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        ok = source && zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok && source) zip_source_free(source);
    }
    if (!ok || ec) {
        zip_discard(archive);
        throw fail();
    }
    // An empty folder still gives an archive.
    if (contents.empty()) zip_dir_add(archive, "logs", ZIP_FL_ENC_UTF_8);
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw fail();
    }
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return target.string();
}

} // namespace mornex
