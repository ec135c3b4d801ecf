/*
 * Provides two stores for keychain items, a map in memory and one that reaches the desktop's
 * Secret Service, and holds the backend the process shares. The memory store guards its map, its
 * failure and its write counter with one mutex. The Secret Service store hands its work to a
 * private thread with an event loop and blocks the caller on a future until the promise is
 * fulfilled there. Errors of read and write jobs are mapped to keychain status codes and come out
 * of the caller's wait as exceptions.
 */
#include "platform/system/KeychainBackend.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <future>

namespace mornex {

namespace {

// Guards sharedBackend, whose creation on first use and replacement may come from different
// threads.
std::mutex sharedMutex;
std::shared_ptr<KeychainBackend> sharedBackend;

MornexError keychainError(long long code, const std::string& message) {
    return MornexError(kKeychainErrorDomain, code, message);
}

// Several library errors share one status. Whatever is not listed falls to the I/O error, NoError
// included, so call this only once the job is known to have failed.
long long statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::EntryNotFound: return kKeychainItemNotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return kKeychainAuthFailed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return kKeychainNotAvailable;
    default: return kKeychainIOError;
    }
}

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");

} // namespace

std::shared_ptr<KeychainBackend> KeychainBackend::shared() {
    std::lock_guard lock(sharedMutex);
    // Created on first use, so a backend set earlier keeps this one and its thread from being
    // created. After setShared(nullptr) the next call makes a new one.
    if (!sharedBackend) sharedBackend = std::make_shared<SecretServiceKeychainBackend>();
    return sharedBackend;
}

void KeychainBackend::setShared(std::shared_ptr<KeychainBackend> backend) {
    std::lock_guard lock(sharedMutex);
    sharedBackend = std::move(backend);
}

// --- In memory ---

void InMemoryKeychainBackend::throwIfFailing() const {
    // Reads failure_ without locking, so callers must hold mutex_. They call it before touching
    // the map, so a failing call changes neither the items nor the counter.
    if (failure_) throw *failure_;
}

std::optional<std::string> InMemoryKeychainBackend::read(const std::string& service, const std::string& key) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    auto it = items_.find({service, key});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void InMemoryKeychainBackend::write(const std::string& service, const std::string& key, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    // Replacing an existing item counts as a write too; a call stopped by the set failure does
    // not.
    ++writes_;
    items_[{service, key}] = bytes;
}

bool InMemoryKeychainBackend::remove(const std::string& service, const std::string& key) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    return items_.erase({service, key}) > 0;
}

void InMemoryKeychainBackend::removeAll(const std::string& service) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    // The map's keys are (service, key) pairs, so first.first is the service.
    std::erase_if(items_, [&](const auto& item) { return item.first.first == service; });
}

void InMemoryKeychainBackend::setFailure(std::optional<MornexError> error) {
    std::lock_guard lock(mutex_);
    // Passing nullopt ends the failures; the items are still there.
    failure_ = std::move(error);
}

int InMemoryKeychainBackend::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// --- Secret Service ---

struct SecretServiceKeychainBackend::Impl {
    QThread thread;
    QObject* anchor = nullptr;  // lives on `thread`; jobs are started from it

