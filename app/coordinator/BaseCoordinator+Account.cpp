/*
 * Signs an account in from its UUID and composes the device text for support. A UUID is looked up
 * on a worker and, if the caller allows it, a missing account is created and saved there before
 * anything is reported back. A newly created user then goes through set-up on the main thread,
 * which makes it the coordinator's current user, gives the shared client its identity and
 * announces the change. An account that was found is only passed to the completion, so signing it
 * in is left to the caller.
 */
#include "app/coordinator/BaseCoordinator.h"

#include "Networking/FeedsManager/FeedsManager+User.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/Constants.h"
#include "platform/system/NotificationCenter.h"
#include "platform/VIZidivuviv/AnalyticsClient.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QSysInfo>

namespace mornex {

using VIZidivuviv::assertMainThread;

std::string BaseCoordinator::deviceInfoText() const { return deviceInfoString(); }

std::string BaseCoordinator::deviceInfoString() {
    auto& client = FeedsManager::shared();
    std::string host = QSysInfo::machineHostName().toStdString();
    if (host.empty()) host = "(null device)";
    // The account's UUID is its credential: support text names the account by its number.
    const auto userID = client.userID();
    return "Model: " + host + " " + QSysInfo::prettyProductName().toStdString() + "\n" +
           "Device UUID: " + client.deviceID().value_or("0") + "\n" +
           "Account ID: " + (userID ? std::to_string(*userID) : std::string("No UUID")) + "\n" +
           "App: " + client.fullVersion() + " (" + (bundleVersion().empty() ? std::string("0") : bundleVersion()) + ")";
}

void BaseCoordinator::setupUser(const std::shared_ptr<Plinth::UserMO>& user, bool existing) {
    assertMainThread();
    auto* context = user->managedObjectContext();
    // Only a new user with unsaved changes in its context takes the save below; otherwise set-up
    // finishes at once, within this call.
    if (existing || !context || !context->hasChanges()) return finishSetupUser(user);
    // The main thread never waits for the store: the writer saves, then the set-up goes on.
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    // The callback holds the user strongly, keeping it alive through the save, but the coordinator
    // weakly: if that is gone by then, nobody is signed in.
    context->saveAsync([weak, user](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            // An unsaved user would be gone on the next launch: do not sign it in.
            logger().error("Could not save the user: " + errorDescription(error));
            return;
        }
        logger().info("Did save user object in setupUser(_:existing:)");
        self->finishSetupUser(user);
    });
}

// The notification goes last, so observers that read the coordinator or the client already find
// the new identity there.
void BaseCoordinator::finishSetupUser(const std::shared_ptr<Plinth::UserMO>& user) {
    user_ = user;
    analytics_->setUserID(std::to_string(user->userID()));
    auto& client = FeedsManager::shared();
    client.setUserID(user->userID());
    client.setUserUUID(user->uuid());
    NotificationCenter::defaultCenter().post(NotificationName::userDidUpdate, user);
}

void BaseCoordinator::processUUID(const std::string& uuid, bool createIfAbsent, UserCompletion completion) {
    assertMainThread();
    logger().info("ProcessUUID: Got a UUID");
    analytics_->recordEvent("Processing UUID");
    std::weak_ptr<BaseCoordinator> weak = weakSelf();
    VIZidivuviv::runAsync(
        [uuid, createIfAbsent]() -> std::pair<std::shared_ptr<Plinth::UserMO>, bool> {
            auto& client = FeedsManager::shared();
            try {
                return {getUser(client, uuid), false};
            } catch (const MornexError& e) {
                // A missing account is told by code 404 or by the message text. With
                // createIfAbsent true, a 404 falls through to creation, while a 500 with another
                // message is rethrown and creates nothing.
                const bool missing = e.code() == 404 || e.message().find("User not found") != std::string::npos;
                if (!createIfAbsent || !missing) throw;
            }
            auto controller = Plinth::PersistenceController::shared();
            auto view = controller->viewContext();
            auto user = createUser(client, uuid, view);
            try {
                controller->saveAllContextsThrowingErrors();
            } catch (...) {
                // Not stored, so not kept either: a later save would sign in an account the
                // user was told had failed.
                view->performAndWait([&] {
                    // A temporary ID means the save never stored this user; one with a permanent
                    // ID is left in place even though the error is still rethrown.
                    if (user->objectID().isTemporaryID()) view->deleteObject(user);
                });
                throw;
            }
            return {user, true};
        },
        [weak, completion](std::optional<std::pair<std::shared_ptr<Plinth::UserMO>, bool>> result, std::exception_ptr error) {
            // Failure reaches the completion as a null user with the error, whether or not the
            // coordinator still exists.
            if (error || !result) {
                if (completion) completion(nullptr, error);
                return;
            }
            auto [user, created] = *result;
            if (created) {
                if (auto self = weak.lock()) {
                    self->analytics_->recordEvent("Login: New User");
                    // Set-up is queued rather than run here, so the completion must not count on
                    // the new user being signed in yet.
                    VIZidivuviv::postToMain([weak, user] {
                        assertMainThread();
                        if (auto s = weak.lock()) s->setupUser(user, false);
                    });
                }
            }
            if (completion) completion(user, nullptr);
        });
}

} // namespace mornex
