#include "platform/system/MailComposer.h"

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

std::filesystem::path privateTemporaryDirectory() {
    static std::once_flag once;
    static std::filesystem::path folder;
    std::call_once(once, [] {
        auto pattern = (QDir::tempPath() + "/mornex-XXXXXX").toStdString();
        if (char* made = ::mkdtemp(pattern.data())) folder = made;  // mkdtemp makes it 0700
    });
    return folder;
}

} // namespace mornex