    Impl() {
        thread.setObjectName("keychain");
        thread.start();
        anchor = new QObject;
        // A functor invoked on `anchor` runs in the event loop of the thread the object lives on;
        // without the move it would run on the thread that built the backend.
        anchor->moveToThread(&thread);
    }
    ~Impl() {
        // Deleting through the queue lets calls posted earlier start first, and blocking ensures
        // the object is gone before the loop ends. It must come before quit(), because a stopped
        // loop would never run it. wait() then matters because a QThread must not be destroyed
        // while running.
        QMetaObject::invokeMethod(anchor, [a = anchor] { delete a; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    // Runs `fn` on the keychain thread; `fn` fulfils the promise when its job has finished.
    template <class R>
    R call(std::function<void(std::shared_ptr<std::promise<R>>)> fn) {
        VIZidivuviv::assertNotMainWaiting("keychain");
        // Shared, because the job's finished handler fulfils the promise after `fn` has returned.
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        QMetaObject::invokeMethod(anchor, [fn = std::move(fn), promise] { fn(promise); }, Qt::QueuedConnection);
        // Returns the value, or rethrows the stored exception on the caller's thread. Called from
        // the keychain thread itself it would wait forever, since the queued `fn` could not run.
        return future.get();
    }

    template <class Job>
    static Job* makeJob(const std::string& service, const std::string& key) {
        // Called from inside `fn`, so the job belongs to the keychain thread and its signals are
        // delivered there.
        auto* job = new Job(QString::fromStdString(service));
        // The job deletes itself after finishing, so its error and data must be read inside the
        // finished handler.
        job->setAutoDelete(true);
        // With no secure store the job fails instead of keeping the secret in plain text.
        job->setInsecureFallback(false);
        job->setKey(QString::fromStdString(key));
        return job;
    }
};

SecretServiceKeychainBackend::SecretServiceKeychainBackend() : impl_(std::make_unique<Impl>()) {}
SecretServiceKeychainBackend::~SecretServiceKeychainBackend() = default;

std::optional<std::string> SecretServiceKeychainBackend::read(const std::string& service, const std::string& key) {
    using R = std::optional<std::string>;
    return impl_->call<R>([service, key](std::shared_ptr<std::promise<R>> promise) {
        auto* job = Impl::makeJob<QKeychain::ReadPasswordJob>(service, key);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, promise] {
            if (job->error() == QKeychain::NoError) {
                QByteArray bytes = job->binaryData();
                // The length is passed along so that bytes after an embedded zero are kept.
                promise->set_value(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            } else if (job->error() == QKeychain::EntryNotFound) {
                // A missing item is an answer, not a failure, so callers see nullopt and no
                // exception.
                promise->set_value(std::nullopt);
            } else {
                promise->set_exception(std::make_exception_ptr(
                    keychainError(statusOf(job->error()), job->errorString().toStdString())));
            }
        });
        job->start();
    });
}

void SecretServiceKeychainBackend::write(const std::string& service, const std::string& key, const std::string& bytes) {
    impl_->call<void>([service, key, bytes](std::shared_ptr<std::promise<void>> promise) {
        auto* job = Impl::makeJob<QKeychain::WritePasswordJob>(service, key);
        // Written as binary, the counterpart of binaryData in read, so bytes that are not valid
        // UTF-8 come back unchanged.
        job->setBinaryData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        QObject::connect(job, &QKeychain::Job::finished, job, [job, promise] {
            if (job->error() == QKeychain::NoError) promise->set_value();
            else
                promise->set_exception(std::make_exception_ptr(
                    keychainError(statusOf(job->error()), job->errorString().toStdString())));
        });
        job->start();
    });
}

bool SecretServiceKeychainBackend::remove(const std::string& service, const std::string& key) {
    // Deleting a missing item succeeds in the Secret Service, so look first.
    if (!read(service, key)) return false;
    return impl_->call<bool>([service, key](std::shared_ptr<std::promise<bool>> promise) {
        auto* job = Impl::makeJob<QKeychain::DeletePasswordJob>(service, key);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, promise] { promise->set_value(job->error() == QKeychain::NoError); });
        job->start();
    });
}

void SecretServiceKeychainBackend::removeAll(const std::string& service) {
    impl_->call<void>([service](std::shared_ptr<std::promise<void>> promise) {
        // QtKeychain has no listing: search the Secret Service by the attribute it files
        // the service under, and delete what it finds.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        auto bus = QDBusConnection::sessionBus();
        QMap<QString, QString> attributes{{QStringLiteral("server"), QString::fromStdString(service)}};
        auto search = QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                     QStringLiteral("org.freedesktop.Secret.Service"),
                                                     QStringLiteral("SearchItems"));
        search << QVariant::fromValue(attributes);
        // Blocks the keychain thread until the service replies, so jobs queued by other callers
        // wait behind the whole search and deletion.
        QDBusMessage reply = bus.call(search);
        // An error reply carries no lists, and the size check covers the two at(i) calls below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            promise->set_exception(std::make_exception_ptr(
                keychainError(kKeychainNotAvailable, reply.errorMessage().toStdString())));
            return;
        }
        // SearchItems answers two lists of item paths, the unlocked items and then the locked
        // ones; both are gone through.
        for (int i = 0; i < 2; ++i) {
            const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(i));
            for (const auto& path : paths) {
                auto del = QDBusMessage::createMethodCall(kSecretsService, path.path(),
                                                          QStringLiteral("org.freedesktop.Secret.Item"),
                                                          QStringLiteral("Delete"));
                QDBusMessage done = bus.call(del);
                if (done.type() == QDBusMessage::ErrorMessage) {
                    promise->set_exception(std::make_exception_ptr(
                        keychainError(kKeychainIOError, done.errorMessage().toStdString())));
                    // Stops at the first error; items deleted before it stay deleted. Returning
                    // also keeps the promise from being fulfilled a second time, which would
                    // throw.
                    return;
                }
            }
        }
        // Also reached when both lists are empty, so clearing a service without items succeeds.
        promise->set_value();
    });
}

bool SecretServiceKeychainBackend::isAvailable() {
    auto bus = QDBusConnection::sessionBus();
    // The order matters: interface() can be null when the bus is not connected, so both are tested
    // before it is used.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kSecretsService).value();
}

} // namespace mornex
