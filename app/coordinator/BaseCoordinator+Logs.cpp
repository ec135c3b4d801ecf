#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "app/coordinator/CoordinatorSupport.h"
#include "platform/VIZidivuviv/AppPaths.h"

#include <zip.h>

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

// The account's UUID signs its requests: it never leaves the machine in a support archive.
void redact(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1))
        text.replace(at, secret.size(), "[account]");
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

    const auto uuid = FeedsManager::shared().userUUID().value_or("");
    const auto target = support::makePrivateTemporaryFolder() / "logs.zip";
    int error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) throw noArchiveError();
    std::list<std::string> contents;  // kept until the archive is written
    bool ok = true;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         ok && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto name = std::filesystem::relative(it->path(), folder).generic_string();
        redact(name, uuid);
        auto& text = contents.emplace_back(readFile(it->path()));
        redact(text, uuid);
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        ok = source && zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok && source) zip_source_free(source);
    }
    if (!ok || ec) {
        zip_discard(archive);
        throw noArchiveError();
    }
    // An empty folder still gives an archive.
    if (contents.empty()) zip_dir_add(archive, "logs", ZIP_FL_ENC_UTF_8);
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw noArchiveError();
    }
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return target.string();
}

} // namespace mornex
