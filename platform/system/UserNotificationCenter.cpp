#include "platform/system/UserNotificationCenter.h"

#include "platform/system/FreedesktopNotificationListener.h"

#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace mornex {

namespace {
// Guards the pointer only, not the centre behind it.
std::mutex notificationCenterMutex;
std::shared_ptr<UserNotificationCenter> sharedNotificationCenter;
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
} // namespace

// Creates the D-Bus centre on first use, under the lock so that two threads asking at once get the
// same one. The caller shares ownership, so a centre replaced through setShared lives on while
// someone still holds it.
std::shared_ptr<UserNotificationCenter> UserNotificationCenter::shared() {
    std::lock_guard lock(notificationCenterMutex);
    if (!sharedNotificationCenter) sharedNotificationCenter = std::make_shared<FreedesktopNotificationCenter>();
    return sharedNotificationCenter;
}

// Passing null clears the pointer, and the next shared() then creates a fresh D-Bus centre.
void UserNotificationCenter::setShared(std::shared_ptr<UserNotificationCenter> center) {
    std::lock_guard lock(notificationCenterMutex);
    sharedNotificationCenter = std::move(center);
}

// --- Freedesktop ---

void FreedesktopNotificationCenter::whenServerKnown(std::function<void(bool present)> then) {
    // Without a session bus the answer is false, still given on the main thread and never from
    // inside the caller's own call.
    VIZidivuviv::postToMain([then = std::move(then)] {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            then(false);
            return;
        }
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        // The question goes to the bus itself, which knows the owners of names, so the
        // notification server is neither called nor started by it.
        call << kNotificationsService;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [then, watcher] {
            QDBusPendingReply<bool> reply = *watcher;
            // The watcher is still emitting its own signal here, so it is deleted later from the
            // event loop rather than directly.
            watcher->deleteLater();
            // A failed call counts as no server.
            then(!reply.isError() && reply.value());
        });
    });
}

// Yields only authorized or denied, asked afresh on each call, so the answer follows a server that
// starts or stops in between.
void FreedesktopNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
    whenServerKnown([completion = std::move(completion)](bool present) {
        completion(present ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied);
    });
}

// The options are ignored: the presence of a server decides, and no error is ever reported.
void FreedesktopNotificationCenter::requestAuthorization(int, AuthorizationCompletion completion) {
    whenServerKnown([completion = std::move(completion)](bool present) { completion(present, nullptr); });
}

namespace {

const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// NotificationClosed reason: dismissed by the user.
constexpr uint kClosedByUser = 2;

} // namespace

// Main-thread state of the freedesktop centre; also receives the server's signals.
struct FreedesktopNotificationCenter::State {
    struct Shown {
        UserNotificationRequest request;
        // Set by a click or button so that the close which follows is not also reported as a
        // dismissal.
        bool answered = false;
    };
    std::map<std::string, NotificationCategory> categories;
    std::weak_ptr<UserNotificationCenterDelegate> delegate;
    // Filled when the Notify reply brings the id, emptied by a close signal or by
    // removeDeliveredNotifications. Signals with an id not in here are ignored, which also covers
    // notifications of other applications.
    std::map<uint, Shown> shown;  // by the server's id
    std::map<uint, std::string> activationTokens;  // sent just before a click
    std::unique_ptr<FreedesktopNotificationListener> listener;

    void listen(const std::shared_ptr<State>& self);

    // The completion passed on does nothing, since the server expects no word back. With the
    // delegate gone the response is dropped.
    void respond(const Shown& shown, const std::string& action, std::string token = {}) {
        if (auto d = delegate.lock()) d->didReceive({action, shown.request, std::move(token)}, [] {});
    }

    // Kept only for a notification of ours, until actionInvoked takes it or the notification
    // closes; a newer token for the same id replaces the older.
    void activationToken(uint id, const QString& token) {
        if (shown.count(id)) activationTokens[id] = token.toStdString();
    }

    void actionInvoked(uint id, const QString& key) {
        auto it = shown.find(id);
        if (it == shown.end()) return;
        it->second.answered = true;
        std::string action = key == QLatin1String("default") ? kNotificationDefaultActionIdentifier : key.toStdString();
        // The token is moved out and erased, so it serves one click: a second click on the same
        // notification without a new token carries an empty one.
        std::string token;
        if (auto t = activationTokens.find(id); t != activationTokens.end()) {
            token = std::move(t->second);
            activationTokens.erase(t);
        }
        respond(it->second, action, std::move(token));
    }

    void closed(uint id, uint reason) {
        auto it = shown.find(id);
        if (it == shown.end()) return;
        // Moved out before the erase, because the request is still needed for the response below.
        Shown entry = std::move(it->second);
        shown.erase(it);
        activationTokens.erase(id);
        // Only an unanswered close by the user goes further. A button press followed by a close
        // with reason 2 gives one response, the button's; a close with reason 1 gives none.
        if (entry.answered || reason != kClosedByUser) return;
        // Looked up among the categories in force now, which may have changed since the
        // notification was shown.
        auto category = categories.find(entry.request.categoryIdentifier);
        if (category != categories.end() && category->second.customDismissAction) {
            respond(entry, kNotificationDismissActionIdentifier);
        }
    }
};

