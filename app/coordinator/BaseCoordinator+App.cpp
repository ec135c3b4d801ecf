#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager.h"
#include "Networking/FeedsManager/FeedsManagerRequestSupport.h"
#include "app/coordinator/OPMLImport.h"
#include "platform/RARezeroridu/HVUploadSession.h"
#include "platform/system/SettingsKeys.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace mornex {

namespace {

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw FeedsManager::invalidResponseError();
    return it->get<std::string>();
}

} // namespace

OPMLImport OPMLImport::fromJSON(const nlohmann::json& json) {
    auto list = [&](const char* key) -> const nlohmann::json& {
        auto it = json.is_object() ? json.find(key) : json.end();
        if (!json.is_object() || it == json.end() || !it->is_array()) throw FeedsManager::invalidResponseError();
        return *it;
    };
    OPMLImport plan;
    for (const auto& f : list("feeds")) {
        if (!f.is_object() || !f.contains("url") || !f["url"].is_string()) throw FeedsManager::invalidResponseError();
        plan.feeds.push_back({f["url"].get<std::string>(), optionalText(f, "title"), optionalText(f, "folder")});
    }
    for (const auto& f : list("folders")) {
        if (!f.is_object() || !f.contains("title") || !f["title"].is_string()) throw FeedsManager::invalidResponseError();
        plan.folders.push_back({f["title"].get<std::string>()});
    }
    return plan;
}

std::string OPMLImport::summary() const {
    const auto inFolders = std::count_if(feeds.begin(), feeds.end(), [](const Feed& f) { return f.folder.has_value(); });
    return std::to_string(feeds.size()) + " feeds (" + std::to_string(inFolders) + " in folders), " +
           std::to_string(folders.size()) + " folders";
}

OPMLImport BaseCoordinator::importDataFromOPML(const std::string& filePath) {
    auto& client = FeedsManager::shared();
    if (!client.userID()) throw makeError("No user account is setup", 500);
    auto session = client.mainSession();
    RARezeroridu::HVUploadSession upload(session);
    if (::access(filePath.c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(filePath))
        throw makeError("Cannot access file, no permission", 500);
    // A huge file would be read and copied whole to upload it.
    std::error_code sizeError;
    if (std::filesystem::file_size(filePath, sizeError) > kMaximumImportFileBytes || sizeError)
        throw makeError("The file is too large to be a list of subscriptions (over 10 MB). Choose an OPML file "
                        "exported from a feed reader.",
                        500);
    const auto uri = session->baseURL().value_or("") + "/2025.9/user/opml";
    auto [data, response] = upload.upload(filePath, "file", uri, {}, {}, "application/octet-stream");
    // An error reply is never an import plan, whatever its body.
    requests::refuseFailedService(response.statusCode);
    requests::requireSuccessStatus(response.statusCode);
    if (!data) throw makeError("Invalid response type", 500);
    auto plan = OPMLImport::fromJSON(requests::parseJSON(*data));
    logger().info("OPML Import: " + plan.summary());
    return plan;
}

void BaseCoordinator::setResettingApp(bool resetting) {
    if (std::exchange(resettingApp_, resetting) == resetting) return;
    emit resettingAppChanged(resetting);
}

void BaseCoordinator::resetFullAccount() {
    VIZidivuviv::assertMainThread();
    if (resettingApp_) return;
    // The wipe of a large store takes seconds: the account leaves the window now, and nothing
    // of it is published again (no recount, no list the store still holds) until it is gone.
    setResettingApp(true);
    _updateCounters();  // stops the recount under way
    setFeeds({});
    setFolders({});
    setFeedsWithoutFolders({});
    setSmartFolders({});
    setTotalUnread(0);
    setTotalToday(0);
    setTotalBookmarks(0);
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::runAsync(
        [weak] {
            if (auto self = weak.lock()) self->resetAccount({ResetTypes::fullAccount}, true);
        },
        [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                // The store is as it was: its lists and counts come back.
                self->setResettingApp(false);
                self->loadPublishedLists();
                self->updateCounters();
                return self->present(error);
            }
            self->showLaunchVC(false);
            self->setResettingApp(false);
        });
}

} // namespace mornex
