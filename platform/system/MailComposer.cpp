#include "platform/system/MailComposer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <mutex>

namespace mornex {

namespace {
std::shared_ptr<MailComposer>& current() {
    static std::shared_ptr<MailComposer> composer;
    return composer;
}
} // namespace

std::shared_ptr<MailComposer> MailComposer::shared() {
    if (!current()) current() = std::make_shared<DesktopMailComposer>();
    return current();
}

void MailComposer::setShared(std::shared_ptr<MailComposer> composer) { current() = std::move(composer); }

bool DesktopMailComposer::isAvailable() const { return !QStandardPaths::findExecutable("xdg-email").isEmpty(); }

bool DesktopMailComposer::canAttach(const std::vector<std::filesystem::path>& files) const {
    for (const auto& file : files) {
        if (!std::filesystem::is_regular_file(file)) return false;
    }
    return true;
}

void DesktopMailComposer::compose(const std::vector<std::string>& recipients, const std::string& subject,
                                  const std::vector<std::filesystem::path>& attachments) {
    // Arguments, never a shell line: nothing in them is interpreted.
    QStringList arguments{"--utf8", "--subject", QString::fromStdString(subject)};
    for (const auto& file : attachments) arguments << "--attach" << QString::fromStdString(file.string());
    for (const auto& recipient : recipients) arguments << QString::fromStdString(recipient);
    QProcess::startDetached("xdg-email", arguments);
}

namespace {
std::mutex temporaryMutex;
std::filesystem::path temporaryFolder;
} // namespace

std::filesystem::path privateTemporaryDirectory() {
    std::lock_guard lock(temporaryMutex);
    std::error_code ec;
    if (!temporaryFolder.empty() && std::filesystem::is_directory(temporaryFolder, ec)) return temporaryFolder;
    temporaryFolder.clear();
    auto pattern = (QDir::tempPath() + "/mornex-XXXXXX").toStdString();
    if (char* made = ::mkdtemp(pattern.data())) temporaryFolder = made;  // mkdtemp makes it 0700
    static std::once_flag once;
    if (auto* app = QCoreApplication::instance(); app && !temporaryFolder.empty())
        std::call_once(once, [app] {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { removePrivateTemporaryDirectory(); });
        });
    return temporaryFolder;
}

void removePrivateTemporaryDirectory() {
    std::lock_guard lock(temporaryMutex);
    if (temporaryFolder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temporaryFolder, ec);
    temporaryFolder.clear();
}

} // namespace mornex
