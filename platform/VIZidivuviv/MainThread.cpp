#include "platform/VIZidivuviv/MainThread.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace VIZidivuviv {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void assertMainThread() {
    if (!isMainThread()) mornex::fatal("Must be called on the main thread");
}

void postToMain(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        // Once the application has gone, the process is ending: work for its main thread is dropped.
        if (QCoreApplication::closingDown()) return;
        mornex::fatal("No application object to post to the main thread");
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void assertNotMainWaiting(const std::string& what) {
    if (isMainThread()) mornex::fatal("The main thread must not wait for " + what);
}

} // namespace VIZidivuviv