// The listener reaches State through a weak pointer: State owns the listener, so a strong one
// would keep both alive forever. Signals arriving after State is gone are dropped.
void FreedesktopNotificationListener::actionInvoked(uint id, const QString& key) {
    if (auto s = state_.lock()) s->actionInvoked(id, key);
}

void FreedesktopNotificationListener::activationToken(uint id, const QString& token) {
    if (auto s = state_.lock()) s->activationToken(id, token);
}

void FreedesktopNotificationListener::notificationClosed(uint id, uint reason) {
    if (auto s = state_.lock()) s->closed(id, reason);
}

void FreedesktopNotificationCenter::State::listen(const std::shared_ptr<State>& self) {
    // Both add and setDelegate call this; the existing listener marks the subscription as done, so
    // no signal is connected twice.
    if (listener) return;
    listener = std::make_unique<FreedesktopNotificationListener>(self);
    auto bus = QDBusConnection::sessionBus();
    // Naming the service makes the bus deliver these signals only from its owner.
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("ActionInvoked"),
                listener.get(), SLOT(actionInvoked(uint, QString)));
    // These slots are matched by their text at run time, so a renamed slot or changed argument
    // type in the listener compiles but no longer connects.
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("NotificationClosed"),
                listener.get(), SLOT(notificationClosed(uint, uint)));
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("ActivationToken"),
                listener.get(), SLOT(activationToken(uint, QString)));
}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(std::shared_ptr<VIZidivuviv::Clock> clock)
    : clock_(clock ? std::move(clock) : VIZidivuviv::Clock::shared()), state_(std::make_shared<State>()) {}

// Moves the centre's reference into a task for the main thread. Delayed requests hold State
// weakly, so once it is gone they show nothing.
FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
    // The listener belongs to the main thread.
    VIZidivuviv::postToMain([state = std::move(state_)] {});
}

void FreedesktopNotificationCenter::add(const UserNotificationRequest& request, AddCompletion completion) {
    std::weak_ptr<State> weak = state_;
    // Holds copies of what it needs and no pointer to the centre, as it may run long after add has
    // returned. It is mutable because the completion is moved on into the reply handler.
    auto show = [weak, request, completion = std::move(completion)]() mutable {
        auto state = weak.lock();
        if (!state) return;
        // Subscribes before Notify is sent, so signals for this notification have a receiver.
        state->listen(state);
        QStringList actions;
        // The category is resolved when the notification is shown, not when it was added, so a
        // delayed request uses the categories set by then.
        auto category = state->categories.find(request.categoryIdentifier);
        if (category != state->categories.end()) {
            // The list alternates key and label. A category with one action "reply" titled "Reply"
            // gives "default", "", "reply", "Reply", where "default" stands for a click on the
            // notification itself. An unknown category leaves the list empty.
            actions << QStringLiteral("default") << QString();
            for (const auto& a : category->second.actions) {
                actions << QString::fromStdString(a.identifier) << QString::fromStdString(a.title);
            }
        }
        QVariantMap hints;
        // The server finds the application's name and icon, and where a click should go.
        const QString desktopEntry = QGuiApplication::desktopFileName();
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry.isEmpty() ? QStringLiteral("mornex") : desktopEntry);
        // Only the first attachment is sent, as a file URL.
        if (!request.attachments.empty()) {
            hints.insert(QStringLiteral("image-path"),
                         QUrl::fromLocalFile(QString::fromStdString(request.attachments.front().file.string())).toString());
        }
        auto call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsService,
                                                   QStringLiteral("Notify"));
        // The 0 asks for a new notification instead of replacing one, and -1 leaves the display
        // time to the server.
        call << QStringLiteral("Mornex") << uint(0) << QStringLiteral("mornex") << QString::fromStdString(request.title)
             << QString::fromStdString(request.body) << actions << hints << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [weak, request, completion = std::move(completion), watcher] {
                             QDBusPendingReply<uint> reply = *watcher;
                             watcher->deleteLater();
                             std::exception_ptr error;
                             if (reply.isError()) {
                                 error = std::make_exception_ptr(
                                     MornexError("org.freedesktop.Notifications", 1, reply.error().message().toStdString()));
                             } else if (auto state = weak.lock()) {
                                 // Remembered only on success, since the id exists only in the
                                 // reply.
                                 state->shown[reply.value()] = {request, false};
                             }
                             // Runs on failure and success alike, with a null error on success,
                             // even if State has gone meanwhile.
                             if (completion) completion(error);
                         });
    };
    // Zero and negative delays show at once. After a delay the work is still posted to the main
    // thread, where State may be touched.
    if (request.triggerSeconds > 0) {
        clock_->scheduleAfter(VIZidivuviv::seconds(request.triggerSeconds),
                              [show = std::move(show)]() mutable { VIZidivuviv::postToMain(std::move(show)); });
    } else {
        VIZidivuviv::postToMain(std::move(show));
    }
}

void FreedesktopNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    VIZidivuviv::postToMain([weak = std::weak_ptr<State>(state_), categories = std::move(categories)] {
        auto state = weak.lock();
        if (!state) return;
        // The new set replaces the old one whole; of two categories with the same identifier the
        // later wins.
        state->categories.clear();
        for (auto& c : categories) state->categories[c.identifier] = c;
    });
}

void FreedesktopNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
    VIZidivuviv::postToMain([weak = std::weak_ptr<State>(state_), delegate = std::move(delegate)] {
        if (auto state = weak.lock()) {
            state->delegate = delegate;
            // Subscribing here as well means signals are received before the first notification is
            // added.
            state->listen(state);
        }
    });
}

void FreedesktopNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    VIZidivuviv::postToMain([weak = std::weak_ptr<State>(state_), identifiers] {
        auto state = weak.lock();
        if (!state) return;
        // Several shown notifications may carry the same request identifier, so the whole map is
        // walked and each match closed.
        for (auto it = state->shown.begin(); it != state->shown.end();) {
            if (std::find(identifiers.begin(), identifiers.end(), it->second.request.identifier) == identifiers.end()) {
                ++it;
                continue;
            }
            auto call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsService,
                                                       QStringLiteral("CloseNotification"));
            call << it->first;
            QDBusConnection::sessionBus().asyncCall(call);
            // Erased without waiting for the server, so its NotificationClosed signal finds no
            // entry and the delegate hears nothing of a removal the application made itself.
            it = state->shown.erase(it);
        }
    });
}

// --- In memory ---

void InMemoryNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
    NotificationAuthorizationStatus status;
    {
        // The answer is copied under the lock and posted after its release, so a completion may
        // call back into this centre without deadlock.
        std::lock_guard lock(mutex_);
        ++settingsRequests_;
        status = status_;
    }
    VIZidivuviv::postToMain([completion = std::move(completion), status] { completion(status); });
}

void InMemoryNotificationCenter::requestAuthorization(int options, AuthorizationCompletion completion) {
    bool granted;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        authorizationRequests_.push_back(options);
        granted = granted_;
        error = error_;
    }
    VIZidivuviv::postToMain([completion = std::move(completion), granted, error] { completion(granted, error); });
}

// A request is recorded only when no error is set, and at once whatever its triggerSeconds. Adding
// the same identifier twice leaves two entries.
void InMemoryNotificationCenter::add(const UserNotificationRequest& request, AddCompletion completion) {
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        error = addError_;
        if (!error) delivered_.push_back(request);
    }
    if (completion) VIZidivuviv::postToMain([completion = std::move(completion), error] { completion(error); });
}

void InMemoryNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}

void InMemoryNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void InMemoryNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    std::erase_if(delivered_, [&](const UserNotificationRequest& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

// Answers the first delivered request with this identifier, which stays in the delivered list.
// True means only that it was found: the delegate is called later, and if it has gone by then
// `done` does not run either.
bool InMemoryNotificationCenter::respond(const std::string& identifier, const std::string& actionIdentifier,
                                         std::function<void()> done, const std::string& activationToken) {
    NotificationResponse response;
    std::weak_ptr<UserNotificationCenterDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(delivered_.begin(), delivered_.end(),
                               [&](const UserNotificationRequest& r) { return r.identifier == identifier; });
        if (it == delivered_.end()) return false;
        response = {actionIdentifier, *it, activationToken};
        delegate = delegate_;
    }
    VIZidivuviv::postToMain([delegate, response, done = std::move(done)] {
        // An empty `done` is replaced by a function that does nothing, so the delegate may call
        // its completion unconditionally.
        if (auto d = delegate.lock()) d->didReceive(response, done ? done : [] {});
    });
    return true;
}

void InMemoryNotificationCenter::setAddError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    addError_ = std::move(error);
}

// Returns a copy made under the lock, as do the other list getters, so the caller can read it
// while other threads change the centre.
std::vector<NotificationCategory> InMemoryNotificationCenter::categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

void InMemoryNotificationCenter::setStatus(NotificationAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Both values are stored together under one lock, so a request sees a matching pair, and they
// apply until set again.
void InMemoryNotificationCenter::setAuthorizationAnswer(bool granted, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    granted_ = granted;
    error_ = std::move(error);
}

int InMemoryNotificationCenter::settingsRequests() const {
    std::lock_guard lock(mutex_);
    return settingsRequests_;
}

std::vector<int> InMemoryNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

std::vector<UserNotificationRequest> InMemoryNotificationCenter::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

} // namespace mornex

#include "moc_FreedesktopNotificationListener.cpp"
