#include "platform/system/MailComposer.h"

#include "platform/VIZidivuviv/AppPaths.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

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

// Where the folder's path is kept while it exists: the folder outlives the process (a mail
// program may read the attachments only when the user sends), and the next launch or a reset
// finds it there.
std::filesystem::path temporaryFolderNote() { return dataDirectoryPath() / "temporary-folder"; }

// Removes the folder a note names: only a folder of ours, as this process makes them.
void removeNotedFolder() {
    std::error_code ec;
    std::ifstream in(temporaryFolderNote());
    std::string named;
    std::getline(in, named);
    in.close();
    const std::filesystem::path folder(named);
    struct stat info {};
    if (!named.empty() && folder.is_absolute() && folder.filename().string().rfind("mornex-", 0) == 0 &&
        ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
        std::filesystem::remove_all(folder, ec);
    std::filesystem::remove(temporaryFolderNote(), ec);
}
} // namespace

std::filesystem::path privateTemporaryDirectory() {
    std::lock_guard lock(temporaryMutex);
    std::error_code ec;
    if (!temporaryFolder.empty() && std::filesystem::is_directory(temporaryFolder, ec)) return temporaryFolder;
    temporaryFolder.clear();
    auto pattern = (QDir::tempPath() + "/mornex-XXXXXX").toStdString();
    if (char* made = ::mkdtemp(pattern.data())) temporaryFolder = made;  // mkdtemp makes it 0700
    if (!temporaryFolder.empty()) {
        try {
            writePrivateFile(dataDirectory() / temporaryFolderNote().filename(), temporaryFolder.string() + "\n");
        } catch (const std::exception&) {
            // Unnoted, the folder is left to the system's clean-up of its temporary folder.
        }
    }
    return temporaryFolder;
}

void removePrivateTemporaryDirectory() {
    std::lock_guard lock(temporaryMutex);
    std::error_code ec;
    if (!temporaryFolder.empty()) std::filesystem::remove_all(temporaryFolder, ec);
    temporaryFolder.clear();
    removeNotedFolder();
}

void removeEarlierTemporaryDirectory() {
    std::lock_guard lock(temporaryMutex);
    if (temporaryFolder.empty()) removeNotedFolder();
}

} // namespace mornex
