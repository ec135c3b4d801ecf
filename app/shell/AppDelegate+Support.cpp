/*
 * Opens the log file and the help site in outside programs, and starts a support mail. The mail
 * command has two paths: without a mail composer it opens a "mailto:" link carrying the user's ID,
 * otherwise it gathers debug info and zipped logs as files and hands them to the composer. A
 * failure to produce either file is caught, so the mail is still composed with what is there. The
 * commands assert the main thread.
 */
#include "app/shell/AppDelegate.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ExternalOpen.h"
#include "app/shell/MainWindowController.h"
#include "app/shell/CoordinatorOperations.h"
#include "platform/Plinth/model/UserMO.h"
#include "platform/system/MailComposer.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace mornex::shell {

using VIZidivuviv::assertMainThread;

namespace {

// Writes the file whole or not at all, replacing an earlier copy.
void writeAtomically(const std::filesystem::path& path, const QByteArray& data) {
    QSaveFile file(QString::fromStdString(path.string()));
    // A short write counts as a failure too. Unless commit() succeeds, QSaveFile discards its
    // temporary file and the earlier copy stays in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw makeError(file.errorString().toStdString(), 0);
    QFile::setPermissions(QString::fromStdString(path.string()), QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

// The window that tells when no program takes a link; none before it exists.
QWidget* AppDelegate::alertWindow() const {
    auto controller = mainWindow();
    return controller ? controller->windowView() : nullptr;
}

void AppDelegate::showLogs() {
    assertMainThread();
    openExternally(alertWindow(),
                   QUrl::fromLocalFile(QString::fromStdString((operations::logsFolder() / "Mornex.log").string())));
}

void AppDelegate::showHelp() {
    assertMainThread();
    const QUrl url(QString::fromStdString(helpSiteAddress), QUrl::StrictMode);
    // The scheme is checked separately because text such as "help/start" parses as a valid
    // relative URL, which names nothing to open.
    if (url.isValid() && !url.scheme().isEmpty()) openExternally(alertWindow(), url);
}

std::string AppDelegate::supportFallbackLink() const {
    auto user = coordinator_ ? coordinator_->user() : nullptr;
    // The subject is already percent-encoded, since this text is parsed as a URL. For user 42 the
    // link ends in "body=userID:42"; without a user it ends in "(none)".
    return "mailto:" + supportAddress + "?subject=Mornex%20Support&body=userID:" +
           (user ? std::to_string(user->userID()) : std::string("(none)"));
}

void AppDelegate::contactSupport() {
    assertMainThread();
    auto composer = MailComposer::shared();
    if (!composer->isAvailable()) {
        logger().warning("email service unavailable, cannot proceed to contact support.");
        const QUrl link(QString::fromStdString(supportFallbackLink()));
        if (link.isValid()) openExternally(alertWindow(), link);
        return;
    }
    std::vector<std::filesystem::path> attachments;
    const auto folder = privateTemporaryDirectory();
    // With no temporary folder both attachments are skipped and the list stays empty.
    if (!folder.empty()) {
        try {
            writeAtomically(folder / "debugInfo.txt", QByteArray::fromStdString(BaseCoordinator::deviceInfoString()));
            attachments.push_back(folder / "debugInfo.txt");
            logger().info("added debug info attachment to email");
        } catch (const std::exception& e) {
            logger().error("failed to write debug info attachment to disk: " + errorDescription(e));
        }
        // Stays unset when archiving throws or the zip cannot be opened; the second write below
        // depends on that.
        std::optional<QByteArray> archive;
        try {
            const auto made = operations::archiveLogFiles(*coordinator_);
            QFile zipped(QString::fromStdString(made.string()));
            if (zipped.open(QIODevice::ReadOnly)) archive = zipped.readAll();
            // The archive's own folder is done with once the mail's folder has its bytes.
            std::error_code ec;
            // Removes the whole parent folder, so archiveLogFiles must return a file in a folder
            // that holds nothing else of value. The error code keeps a failed removal from
            // throwing.
            std::filesystem::remove_all(made.parent_path(), ec);
        } catch (const std::exception&) {
            // No archive: the mail goes without it.
        }
        if (archive) {
            try {
                writeAtomically(folder / "logs.zip", *archive);
                // Listed only after the write succeeded, so the composer is never given a path
                // whose write threw.
                attachments.push_back(folder / "logs.zip");
                logger().info("added logs archive attachment to email");
            } catch (const std::exception& e) {
                logger().error("failed to write logs attachment to disk: " + errorDescription(e));
            }
        }
    }
    logger().info("prepared " + std::to_string(attachments.size()) + " attachments for email");
    if (composer->canAttach(attachments)) {
        composer->compose({supportAddress}, "Mornex Support", attachments);
    } else {
        auto user = coordinator_ ? coordinator_->user() : nullptr;
        // Goes without files and puts the user's ID in the subject instead, "Mornex Support: 42"
        // for user 42, or 0 when there is no user.
        composer->compose({supportAddress}, "Mornex Support: " + std::to_string(user ? user->userID() : 0), {});
    }
}

} // namespace mornex::shell
