/*
 * Writes the settings of the user's feeds to a JSON file and reads such JSON back into the store.
 * The format is one object keyed by feed ID, each value holding that feed's settings. Coordinator
 * state is read on the main queue, while the import works in a background context and reports what
 * it applied and skipped.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/FeedsStore.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/MailComposer.h"
#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <cstdlib>

namespace mornex {

using VIZidivuviv::runOnMainQueueWithoutDeadlocking;

namespace {

// Shared by both directions: it also stands for having no signed-in user.
MornexError emptyExportData() { return makeError("Empty Content", 1); }

// The exports folder: the process's private temporary folder, so a second export of the same
// user replaces the first, and nothing is left after the next launch or a reset of the account.
std::filesystem::path exportsFolder() {
    auto folder = privateTemporaryDirectory();
    if (folder.empty()) throw makeError("Could not create a temporary folder", 500);
    return folder;
}

} // namespace

std::string BaseCoordinator::exportFeedSettings() {
    // user_ and feeds_ are read in one main-queue block, so the ID and the settings belong
    // together; the file is written outside it.
    auto [userID, settings] = runOnMainQueueWithoutDeadlocking([&] {
        if (!user_) throw emptyExportData();
        nlohmann::json all = nlohmann::json::object();
        for (const auto& f : feeds_) {
            auto meta = f->metadata();
            all[std::to_string(f->feedID())] = meta ? meta->dictionaryRepresentation() : nlohmann::json::object();
        }
        return std::pair(user_->userID(), std::move(all));
    });
    // A user with no feeds still gets a file, holding just {}.
    const auto data = settings.dump(2);
    if (data.empty()) throw emptyExportData();
    const auto file = exportsFolder() / (std::to_string(userID) + "-feedSettings.json");
    writePrivateFile(file, data);
    return file.string();
}

FeedSettingsImportReport BaseCoordinator::importFeedSettings(const nlohmann::json& file) {
    const bool signedIn = runOnMainQueueWithoutDeadlocking([&] { return user_ != nullptr; });
    if (!signedIn) throw emptyExportData();
    FeedSettingsImportReport report;
    // Anything but an object at the top gives an empty report, not an error.
    if (!file.is_object()) return report;
    auto context = Plinth::PersistenceController::shared()->backgroundContext();
    context->performAndWait([&] {
        for (auto it = file.begin(); it != file.end(); ++it) {
            // A key without leading digits, such as "abc", parses to 0 and is skipped whole.
            // Entries inside a feed are reported with its number, so "color" under "42" becomes
            // "42.color".
            const auto feedID = static_cast<std::int64_t>(std::strtoll(it.key().c_str(), nullptr, 10));
            auto feed = feedID ? Plinth::FeedsStore::shared().feed(feedID, *context) : nullptr;
            if (!feed || !it.value().is_object()) {
                report.skipped.push_back(it.key());
                continue;
            }
            auto meta = feed->metadata();
            // A feed may have no settings record yet; one must be attached before values can be
            // set.
            if (!meta) {
                meta = context->insertNew<Plinth::FeedLocalMeta>();
                feed->setMetadata(meta);
            }
            // Only the record's own settings, each of its own type; everything else is refused.
            const auto refused = meta->setValuesForKeys(it.value());
            const auto prefix = std::to_string(feedID) + ".";
            for (auto key = it.value().begin(); key != it.value().end(); ++key) {
                const bool wasRefused = std::find(refused.begin(), refused.end(), key.key()) != refused.end();
                (wasRefused ? report.skipped : report.applied).push_back(prefix + key.key());
            }
        }
        // One save covers all feeds, after the last entry.
        context->save();
    });
    return report;
}

} // namespace mornex
