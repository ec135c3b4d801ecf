/*
 * Passes a URL to a replaceable opener and, when that reports failure, picks sentences by the kind
 * of URL and shows them through showErrorAlert. The caller gets the result at once, as the alert
 * is not waited for.
 */
#include "app/coordinator/ui/ExternalOpen.h"

#include "app/coordinator/ui/ErrorText.h"
#include "platform/system/Constants.h"

#include <QDesktopServices>

namespace mornex {

std::function<bool(const QUrl&)>& externalOpener() {
    // One function object for the whole process, handed out by reference, so assigning to the
    // result changes what later calls use.
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

namespace {

// What could not be opened, and what to do about it.
ErrorText refusal(const QUrl& url) {
    const auto scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https")
        return {localized("No application is set to open web links."),
                localized("Choose a default web browser in your desktop's settings, then try again.")};
    if (scheme == "mailto")
        return {localized("No application is set to write mail."),
                localized("Choose a default mail program in your desktop's settings, then try again.")};
    if (url.isLocalFile())
        return {localized("No application is set to open \u201c") + url.fileName().toStdString() + "\u201d.",
                localized("Choose a default application for this kind of file in your desktop's settings, then try "
                          "again. The file is in ") +
                    url.adjusted(QUrl::RemoveFilename).toLocalFile().toStdString() + "."};
    return {localized("No application is set to open this link."),
            localized("Choose a default application for it in your desktop's settings, then try again.")};
}

} // namespace

bool openExternally(QWidget* parent, const QUrl& url) {
    // Calling an empty std::function throws, so an opener that was cleared is tested first and
    // counts as a refusal.
    if (externalOpener() && externalOpener()(url)) return true;
    showErrorAlert(parent, refusal(url));
    return false;
}

} // namespace mornex
