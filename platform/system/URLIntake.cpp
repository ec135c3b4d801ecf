#include "platform/system/URLIntake.h"

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mornex {

bool hasRegisteredSchemeHandler(const std::string& scheme) {
    if (scheme.empty()) return false;
    const QString type = "x-scheme-handler/" + QString::fromStdString(scheme).toLower();
    QStringList files;
    for (const auto& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        files << dir + "/mimeinfo.cache" << dir + "/mimeapps.list";
        for (const auto& entry : QDir(dir).entryList({"*.desktop"}, QDir::Files)) files << dir + "/" + entry;
    }
    for (const auto& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files << dir + "/mimeapps.list";
    for (const auto& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const auto line = in.readLine().trimmed();
            // "MimeType=a;b;" in an application's entry; "type=app.desktop;" in the caches and lists.
            if (line.startsWith("MimeType=")) {
                for (const auto& part : line.mid(9).split(';', Qt::SkipEmptyParts)) {
                    if (part.trimmed().compare(type, Qt::CaseInsensitive) == 0) return true;
                }
            } else if (line.startsWith(type + "=", Qt::CaseInsensitive) && line.size() > type.size() + 1) {
                return true;
            }
        }
    }
    return false;
}

namespace {

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger instance("Mornex", "AppDelegate");
    return instance;
}

// A folder that is ours and closed to everyone else (the shared temporary folder is not).
bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

// Makes `path` a private folder of ours; false when someone else has the name (or a link
// stands there): we never put the socket where another user could reach it.
bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return isPrivateFolder(path);
}

bool fitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

bool peerIsUser(int fd, unsigned uid) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == uid;
}

} // namespace

std::string SingleInstance::defaultServerName() {
    const auto dataFolder = dataDirectory();
    const auto folder = QString::fromStdString(dataFolder.string()).toUtf8();
    const auto name = "mornex-" + QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16).toStdString();
    const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    if (isPrivateFolder(runtime) && fitsSocketAddress(runtime + "/" + name)) return runtime + "/" + name;
    // One private folder per user in the temporary folder; the hash keeps data folders apart.
    const auto own = "mornex-" + std::to_string(::getuid());
    for (const auto& temp : {QDir::tempPath().toStdString(), std::string("/tmp")}) {
        const auto path = temp + "/" + own + "/" + name;
        if (fitsSocketAddress(path) && makePrivateFolder(temp + "/" + own)) return path;
    }
    // Nowhere short and private: the data folder's own, which listen() reports if it is too long.
    return (dataSubdirectory("run") / name).string();
}

SingleInstance::SingleInstance(std::string serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)), expectedPeerUser_(::getuid()) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::forwardToRunningInstance(const std::vector<std::string>& urls, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(serverName_));
    if (!socket.waitForConnected(timeoutMs)) return false;
    // Whoever listens must be us: another account could be waiting for our sign-in links.
    if (!peerIsUser(int(socket.socketDescriptor()), expectedPeerUser_)) {
        socket.abort();
        return false;
    }
    QByteArray message;
    for (const auto& url : urls) {
        const auto line = QByteArray::fromStdString(url) + '\n';
        if (message.size() + line.size() <= maximumMessageBytes) message += line;  // what fits goes
    }
    socket.write(message);
    socket.flush();
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    if (server_) return server_->isListening();
    server_ = new QLocalServer(this);
    // The socket is the user's alone; each peer is checked again when it connects.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(serverName_))) {
        // A socket left by an instance that crashed: nothing answered on it, so take it over.
        QLocalServer::removeServer(QString::fromStdString(serverName_));
        if (!server_->listen(QString::fromStdString(serverName_))) {
            logger().error("Cannot listen for later launches on " + serverName_ + ": " +
                           server_->errorString().toStdString() + "; links opened from now on start no second window");
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::acceptConnection() {
    while (auto* socket = server_->nextPendingConnection()) {
        if (!peerIsUser(int(socket->socketDescriptor()), ::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        auto deliver = [this, socket, buffer] {
            for (const auto& line : buffer->split('\n')) {
                if (!line.trimmed().isEmpty()) emit urlReceived(QString::fromUtf8(line.trimmed()));
            }
            buffer->clear();
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > maximumMessageBytes) {
                buffer->clear();  // too much to be URLs: dropped whole
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, deliver);
    }
}

DataFolderLock::DataFolderLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool DataFolderLock::openFile() {
    const auto path = file();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Never waits: a pipe at the name must not hold the launch.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        // A read-only folder can still be locked through a file already there.
        if (fd_ < 0 && (errno == EROFS || errno == EACCES))
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        int error = errno;
        struct stat info {};
        if (fd_ >= 0) {
            if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) return true;
            ::close(fd_);
            fd_ = -1;
            error = EINVAL;
        }
        // A link or another kind of file at the name is no lock of ours: locking what it points
        // to, or not locking at all, would let a second instance in. A file of our own replaces it.
        if ((error == ELOOP || error == EINVAL) && attempt == 0 && ::unlink(path.c_str()) == 0) {
            logger().warning("Replaced " + path.string() + ": it was not a regular file");
            continue;
        }
        failure_ = "cannot open " + path.string() + ": " +
                   (error == EINVAL ? std::string("it is not a regular file") : std::strerror(error));
        return false;
    }
    failure_ = "cannot open " + path.string();
    return false;
}

DataFolderLock::State DataFolderLock::tryLock() {
    if (state_ == State::held) return state_;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (fd_ < 0 && !openFile()) return state_ = State::unavailable;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return state_ = State::heldElsewhere;
            failure_ = "cannot lock " + file().string() + ": " + std::strerror(errno);
            return state_ = State::unavailable;
        }
        // The lock counts only while the name still stands for the locked file: another launch
        // may have replaced a stray entry there meanwhile, and then holds the file that counts.
        struct stat named {}, locked {};
        if (::lstat(file().c_str(), &named) == 0 && ::fstat(fd_, &locked) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino)
            return state_ = State::held;
        ::close(fd_);
        fd_ = -1;
    }
    return state_ = State::heldElsewhere;
}

LaunchRole claimLaunch(SingleInstance& instance, DataFolderLock& lock, const std::vector<std::string>& urls,
                       std::chrono::milliseconds patience) {
    if (instance.forwardToRunningInstance(urls)) return LaunchRole::handedOver;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        switch (lock.tryLock()) {
        case DataFolderLock::State::held:
            instance.listen();
            return LaunchRole::runHere;
        case DataFolderLock::State::unavailable:
            logger().warning("Running without the data folder's lock (" + lock.failure() + ")");
            instance.listen();
            return LaunchRole::runHere;
        case DataFolderLock::State::notTried:
        case DataFolderLock::State::heldElsewhere:
            break;
        }
        // The holder may not listen yet: it took the lock a moment ago.
        if (instance.forwardToRunningInstance(urls, 200)) return LaunchRole::handedOver;
        if (std::chrono::steady_clock::now() >= deadline) break;
        QThread::msleep(100);
    }
    logger().warning("Another process holds the data folder and does not answer: not starting a second instance");
    return LaunchRole::alreadyRunning;
}

} // namespace mornex
