#include "platform/system/MailComposer.h"

#include "platform/VIZidivuviv/AppPaths.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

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

// Whether `named` is a folder this app makes: directly inside the temporary folder as the app
// takes it now, named as mkdtemp names it from "mornex-XXXXXX", reached without links or "..",
// a folder of this user's that holds none of the app's own folders. The note is a file anyone
// with the data folder may have written; what it names is deleted with all it holds.
bool isOwnTemporaryFolder(const std::string& named) {
    namespace fs = std::filesystem;
    const fs::path folder(named);
    if (named.empty() || !folder.is_absolute()) return false;
    for (const auto& part : folder)
        if (part == ".." || part == ".") return false;
    const fs::path temporary(QDir::tempPath().toStdString());
    if (folder.parent_path() != temporary) return false;
    const std::string name = folder.filename().string();
    constexpr std::string_view prefix = "mornex-";
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || canonical != folder) return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
    // The app's home may itself have a name of that form.
    const fs::path data = fs::weakly_canonical(dataDirectoryPath(), ec);
    if (ec) return false;
    const auto [inFolder, inData] = std::mismatch(folder.begin(), folder.end(), data.begin(), data.end());
    return inFolder != folder.end();
}

// Removes the folder a note names when it is one of ours, and the note in any case.
void removeNotedFolder() {
    std::error_code ec;
    std::ifstream in(temporaryFolderNote());
    std::string named;
    std::getline(in, named);
    in.close();
    if (isOwnTemporaryFolder(named)) std::filesystem::remove_all(named, ec);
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
