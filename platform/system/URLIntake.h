#pragma once

// URLs handed to the application from outside: the arguments of a second launch reach the
// running instance over a local socket in a folder only the same user can open (checked again
// on both ends of each connection), and the desktop's scheme handlers say which schemes other
// applications take. A lock on the data folder makes sure only one process opens its store.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

class QLocalServer;

namespace mornex {

// Whether an installed application declares itself the handler of `scheme`
// (x-scheme-handler/<scheme> in the desktop's application database).
bool hasRegisteredSchemeHandler(const std::string& scheme);

// One running instance per user and data folder. The first launch listens; a later launch
// hands its URLs to it and ends. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket path for the current data folder (so separate homes run side by side): a short
    // name hashed from the data folder, in $XDG_RUNTIME_DIR when that is a private folder of
    // ours, else in a private folder of ours in the temporary folder. Short whatever the data
    // folder's path, so it fits a socket address.
    static std::string defaultServerName();

    explicit SingleInstance(std::string serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `urls` to a running instance; false when none answers (waits at most `timeoutMs`)
    // or when the one listening runs as another user, who then receives nothing.
    bool forwardToRunningInstance(const std::vector<std::string>& urls, int timeoutMs = 1000);
    // Becomes the running instance; false (and logged) when the socket cannot be opened.
    bool listen();
    bool isListening() const;
    // The user a running instance must run as: the current one (tests pass another).
    void setExpectedPeerUser(unsigned uid) { expectedPeerUser_ = uid; }

    static constexpr int maximumMessageBytes = 64 * 1024;

signals:
    // One URL text from a later launch, as given.
    void urlReceived(const QString& url);

private:
    void acceptConnection();

    std::string serverName_;
    unsigned expectedPeerUser_;
    QPointer<QLocalServer> server_;
};

// An exclusive lock on a regular file in the data folder (anything else at its name is
// replaced), held from the first successful try until destroyed. The system lets go when the process ends, however it ends, so a crash leaves
// nothing stale behind.
class DataFolderLock {
public:
    enum class State { notTried, held, heldElsewhere, unavailable };

    explicit DataFolderLock(std::filesystem::path folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock without waiting; held when this or an earlier try got it.
    State tryLock();
    State state() const { return state_; }
    // Why the lock is unavailable (a read-only folder, no locks on that file system).
    const std::string& failure() const { return failure_; }
    std::filesystem::path file() const { return folder_ / "Mornex.lock"; }

private:
    bool openFile();

    std::filesystem::path folder_;
    int fd_ = -1;
    State state_ = State::notTried;
    std::string failure_;
};

// What a launch does, decided before anything opens the store.
enum class LaunchRole {
    runHere,         // this process holds the data folder and listens for later launches
    handedOver,      // a running instance took the URLs; this process ends
    alreadyRunning,  // another process holds the data folder and does not answer
};

// Hands `urls` to a running instance, or takes the data folder's lock and listens. While
// another process holds the lock, keeps trying to reach it for `patience` (it may be starting
// up). A lock that cannot be taken at all (not a held one) lets the launch run, logged.
LaunchRole claimLaunch(SingleInstance& instance, DataFolderLock& lock, const std::vector<std::string>& urls,
                       std::chrono::milliseconds patience = std::chrono::seconds(5));

} // namespace mornex
