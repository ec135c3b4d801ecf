/*
 * Tells whether the caller is on the Qt application's thread and queues functions to run there.
 * Ordinary posts go through a queued method call; those that must follow pending work travel as a
 * custom low-priority event to a receiver object. Without an application object a post is dropped
 * during shutdown and fatal otherwise.
 */
#include "platform/VIZidivuviv/MainThread.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace VIZidivuviv {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    // With no application object this is false on every thread, so assertMainThread ends the
    // program while assertNotMainWaiting passes.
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

namespace {

class CallEvent final : public QEvent {
public:
    explicit CallEvent(std::function<void()> fn) : QEvent(type()), fn_(std::move(fn)) {}
    static QEvent::Type type() {
        // Registered once, so that event() recognises each CallEvent by the same number before it
        // casts.
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void call() { fn_(); }

private:
    std::function<void()> fn_;
};

class CallReceiver final : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override {
        if (e->type() != CallEvent::type()) return QObject::event(e);
        static_cast<CallEvent*>(e)->call();
        return true;
    }
};

} // namespace

void postToMainAfterPending(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        if (QCoreApplication::closingDown()) return;
        mornex::fatal("No application object to post to the main thread");
    }
    // Hopping over first means that the static receiver is touched on the main thread alone.
    if (!isMainThread()) return postToMain([fn = std::move(fn)]() mutable { postToMainAfterPending(std::move(fn)); });
    // Repaints are posted at low priority too: among equals the queue keeps its order.
    static QPointer<CallReceiver> receiver;
    // The application owns the receiver and deletes it; the QPointer then reads null, and a later
    // application gets a new one.
    if (!receiver) receiver = new CallReceiver(app);
    // The event queue takes ownership of the event.
    QCoreApplication::postEvent(receiver, new CallEvent(std::move(fn)), Qt::LowEventPriority);
}

void assertNotMainWaiting(const std::string& what) {
    if (isMainThread()) mornex::fatal("The main thread must not wait for " + what);
}

} // namespace VIZidivuviv
