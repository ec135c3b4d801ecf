// Test main shared by every test binary: an offscreen QApplication and a fresh,
// private MORNEX_HOME so no test touches the user's data or settings.
//
// The tests run on their own thread while the main thread runs the Qt event loop, as in
// the application: blocking operations are called directly from the test thread, and
// main-thread callbacks arrive without the test pumping events. Widget tests link
// mornex_testmain_gui instead, which runs the tests on the main thread.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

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

    // Background work of the shared singletons may still be winding down when the tests end;
    // the process leaves without running static destructors under it.
    auto leave = [&home](int result) {
        home.remove();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(result);
    };
#ifdef MORNEX_TESTS_ON_MAIN_THREAD
    leave(RUN_ALL_TESTS());
#else
    int result = 0;
    std::thread tests;
    QTimer::singleShot(0, [&] {
        tests = std::thread([&] {
            result = RUN_ALL_TESTS();
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
    });
    app.exec();
    tests.join();
    leave(result);
#endif
}
