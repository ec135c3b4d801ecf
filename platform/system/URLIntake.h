#pragma once

// URLs handed to the application from outside: the arguments of a second launch reach the
// running instance over a local socket in a folder only the same user can open (checked again
// on both ends of each connection), and the desktop's scheme handlers say which schemes other
// applications take.

#include <QObject>
#include <QPointer>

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
    // The socket path for the current data folder (so separate homes run side by side): in
    // $XDG_RUNTIME_DIR when that is a private folder of ours, else in the data folder's "run".
    static std::string defaultServerName();

    explicit SingleInstance(std::string serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `urls` to a running instance; false when none answers (waits at most `timeoutMs`)
    // or when the one listening runs as another user, who then receives nothing.
    bool forwardToRunningInstance(const std::vector<std::string>& urls, int timeoutMs = 1000);
    // Becomes the running instance; false when the socket cannot be opened.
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

} // namespace mornex
