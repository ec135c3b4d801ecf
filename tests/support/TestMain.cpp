// Test main shared by every test binary: an offscreen QApplication and a fresh,
// private MORNEX_HOME so no test touches the user's data or settings.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir home(QDir::tempPath() + "/mornex-test-XXXXXX");
    if (!home.isValid()) return 2;
    setenv("MORNEX_HOME", home.path().toLocal8Bit().constData(), 1);
    unsetenv("MORNEX_SERVICE_URL");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Mornex");
    QApplication::setOrganizationName("Mornex");
    return RUN_ALL_TESTS();
}
