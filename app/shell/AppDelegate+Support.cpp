#include "app/shell/AppDelegate.h"

#include "app/shell/CoordinatorOperations.h"

#include <QDesktopServices>
#include <QUrl>

namespace mornex::shell {

void AppDelegate::showLogs() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString((operations::logsFolder() / "Mornex.log").string())));
}

void AppDelegate::showHelp() {}
void AppDelegate::contactSupport() {}

} // namespace mornex::shell
