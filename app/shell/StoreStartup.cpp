#include "app/shell/StoreStartup.h"

#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/StoreRecovery.h"
#include "platform/Plinth/model/MornexModel.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace mornex::shell {

namespace {
const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger log("Mornex", "AppDelegate");
    return log;
}
} // namespace

std::shared_ptr<Plinth::PersistenceController> openStoreOrStartOver(
    const std::filesystem::path& storeFile, const DamagedStoreQuestion& ask,
    const std::function<std::chrono::system_clock::time_point()>& now) {
    bool startedOver = false;
    while (true) {
        try {
            return std::make_shared<Plinth::PersistenceController>(Plinth::mornexModel(), storeFile);
        } catch (const MornexError& error) {
            logger().error("Store could not be opened: " + error.message());
            const bool canStartOver = !startedOver && Plinth::isUnusableStoreError(error);
            if (ask(error.message(), canStartOver) != DamagedStoreChoice::startOver || !canStartOver) return nullptr;
            try {
                const auto aside = Plinth::setStoreAside(storeFile, now());
                logger().warning("Kept the damaged store as " + aside.string() + "; starting over with a fresh store");
            } catch (const MornexError& moveError) {
                logger().error(moveError.message());
                ask(moveError.message(), false);
                return nullptr;
            }
            startedOver = true;
        }
    }
}

DamagedStoreChoice askAboutDamagedStore(const std::string& message, bool canStartOver) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mornex"), QString::fromStdString(message));
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    QPushButton* startOver = nullptr;
    if (canStartOver) {
        box.setInformativeText(QStringLiteral(
            "You can quit, or keep the damaged file aside and start over with a fresh store that the next sync fills "
            "from your account."));
        startOver = box.addButton(QStringLiteral("Start Over"), QMessageBox::AcceptRole);
        box.setDefaultButton(startOver);
    }
    box.setEscapeButton(quit);
    // Shown before any window: closing it must not end the application's event loop.
    const bool quitsOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitsOnLastWindow);
    return startOver && box.clickedButton() == startOver ? DamagedStoreChoice::startOver : DamagedStoreChoice::quit;
}

} // namespace mornex::shell
